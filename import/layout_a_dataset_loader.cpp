/*
 * Writes a dataset into the graph store, first the vertex files type by type, then the edge files.
 * Loading a type leaves its base id in bases_, where the edge files look it up to turn external
 * ids into vertex ids, so the order matters. Both kinds of file run through eachRow, which fills
 * the shared fields_ and calls back for each row. The callback either rejects the row and lets the
 * load go on, or writes it in the open transaction, which is committed at batch boundaries and at
 * the end of each file.
 */
#include "import/layout_a_dataset_loader.h"

#include <limits>
#include <map>

#include "base/clock.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/service.h"
#include "import/batch_cycle.h"
#include "import/csv_fields.h"
#include "import/csv_schema.h"
#include "import/dataset_rows.h"
#include "import/id_map.h"
#include "import/progress.h"
#include "import/summary.h"
#include "import/write_access.h"

namespace korvane::import {

namespace {

using storage::PropertyValue;

// base + offset, or none when it does not fit in 64 bits.
std::optional<std::uint64_t> addId(std::uint64_t base, std::uint64_t offset) {
  // Compares by subtraction because the unsigned sum would wrap: with base 5, an offset of max - 5
  // still fits and max - 4 does not.
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
  return base + offset;
}

// The state of a single run: counts, bases and the open transaction build up in it, so each load
// needs a new object.
class LayoutALoad {
 public:
  LayoutALoad(const Loader& loader, storage::Service& service)
      : loader_(loader), service_(service), graph_(service.graph()) {}

  // The first error ends the run; batches committed before it stay in the database.
  Result<LoadResult> run(const LdbcDataset& dataset) {
    const std::int64_t start = monotonicNanos();
    if (loader_.meter) loader_.meter->begin(dataset.folder, datasetBytes(dataset));
    for (const auto& [type, paths] : dataset.vertexTypes) {
      KORVANE_TRY_VOID(loadVertexType(type, paths));
    }
    for (const LdbcEdgeFile& file : dataset.edgeFiles) KORVANE_TRY_VOID(loadEdgeFile(file));
    result_.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
    logLoadDone(log_scope::kLdbcFormatLoader, "done", result_);
    return result_;
  }

 private:
  // Begins a transaction only when none is open, so successive rows share one until a commit
  // closes it.
  Result<storage::Transaction> transaction() {
    if (!txn_.open()) {
      auto begun = beginLoadWrite(service_);
      if (!begun) return fail(begun.error());
      txn_ = std::move(*begun);
    }
    return txn_.get();
  }

  // Called once per written row, never for a rejected one. The count runs on across files: with a
  // batchSize of 1000 and a first file of 1500 rows, the next boundary, 2000, comes 500 rows into
  // the second file. batchSize must not be zero.
  Result<void> rowWritten() {
    if (++result_.totalRecords % loader_.batchSize != 0) return {};
    KORVANE_TRY_VOID(txn_.commit());
    ++result_.batches;
    reportCommittedBatch(loader_, log_scope::kLdbcFormatLoader, result_);
    return {};
  }

  // The end of a file: the open transaction is committed, also when empty.
  Result<void> fileDone(const LineReader& reader) {
    // If the last row closed a batch, this begins an empty transaction, so a first file of exactly
    // batchSize rows counts as two batches.
    auto txn = transaction();
    if (!txn) return fail(txn.error());
    KORVANE_TRY_VOID(txn_.commit());
    ++result_.batches;
    bytesBefore_ += reader.bytesConsumed();
    return {};
  }

  // The reader counts within its own file; bytesBefore_ turns that into a position in the whole
  // dataset.
  void reportProgress(const LineReader& reader) {
    if (loader_.meter) {
      loader_.meter->update(result_.totalRecords, bytesBefore_ + reader.bytesConsumed());
    }
  }

