#include "import/layout_a_dataset_loader.h"

#include <limits>
#include <map>

#include "base/clock.h"
#include "base/log.h"
#include "engine/storage/service.h"
#include "import/csv_fields.h"
#include "import/csv_schema.h"
#include "import/id_map.h"
#include "import/line_reader.h"
#include "import/log_text.h"
#include "import/progress.h"
#include "import/summary.h"
#include "import/write_access.h"

namespace korvane::import {

namespace {

using storage::PropertyValue;

constexpr std::string_view kScope = "ldbc_format_loader";

// The text after the last '.' of a header name is exactly "id".
bool namesAnId(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot != std::string_view::npos && name.substr(dot + 1) == "id";
}

// base + offset, or none when it does not fit in 64 bits.
std::optional<std::uint64_t> addId(std::uint64_t base, std::uint64_t offset) {
  if (offset > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
  return base + offset;
}

class LayoutALoad {
 public:
  LayoutALoad(const Loader& loader, storage::Service& service)
      : loader_(loader), service_(service), graph_(service.graph()) {}

  Result<LoadResult> run(const LdbcDataset& dataset) {
    const std::int64_t start = monotonicNanos();
    if (loader_.meter) loader_.meter->begin(dataset.folder, datasetBytes(dataset));
    for (const auto& [type, paths] : dataset.vertexTypes) {
      KORVANE_TRY_VOID(loadVertexType(type, paths));
    }
    for (const LdbcEdgeFile& file : dataset.edgeFiles) KORVANE_TRY_VOID(loadEdgeFile(file));
    result_.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
    log::info(kScope, "  done: ", result_.totalRecords, " records, ", result_.errors, " errors, ",
              result_.batches, " batches, ",
              formatFixed(static_cast<double>(result_.elapsedNs) / 1e9, 1), "s, ",
              formatFixed(recordsPerSecond(result_.totalRecords, result_.elapsedNs), 1), " rec/s");
    return result_;
  }

 private:
  Result<storage::Transaction> transaction() {
    if (!txn_.open()) {
      auto begun = beginLoadWrite(service_);
      if (!begun) return fail(begun.error());
      txn_ = std::move(*begun);
    }
    return txn_.get();
  }

  template <class Work>
  Result<void> inOwnTransaction(Work work) {
    auto txn = beginLoadWrite(service_);
    if (!txn) return fail(txn.error());
    KORVANE_TRY_VOID(work(txn->get()));
    return txn->commit();
  }

  Result<void> rowWritten() {
    const std::uint64_t records = ++result_.totalRecords;
    if (records % loader_.batchSize != 0) return {};
    KORVANE_TRY_VOID(txn_.commit());
    ++result_.batches;
    if (!loader_.silent) {
      log::info(kScope, "Committed batch ", result_.batches, ", total records:", records);
    }
    if (loader_.progressCallback) loader_.progressCallback(records, result_.batches);
    return {};
  }

  // The end of a file: the open transaction is committed, also when empty.
  Result<void> fileDone(const LineReader& reader) {
    auto txn = transaction();
    if (!txn) return fail(txn.error());
    KORVANE_TRY_VOID(txn_.commit());
    ++result_.batches;
    bytesBefore_ += reader.bytesConsumed();
    return {};
  }

  void reportProgress(const LineReader& reader) {
    if (loader_.meter) {
      loader_.meter->update(result_.totalRecords, bytesBefore_ + reader.bytesConsumed());
    }
  }

  // Reads the data lines of a file after its header; `row` handles each split row.
  template <class Row>
  Result<void> eachRow(const std::string& path, Row row) {
    auto reader = LineReader::open(path, loader_.bufferSize, loader_.openInput);
    if (!reader) return fail(reader.error());
    auto header = reader->next();
    if (!header) return fail(header.error());
    if (header->event == LineReader::Event::kTooLong) return fail(Error::StreamTooLong);
    if (header->event == LineReader::Event::kEnd) return {};
    for (;;) {
      auto next = reader->next();
      if (!next) return fail(next.error());
      if (next->event == LineReader::Event::kEnd) break;
      if (next->event == LineReader::Event::kTooLong) {
        result_.reject(path, next->number, Error::StreamTooLong);
        continue;
      }
      if (next->line.empty()) continue;
      splitCsvLine(trimCarriageReturn(next->line), loader_.delimiter, fields_);
      KORVANE_TRY_VOID(row(next->number));
      reportProgress(*reader);
    }
    return fileDone(*reader);
  }

  Result<void> loadVertexType(const std::string& type, const std::vector<std::string>& paths) {
    auto header = readFirstLine(paths.front(), loader_.openInput);
    if (!header) return fail(header.error());
    std::vector<std::string> names = splitHeaderLine(*header, loader_.delimiter);
    const std::string idProperty = names[0].empty() ? std::string(kDefaultIdProperty) : names[0];

    std::uint64_t base = 0;
    KORVANE_TRY_VOID(inOwnTransaction([&](storage::Transaction txn) -> Result<void> {
      auto next = graph_.nextVertexId(txn);
      if (!next) return fail(next.error());
      base = *next;
      return {};
    }));
    log::info(kScope, "loading vertex type '", logText(type), "' (", paths.size(),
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
        for (std::size_t k = 1; k < names.size() && k < fields_.size(); ++k) {
          if (fields_[k].empty()) continue;
          KORVANE_TRY_VOID(graph_.setProperty(*txn, *vertexId, names[k], typeCsvValue(fields_[k])));
        }
        if (!largest || *externalId > *largest) largest = *externalId;
        return rowWritten();
      }));
    }
    std::uint64_t after = base + 1;
    if (largest) {
      const std::uint64_t last = *addId(base, *largest);
      after = last == std::numeric_limits<std::uint64_t>::max() ? last : last + 1;
    }
    KORVANE_TRY_VOID(inOwnTransaction(
        [&](storage::Transaction txn) { return graph_.setNextVertexId(txn, after); }));
    bases_[lowerAscii(type)] = base;
    return {};
  }

