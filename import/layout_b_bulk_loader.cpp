#include "import/layout_b_bulk_loader.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <new>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/layout_b/layout_b_bulk_writer.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/service.h"
#include "import/batch_cycle.h"
#include "import/csv_fields.h"
#include "import/csv_schema.h"
#include "import/dataset_rows.h"
#include "import/id_map.h"
#include "import/link_runs.h"
#include "import/progress.h"
#include "import/scratch_id_map.h"
#include "import/summary.h"
#include "import/write_access.h"

namespace korvane::import {

namespace {

using storage::ElementKind;
using storage::PropertyValue;
using storage::layout_b::BulkTableWriter;
using storage::layout_b::LayoutBStore;
using storage::layout_b::Table;

std::atomic<std::size_t> gLinkBuffer{SIZE_MAX};

// Links written per transaction at the end of a load: large commits, with the log
// record (some 40 bytes a link) and its buffer still bounded.
constexpr std::uint64_t kLinksPerCommit = 1'000'000;

// One column of a type's or an edge file's rows and where its value goes.
struct PlanEntry {
  std::size_t column = 0;
  std::uint16_t propertyId = 0;
  std::string name;
  bool isId = false;      // the vertex's external id (column 0)
  bool isWeight = false;  // an edge column named "weight"
  bool indexed = false;
};

class BulkLoad {
 public:
  BulkLoad(const Loader& loader, storage::Service& service, LayoutBStore& store)
      : loader_(loader), service_(service), store_(store) {}
  ~BulkLoad() { abortBatch(); }

  Result<LoadResult> run(const LdbcDataset& dataset) {
    const std::int64_t start = monotonicNanos();
    warnAboutLeftovers();
    auto scratch = ScratchIdMap::open(store_.path());
    if (!scratch) return fail(scratch.error());
    scratch_ = std::move(*scratch);
    links_ = std::make_unique<LinkRuns>(std::string(store_.path()), gLinkBuffer.load());
    if (loader_.meter) loader_.meter->begin(dataset.folder, datasetBytes(dataset));

    for (const auto& [type, paths] : dataset.vertexTypes) {
      KORVANE_TRY_VOID(loadVertexType(type, paths));
    }
    std::vector<const LdbcEdgeFile*> edgeFiles;
    for (const LdbcEdgeFile& file : dataset.edgeFiles) edgeFiles.push_back(&file);
    std::stable_sort(
        edgeFiles.begin(), edgeFiles.end(),
        [](const LdbcEdgeFile* a, const LdbcEdgeFile* b) { return a->label < b->label; });
    for (const LdbcEdgeFile* file : edgeFiles) {
      if (auto loaded = loadEdgeFile(*file); !loaded) {
        // The edges committed so far keep their links; a failure here too leaves
        // them to the next open of the database (the marker stays).
        abortBatch();
        if (auto written = writeLinks(); !written) {
          log::error(log_scope::kLdbcFormatLoader,
                     "links of the committed edges not written: ", errorName(written.error()));
        }
        return fail(loaded.error());
      }
    }
    log::info(log_scope::kLdbcFormatLoader,
              "sorting links and flushing into b_link_tbl with MDB_APPEND...");
    KORVANE_TRY_VOID(writeLinks());
    log::info(log_scope::kLdbcFormatLoader, "flushed ", linksWritten_,
              " links into b_link_tbl with sequential append");

    result_.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
    logLoadDone(log_scope::kLdbcFormatLoader, "done (layout_b_v3)", result_);
    return result_;
  }

 private:
  // ---- transactions ----

  bool batchOpen() const { return txn_.open(); }

  Result<void> beginBatch(std::string_view counterName, std::vector<PlanEntry>& plan,
                          ElementKind kind) {
    auto txn = beginLoadWrite(service_);
    if (!txn) return fail(txn.error());
    txn_ = std::move(*txn);
    auto counter = store_.nextCounterValue(txn_.get(), counterName);
    if (!counter) return fail(counter.error());
    nextCounter_ = *counter;
    writer_ = std::make_unique<BulkTableWriter>(store_, txn_.get());
    // Indexes are looked up per batch: one registered while the load runs is kept
    // current from the next batch on (its build covered the rows before).
    for (PlanEntry& entry : plan) {
      auto indexed = writer_->keyIndexed(kind, entry.name);
      if (!indexed) return fail(indexed.error());
      entry.indexed = *indexed;
    }
    return {};
  }