  // Reads the data rows of a file; `row` handles each split row.
  template <class Row>
  Result<void> eachRow(const std::string& path, Row row) {
    auto rows = DatasetRows::open(path, loader_);
    if (!rows) return fail(rows.error());
    // Nothing to read is no error; the file then ends without a commit or a batch.
    if (!*rows) return {};
    for (;;) {
      auto line = (*rows)->next(fields_, result_);
      if (!line) return fail(line.error());
      if (!*line) break;
      KORVANE_TRY_VOID(row(**line));
      reportProgress((*rows)->reader());
    }
    return fileDone((*rows)->reader());
  }

  // The first file's header names the columns for all files of the type, so their columns must be
  // in the same order. paths must not be empty.
  Result<void> loadVertexType(const std::string& type, const std::vector<std::string>& paths) {
    auto header = readFirstLine(paths.front(), loader_.openInput);
    if (!header) return fail(header.error());
    std::vector<std::string> names = splitHeaderLine(*header, loader_.delimiter);
    const std::string idProperty = names[0].empty() ? std::string(kDefaultIdProperty) : names[0];

    // Read before the type's first row and then fixed for all its files. No batch is open at this
    // point, since fileDone has committed the previous file.
    std::uint64_t base = 0;
    KORVANE_TRY_VOID(inOwnTransaction(service_, [&](storage::Transaction txn) -> Result<void> {
      auto next = graph_.nextVertexId(txn);
      if (!next) return fail(next.error());
      base = *next;
      return {};
    }));
    log::info(log_scope::kLdbcFormatLoader, "loading vertex type '", type, "' (", paths.size(),
              " file(s)), base id=", base);

    std::optional<std::uint64_t> largest;
    for (const std::string& path : paths) {
      KORVANE_TRY_VOID(eachRow(path, [&](std::uint64_t line) -> Result<void> {
        auto externalId = readExternalId(fields_[0]);
        std::optional<std::uint64_t> vertexId;
        if (externalId) vertexId = addId(base, *externalId);
        if (!vertexId) {
          result_.reject(path, line, externalId ? Error::Overflow : Error::UnreadableExternalId);
          return {};
        }
        auto txn = transaction();
        if (!txn) return fail(txn.error());
        KORVANE_TRY_VOID(graph_.addVertexWithId(*txn, type, *vertexId));
        KORVANE_TRY_VOID(
            graph_.setProperty(*txn, *vertexId, idProperty, externalIdValue(*externalId)));
        // Column 0 is the id stored above. A short row leaves its last properties unset, fields
        // beyond the header are ignored, and an empty field stores no property.
        for (std::size_t k = 1; k < names.size() && k < fields_.size(); ++k) {
          if (fields_[k].empty()) continue;
          KORVANE_TRY_VOID(graph_.setProperty(*txn, *vertexId, names[k], typeCsvValue(fields_[k])));
        }
        // Rows may come in any order, so the maximum is tracked over all files of the type.
        if (!largest || *externalId > *largest) largest = externalId;
        return rowWritten();
      }));
    }
    // Moves the id counter past the ids just given: base 100 with external ids 0, 7 and 3 gives
    // vertices 100, 107 and 103, and the counter becomes 108. Without a written row it becomes
    // base + 1.
    std::uint64_t after = base + 1;
    if (largest) {
      // This sum has a value, as the same one was accepted for the row. At the 64-bit maximum the
      // counter stays there, since adding 1 would wrap to 0.
      const std::uint64_t last = *addId(base, *largest);
      after = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
    }
    KORVANE_TRY_VOID(inOwnTransaction(
        service_, [&](storage::Transaction txn) { return graph_.setNextVertexId(txn, after); }));
    bases_[lowerAscii(type)] = base;
    return {};
  }