  Result<void> loadEdgeFile(const LdbcEdgeFile& file) {
    auto header = readFirstLine(file.path, loader_.openInput);
    if (!header) return fail(header.error());
    std::vector<std::string> names = splitHeaderLine(*header, loader_.delimiter);
    if (names.size() < 2) {
      log::error(kScope, "edge file '", logText(file.path),
                 "' has fewer than 2 header columns; skipping");
      result_.skippedFiles.push_back(file.path);
      return {};
    }
    std::size_t targetColumn = 1;
    std::size_t firstProperty = 2;
    std::string label = file.label;
    if (names.size() > 2 && namesAnId(names[0]) && namesAnId(names[2])) {
      targetColumn = 2;
      firstProperty = 3;
      label = names[1];
    }
    auto typeOf = [](std::string_view name, const std::string& fallback) {
      return namesAnId(name) ? std::string(name.substr(0, name.rfind('.'))) : fallback;
    };
    const std::string sourceType = typeOf(names[0], file.sourceType);
    const std::string targetType = typeOf(names[targetColumn], file.targetType);
    std::uint64_t bases[2];
    const std::string* types[2] = {&sourceType, &targetType};
    for (int i = 0; i < 2; ++i) {
      auto found = bases_.find(lowerAscii(*types[i]));
      if (found == bases_.end()) {
        log::error(kScope, "edge file '", logText(file.path), "': unknown ",
                   i == 0 ? "source" : "target", " vertex type '", logText(*types[i]),
                   "' (no vertex file loaded for it); skipping");
        result_.skippedFiles.push_back(file.path);
        return {};
      }
      bases[i] = found->second;
    }
    log::info(kScope, "loading edges '", logText(file.path), "' (", logText(sourceType), " -[",
              logText(label), "]-> ", logText(targetType), ")");

    const std::size_t columns[2] = {0, targetColumn};
    return eachRow(file.path, [&](std::uint64_t line) -> Result<void> {
      if (fields_.size() < firstProperty) {
        result_.reject(file.path, line, Error::TooFewFields);
        return {};
      }
      auto txn = transaction();
      if (!txn) return fail(txn.error());
      std::uint64_t ends[2];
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

std::unique_ptr<DatasetLoader> makeLayoutADatasetLoader(storage::Service& service) {
  return std::make_unique<LayoutADatasetLoader>(service);
}

}  // namespace korvane::import