  // Writes the last counter used and commits; the batch's links then join the load's.
  Result<void> commitBatch(std::string_view counterName) {
    if (!batchLinks_.empty() && !marked_) {
      // The first batch of edges marks the load as one whose links are still to come.
      auto marker = store_.get(txn_.get(), Table::kCatalog, storage::layout_b::kLoadLinksKey);
      if (!marker) return fail(marker.error());
      if (!*marker) {
        char from[8];
        storeBe<std::uint64_t>(from, firstEdgeCounter_);
        KORVANE_TRY_VOID(store_.walPut(txn_.get(), Table::kCatalog,
                                       storage::layout_b::kLoadLinksKey, {from, 8}));
      }
    }
    char counter[8];
    storeBe<std::uint64_t>(counter, nextCounter_ - 1);
    KORVANE_TRY_VOID(store_.walPut(txn_.get(), Table::kIds, counterName, {counter, 8}));
    writer_.reset();
    // The scratch map first: a vertex the database holds must be found by its edges.
    KORVANE_TRY_VOID(scratch_->commit());
    KORVANE_TRY_VOID(txn_.commit());
    ++result_.batches;
    if (!batchLinks_.empty()) marked_ = true;
    // Only links of committed edges ever reach the table.
    for (const LinkRecord& link : batchLinks_) {
      if (auto added = links_->add(link); !added) {
        linksLost_ = true;
        return fail(added.error());
      }
    }
    batchLinks_.clear();
    return {};
  }

  void abortBatch() {
    writer_.reset();
    txn_.abort();
    batchLinks_.clear();
  }

  // Appends every link of the load to b_link_tbl in key order, kLinksPerCommit to a
  // transaction; the last one removes the load's marker.
  Result<void> writeLinks() {
    if (!marked_) return {};
    // Links of committed edges that never reached links_ are written by the next open
    // of the database, from the edges: the marker stays for it.
    if (linksLost_) return fail(Error::Unexpected);
    std::uint64_t inTransaction = 0;
    auto flushed = links_->flush([&](std::string_view key, std::uint64_t value) -> Result<void> {
      if (inTransaction == kLinksPerCommit) {
        writer_.reset();
        KORVANE_TRY_VOID(txn_.commit());
        inTransaction = 0;
      }
      if (!txn_.open()) {
        auto txn = beginLoadWrite(service_);
        if (!txn) return fail(txn.error());
        txn_ = std::move(*txn);
        writer_ = std::make_unique<BulkTableWriter>(store_, txn_.get());
      }
      ++inTransaction;
      char buffer[8];
      return writer_->put(Table::kLinks, key, storage::layout_b::linkRowValue(value, buffer));
    });
    if (!flushed) {
      abortBatch();
      return fail(flushed.error());
    }
    linksWritten_ += *flushed;
    if (!txn_.open()) {
      auto txn = beginLoadWrite(service_);
      if (!txn) return fail(txn.error());
      txn_ = std::move(*txn);
    }
    writer_.reset();
    auto removed = store_.walDel(txn_.get(), Table::kCatalog, storage::layout_b::kLoadLinksKey);
    if (!removed) {
      abortBatch();
      return fail(removed.error());
    }
    KORVANE_TRY_VOID(txn_.commit());
    marked_ = false;
    return {};
  }

  // After each written row: counts it and closes the batch at its boundary.
  Result<void> rowWritten(std::string_view counterName) {
    ++nextCounter_;
    if (++result_.totalRecords % loader_.batchSize != 0) return {};
    KORVANE_TRY_VOID(commitBatch(counterName));
    reportCommittedBatch(loader_, log_scope::kLdbcFormatLoader, result_);
    return {};
  }

  // ---- vertices ----

  Result<void> loadVertexType(const std::string& type, const std::vector<std::string>& paths) {
    std::uint16_t labelId = 0;
    KORVANE_TRY_VOID(inOwnTransaction(service_, [&](storage::Transaction txn) -> Result<void> {
      auto id = store_.dictGetOrCreate(txn, Table::kVertexLabelDict, type);
      if (!id) return fail(id.error());
      labelId = *id;
      return {};
    }));
    types_[lowerAscii(type)] = labelId;

    auto header = readFirstLine(paths.front(), loader_.openInput);
    if (!header) return fail(header.error());
    std::vector<std::string> names = splitHeaderLine(*header, loader_.delimiter);
    log::info(log_scope::kLdbcFormatLoader, "loading vertex type '", type, "' (", paths.size(),
              " file(s)) under layout B");

    std::vector<PlanEntry> plan;
    plan.push_back({0, 0, names[0].empty() ? std::string(kDefaultIdProperty) : names[0], true});
    for (std::size_t i = 1; i < names.size(); ++i) plan.push_back({i, 0, names[i]});
    KORVANE_TRY_VOID(resolveProperties(plan, Table::kVertexPropertyDict));

    for (std::size_t i = 0; i < paths.size(); ++i) {
      KORVANE_TRY_VOID(loadVertexFile(paths[i], labelId, plan));
    }
    return {};
  }