  // Resolves both end types to their bases before any row is read; an unknown type skips the whole
  // file, but not the load.
  Result<void> loadEdgeFile(const LdbcEdgeFile& file) {
    auto read = readEdgeFileColumns(file, loader_, log_scope::kLdbcFormatLoader, result_);
    if (!read) return fail(read.error());
    if (!*read) return {};
    const auto& [names, targetColumn, firstProperty, label, sourceType, targetType] = **read;
    std::uint64_t bases[2];
    const std::string* types[2] = {&sourceType, &targetType};
    for (int i = 0; i < 2; ++i) {
      auto found = bases_.find(lowerAscii(*types[i]));
      if (found == bases_.end()) {
        log::error(log_scope::kLdbcFormatLoader, "edge file '", file.path, "': unknown ",
                   i == 0 ? "source" : "target", " vertex type '", *types[i],
                   "' (no vertex file loaded for it); skipping");
        result_.skippedFiles.push_back(file.path);
        return {};
      }
      bases[i] = found->second;
    }
    log::info(log_scope::kLdbcFormatLoader, "loading edges '", file.path, "' (", sourceType, " -[",
              label, "]-> ", targetType, ")");

    const std::size_t columns[2] = {0, targetColumn};
    return eachRow(file.path, [&](std::uint64_t line) -> Result<void> {
      // Only the fields before firstProperty are required; property columns may be missing at the
      // end of a row.
      if (fields_.size() < firstProperty) {
        result_.reject(file.path, line, Error::TooFewFields);
        return {};
      }
      // Needed before the ends are checked, because vertexExists reads through it and so sees
      // vertices. Nothing is written until both ends pass, so a refused row leaves no trace in the
      // open batch.
      auto txn = transaction();
      if (!txn) return fail(txn.error());
      std::uint64_t ends[2];
      // Each end uses its own type's base: with bases 100 and 500, external ids 7 and 3 become
      // vertices 107 and 503.
      for (int i = 0; i < 2; ++i) {
        auto externalId = readExternalId(fields_[columns[i]]);
        std::optional<std::uint64_t> vertexId;
        if (externalId) vertexId = addId(bases[i], *externalId);
        if (!vertexId) {
          result_.reject(file.path, line,
                         externalId ? Error::Overflow : Error::UnreadableExternalId);
          return {};
        }
        // An end no vertex row gave is refused, not linked to whatever has that id.
        auto exists = graph_.vertexExists(*txn, *vertexId);
        if (!exists) return fail(exists.error());
        if (!*exists) {
          result_.reject(file.path, line, Error::EndpointNotFound);
          return {};
        }
        ends[i] = *vertexId;
      }
      // Cleared for each row but kept as a member, so its capacity is reused.
      properties_.clear();
      for (std::size_t k = firstProperty; k < names.size() && k < fields_.size(); ++k) {
        if (!fields_[k].empty()) properties_.push_back({names[k], typeCsvValue(fields_[k])});
      }
      auto edge = graph_.addEdge(*txn, ends[0], ends[1], label, properties_);
      if (!edge) return fail(edge.error());
      return rowWritten();
    });
  }

  const Loader& loader_;
  storage::Service& service_;
  storage::GraphStore& graph_;
  LoadResult result_;
  WriteTransaction txn_;
  // Lower-cased vertex type name -> the base of its vertex ids.
  std::map<std::string, std::uint64_t> bases_;
  CsvFields fields_;
  std::vector<storage::PropertyEntry> properties_;
  std::uint64_t bytesBefore_ = 0;
};

// Starts a fresh LayoutALoad on each call, so no counts or bases carry over from one dataset to
// the next.
class LayoutADatasetLoader final : public DatasetLoader {
 public:
  explicit LayoutADatasetLoader(storage::Service& service) : service_(service) {}
  Result<LoadResult> load(const Loader& loader, const LdbcDataset& dataset) override {
    LayoutALoad load(loader, service_);
    return load.run(dataset);
  }

 private:
  storage::Service& service_;
};

}  // namespace

// The loader keeps only a reference to the service, which must outlive it.
std::unique_ptr<DatasetLoader> makeLayoutADatasetLoader(storage::Service& service) {
  return std::make_unique<LayoutADatasetLoader>(service);
}

}  // namespace korvane::import
