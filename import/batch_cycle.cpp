/*
 * Groups the records of a load into write transactions and reports progress. A reader takes the
 * current transaction, writes a record into it and then calls recordWritten, which commits at
 * every multiple of the batch size; finish commits what remains. The counts belong to the caller
 * and are updated in place.
 */
#include "import/batch_cycle.h"

#include "base/clock.h"
#include "base/log.h"
#include "import/summary.h"

namespace korvane::import {

void reportCommittedBatch(const Loader& loader, std::string_view scope, const LoadResult& counts) {
  // Silence affects the log line only; the callback still runs.
  if (!loader.silent) {
    log::info(scope, "Committed batch ", counts.batches, ", total records:", counts.totalRecords);
  }
  if (loader.progressCallback) loader.progressCallback(counts.totalRecords, counts.batches);
}

BatchCycle::BatchCycle(const Loader& loader, ReaderKind kind, LoadResult& counts)
    : loader_(loader), kind_(kind), counts_(counts), startNs_(monotonicNanos()) {}

Result<storage::Transaction> BatchCycle::transaction() {
  // Begins a transaction only when none is open, so the records of a batch share one.
  if (!txn_.open()) {
    auto begun = beginLoadWrite(*loader_.service);
    if (!begun) return fail(begun.error());
    txn_ = std::move(*begun);
  }
  return txn_.get();
}

Result<void> BatchCycle::commit() {
  KORVANE_TRY_VOID(txn_.commit());
  // Counted only after the commit succeeded, so a failed one leaves batches unchanged.
  ++counts_.batches;
  return {};
}

Result<void> BatchCycle::recordWritten() {
  const std::uint64_t records = ++counts_.totalRecords;
  // batchSize must not be zero, as it is the divisor here. With 1000, records 1000 and 2000
  // commit.
  if (records % loader_.batchSize == 0) {
    KORVANE_TRY_VOID(commit());
    if (kind_ == ReaderKind::kCsv) {
      reportCommittedBatch(loader_, "loader", counts_);
    } else {
      // The APOC reader's batch lines show even when the load is silent.
      const bool apoc = kind_ == ReaderKind::kApoc;
      if (apoc || !loader_.silent) {
        log::info(apoc ? "apoc_loader" : "graphson_loader", "  committed batch ", counts_.batches,
                  " (", records, " records)");
      }
      if (loader_.progressCallback) loader_.progressCallback(records, counts_.batches);
    }
  }
  // Independent of batches: with an interval of 300 and batches of 1000, record 300 is reported
  // before anything is committed. Zero turns these reports off.
  if (loader_.progressInterval != 0 && records % loader_.progressInterval == 0) {
    const auto elapsed = static_cast<std::uint64_t>(monotonicNanos() - startNs_);
    const std::string rate0 = formatFixed(recordsPerSecond(records, elapsed), 0);
    switch (kind_) {
      case ReaderKind::kCsv:
        if (!loader_.silent) {
          log::info("loader", "  loaded ", records, " records (",
                    formatFixed(recordsPerSecond(records, elapsed), 1), " rec/s, ",
                    formatFixed(static_cast<double>(elapsed) / 1e9, 1), "s elapsed, ",
                    counts_.errors, " errors)");
        }
        break;
      case ReaderKind::kGraphson:
        if (!loader_.silent)
          log::info("graphson_loader", "  ", records, " records (", rate0, " rec/s)");
        break;
      case ReaderKind::kApoc:
        log::info("apoc_loader", "  ", records, " records (", rate0, " rec/s)");
        break;
    }
  }
  return {};
}

Result<void> BatchCycle::finish() {
  // Opens a transaction if none is open, so this commit also counts as a batch when no records are
  // left over.
  auto txn = transaction();
  if (!txn) return fail(txn.error());
  return commit();
}

}  // namespace korvane::import