  // Property ids of the plan's names; the plan is then ordered by property id (a
  // column repeated under one name keeps the file order inside its id).
  Result<void> resolveProperties(std::vector<PlanEntry>& plan, Table dictionary) {
    KORVANE_TRY_VOID(inOwnTransaction(service_, [&](storage::Transaction txn) -> Result<void> {
      for (PlanEntry& entry : plan) {
        auto id = store_.dictGetOrCreate(txn, dictionary, entry.name);
        if (!id) return fail(id.error());
        entry.propertyId = *id;
      }
      return {};
    }));
    std::stable_sort(plan.begin(), plan.end(), [](const PlanEntry& a, const PlanEntry& b) {
      return a.propertyId < b.propertyId;
    });
    return {};
  }

  Result<void> loadVertexFile(const std::string& path, std::uint16_t labelId,
                              std::vector<PlanEntry>& plan) {
    auto rows = DatasetRows::open(path, loader_);
    if (!rows) return fail(rows.error());
    if (!*rows) return {};  // a later file of the type
    const LineReader& reader = (*rows)->reader();

    for (;;) {
      auto line = (*rows)->next(fields_, result_);
      if (!line) return fail(line.error());
      if (!*line) break;
      auto externalId = readExternalId(fields_[0]);
      if (!externalId) {
        result_.reject(path, **line, Error::UnreadableExternalId);
        continue;
      }
      if (!batchOpen())
        KORVANE_TRY_VOID(beginBatch(storage::layout_b::kVertexCounter, plan, ElementKind::kVertex));
      auto vertexId = storage::layout_b::composeId(labelId, nextCounter_);
      if (!vertexId) return fail(vertexId.error());
      KORVANE_TRY_VOID(scratch_->put(labelId, *externalId, *vertexId));
      KORVANE_TRY_VOID(writer_->putVertex(*vertexId));
      KORVANE_TRY_VOID(
          writeProperties(ElementKind::kVertex, *vertexId, plan, *externalId, nullptr));
      KORVANE_TRY_VOID(rowWritten(storage::layout_b::kVertexCounter));
      reportProgress(reader);
    }
    if (!batchOpen()) {
      KORVANE_TRY_VOID(beginBatch(storage::layout_b::kVertexCounter, plan, ElementKind::kVertex));
    }
    KORVANE_TRY_VOID(commitBatch(storage::layout_b::kVertexCounter));
    finishFile(reader);
    return {};
  }

  // The property rows of one element. Of the columns that share a property id, the
  // last filled one is stored. `weight` receives the value of a weight column that
  // reads as a float.
  Result<void> writeProperties(ElementKind kind, std::uint64_t elementId,
                               const std::vector<PlanEntry>& plan, std::uint64_t externalId,
                               double* weight) {
    for (std::size_t i = 0; i < plan.size();) {
      std::size_t groupEnd = i;
      const PlanEntry* chosen = nullptr;
      while (groupEnd < plan.size() && plan[groupEnd].propertyId == plan[i].propertyId) {
        const PlanEntry& entry = plan[groupEnd++];
        if (entry.isId || (entry.column < fields_.size() && !fields_[entry.column].empty())) {
          chosen = &entry;
        }
      }
      i = groupEnd;
      if (chosen == nullptr) continue;
      const PropertyValue value =
          chosen->isId ? externalIdValue(externalId) : typeCsvValue(fields_[chosen->column]);
      if (weight != nullptr && chosen->isWeight && value.isReal()) *weight = value.asDouble();
      KORVANE_TRY_VOID(
          writer_->putProperty(kind, elementId, chosen->propertyId, value, chosen->indexed));
    }
    return {};
  }

  // ---- edges ----

