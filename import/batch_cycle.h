#pragma once
// The write-transaction cycle of the line readers: a transaction is begun before the
// first record and after each commit, committed every `batchSize` records and once
// more at the end of the input (also when it holds nothing), with each reader's
// committed-batch and progress lines. A load that ends with an error aborts the open
// transaction; the batches committed before stay.

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "import/loader.h"
#include "import/write_access.h"

namespace korvane::import {

enum class ReaderKind { kCsv, kGraphson, kApoc };

// After a batch of the CSV and dataset loaders is committed: its line (unless the
// loader is silent) and the progress callback.
void reportCommittedBatch(const Loader& loader, std::string_view scope, const LoadResult& counts);

class BatchCycle {
 public:
  // `counts` receives the records and batches of this file or pass.
  BatchCycle(const Loader& loader, ReaderKind kind, LoadResult& counts);

  // The open write transaction; one is begun when none is open.
  Result<storage::Transaction> transaction();
  // After each written record: counts it, commits at a batch boundary, prints lines.
  Result<void> recordWritten();
  // End of input: commits the open transaction, beginning an empty one when none is.
  Result<void> finish();
  // Ends the open transaction without its changes.
  void abort() { txn_.abort(); }

 private:
  Result<void> commit();

  const Loader& loader_;
  ReaderKind kind_;
  LoadResult& counts_;
  WriteTransaction txn_;
  std::int64_t startNs_;
};

}  // namespace korvane::import