  Result<void> loadEdgeFile(const LdbcEdgeFile& file) {
    auto read = readEdgeFileColumns(file, loader_, log_scope::kLdbcFormatLoader, result_);
    if (!read) return fail(read.error());
    if (!*read) return {};
    const auto& [names, targetColumn, firstProperty, label, sourceType, targetType] = **read;
    const auto endLabels = endLabelsOf(file, sourceType, targetType);
    if (!endLabels) return {};
    log::info(log_scope::kLdbcFormatLoader, "loading edges '", file.path, "' (", sourceType, " -[",
              label, "]-> ", targetType, ") under layout B");

    auto labelId = edgeLabelId(label);
    if (!labelId) return fail(labelId.error());
    std::vector<PlanEntry> plan;
    for (std::size_t i = firstProperty; i < names.size(); ++i) {
      PlanEntry entry{i, 0, names[i]};
      entry.isWeight = names[i] == "weight";
      plan.push_back(std::move(entry));
    }
    KORVANE_TRY_VOID(resolveProperties(plan, Table::kEdgePropertyDict));

    auto rows = DatasetRows::open(file.path, loader_);
    if (!rows) return fail(rows.error());
    // The header was read above; only a file cut short since has none now.
    if (!*rows) return {};
    const LineReader& reader = (*rows)->reader();

    const std::size_t columns[2] = {0, targetColumn};
    for (;;) {
      auto line = (*rows)->next(fields_, result_);
      if (!line) return fail(line.error());
      if (!*line) break;
      if (fields_.size() < firstProperty) {
        result_.reject(file.path, **line, Error::TooFewFields);
        continue;
      }
      if (!batchOpen()) {
        KORVANE_TRY_VOID(beginBatch(storage::layout_b::kEdgeCounter, plan, ElementKind::kEdge));
        if (!marked_) firstEdgeCounter_ = nextCounter_;
      }
      auto ends = rowEnds(*endLabels, columns);
      if (!ends) return fail(ends.error());
      if (ends->refused) {
        result_.reject(file.path, **line, *ends->refused);
        continue;
      }
      KORVANE_TRY_VOID(writeEdgeRow(*labelId, ends->vertexIds, plan));
      KORVANE_TRY_VOID(rowWritten(storage::layout_b::kEdgeCounter));
      reportProgress(reader);
    }
    if (!batchOpen()) {
      KORVANE_TRY_VOID(beginBatch(storage::layout_b::kEdgeCounter, plan, ElementKind::kEdge));
    }
    KORVANE_TRY_VOID(commitBatch(storage::layout_b::kEdgeCounter));
    finishFile(reader);
    return {};
  }

  // The labels of an edge file's source and target vertex types; none when a type had
  // no vertex file, and the file is then skipped.
  std::optional<std::array<std::uint16_t, 2>> endLabelsOf(const LdbcEdgeFile& file,
                                                          const std::string& sourceType,
                                                          const std::string& targetType) {
    auto sourceLabel = types_.find(lowerAscii(sourceType));
    if (sourceLabel == types_.end()) {
      log::error(log_scope::kLdbcFormatLoader, "edge file '", file.path,
                 "': unknown source vertex type '", sourceType, "'; skipping");
      result_.skippedFiles.push_back(file.path);
      return std::nullopt;
    }
    auto targetLabel = types_.find(lowerAscii(targetType));
    if (targetLabel == types_.end()) {
      log::error(log_scope::kLdbcFormatLoader, "edge file '", file.path,
                 "': unknown target vertex type '", targetType, "'; skipping");
      result_.skippedFiles.push_back(file.path);
      return std::nullopt;
    }
    return std::array<std::uint16_t, 2>{sourceLabel->second, targetLabel->second};
  }

  Result<std::uint16_t> edgeLabelId(const std::string& label) {
    std::uint16_t labelId = 0;
    KORVANE_TRY_VOID(inOwnTransaction(service_, [&](storage::Transaction txn) -> Result<void> {
      auto id = store_.dictGetOrCreate(txn, Table::kEdgeLabelDict, label);
      if (!id) return fail(id.error());
      labelId = *id;
      return {};
    }));
    return labelId;
  }

  // The vertex ids of a row's two ends, or why the row is refused.
  struct RowEnds {
    std::uint64_t vertexIds[2] = {0, 0};
    std::optional<Error> refused;
  };

  Result<RowEnds> rowEnds(const std::array<std::uint16_t, 2>& endLabels,
                          const std::size_t (&columns)[2]) {
    RowEnds ends;
    for (int i = 0; i < 2; ++i) {
      auto externalId = readExternalId(fields_[columns[i]]);
      if (!externalId) {
        ends.refused = Error::UnreadableExternalId;
        return ends;
      }
      auto found = scratch_->lookup(endLabels[i], *externalId);
      if (!found) return fail(found.error());
      if (!*found) {
        ends.refused = Error::EndpointNotFound;
        return ends;
      }
      ends.vertexIds[i] = **found;
    }
    return ends;
  }

  // The edge of one row: its record, its properties and its two links.
  Result<void> writeEdgeRow(std::uint16_t labelId, const std::uint64_t (&vertexIds)[2],
                            const std::vector<PlanEntry>& plan) {
    const std::uint64_t counter = nextCounter_;
    auto edgeId = storage::layout_b::composeId(labelId, counter);
    if (!edgeId) return fail(edgeId.error());
    KORVANE_TRY_VOID(writer_->putEdge(*edgeId, vertexIds[0], vertexIds[1]));
    double weight = 0;
    KORVANE_TRY_VOID(writeProperties(ElementKind::kEdge, *edgeId, plan, 0, &weight));
    const std::uint64_t bits = doubleBits(weight);
    try {
      batchLinks_.push_back(makeLinkRecord(vertexIds[0], storage::layout_b::kLinkOut, labelId,
                                           vertexIds[1], counter, bits));
      batchLinks_.push_back(makeLinkRecord(vertexIds[1], storage::layout_b::kLinkIn, labelId,
                                           vertexIds[0], counter, bits));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
    return {};
  }

  // ---- progress and leftovers ----

  void reportProgress(const LineReader& reader) {
    if (loader_.meter) {
      loader_.meter->update(result_.totalRecords, bytesBefore_ + reader.bytesConsumed());
    }
  }
  void finishFile(const LineReader& reader) { bytesBefore_ += reader.bytesConsumed(); }

  // An id map left by a killed load holds nothing but LMDB's files of a map no
  // process has open: it goes. Anything else left behind stays, with a warning.
  void warnAboutLeftovers() {
    for (std::string_view prefix : {ScratchIdMap::kFolderPrefix, LinkRuns::kFolderPrefix}) {
      for (const std::string& path : storage::findLeftovers(store_.path(), prefix)) {
        if (prefix == ScratchIdMap::kFolderPrefix && ScratchIdMap::removeAbandoned(path)) {
          log::info(log_scope::kLdbcFormatLoader, "removed '", path,
                    "', the id map of a load that did not finish");
          continue;
        }
        log::warn(log_scope::kLdbcFormatLoader, "'", path,
                  "' was left by a load that did not finish; it is neither used nor removed");
      }
    }
  }

  const Loader& loader_;
  storage::Service& service_;
  LayoutBStore& store_;
  LoadResult result_;
  std::unique_ptr<ScratchIdMap> scratch_;
  std::unique_ptr<LinkRuns> links_;
  // Lower-cased vertex type name -> label id.
  std::map<std::string, std::uint16_t> types_;
  // The open batch: its transaction, then the writer whose cursors live inside it.
  WriteTransaction txn_;
  std::unique_ptr<BulkTableWriter> writer_;
  std::uint64_t nextCounter_ = 0;
  // The links of the open batch, handed to links_ when it commits.
  std::vector<LinkRecord> batchLinks_;
  // Whether a committed batch holds edges whose links are not written yet (the
  // catalog then holds kLoadLinksKey), and the counter of the load's first edge.
  bool marked_ = false;
  bool linksLost_ = false;
  std::uint64_t firstEdgeCounter_ = 0;
  std::uint64_t linksWritten_ = 0;
  std::uint64_t bytesBefore_ = 0;
  CsvFields fields_;
};

class LayoutBBulkLoader final : public DatasetLoader {
 public:
  LayoutBBulkLoader(storage::Service& service, LayoutBStore& store)
      : service_(service), store_(store) {}

  Result<LoadResult> load(const Loader& loader, const LdbcDataset& dataset) override {
    BulkLoad load(loader, service_, store_);
    return load.run(dataset);
  }

 private:
  storage::Service& service_;
  LayoutBStore& store_;
};

}  // namespace

Result<std::unique_ptr<DatasetLoader>> makeLayoutBBulkLoader(storage::Service& service) {
  auto* store = dynamic_cast<LayoutBStore*>(&service.graph());
  if (store == nullptr) return fail(Error::Unexpected);
  return std::unique_ptr<DatasetLoader>(new LayoutBBulkLoader(service, *store));
}

void setBulkLoaderLinkBufferForTesting(std::size_t records) { gLinkBuffer = records; }

}  // namespace korvane::import
