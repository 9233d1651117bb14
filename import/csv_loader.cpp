/*
 * Loads delimited files into the graph, vertex files first and edge files after them. Each file
 * gets its own CsvFileLoad, with its own counts and transaction cycle, while one EndpointResolver
 * is shared by the whole call, so that edges find the vertices loaded just before. A row is read,
 * split and handed to loadVertex or loadEdge, which either writes it, refuses it with a count, or
 * returns an error that ends the load. Refused rows do not stop a file.
 */
#include "import/csv_loader.h"

#include <map>
#include <memory>

#include "base/clock.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/service.h"
#include "import/batch_cycle.h"
#include "import/csv_fields.h"
#include "import/id_map.h"
#include "import/progress.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

// The ids of one loadCsvFiles call, and those of the database, read once when an edge
// end is not among this call's vertices.
class EndpointResolver {
 public:
  explicit EndpointResolver(storage::GraphStore& graph) : graph_(graph) {}

  LabelledIdMap& loaded() { return loaded_; }

  // The vertex of an edge end; none when no vertex has that id.
  Result<std::optional<std::uint64_t>> resolve(storage::Transaction txn, const EndpointRef& ref,
                                               std::uint64_t externalId) {
    // Only a miss goes on to the database: a hit, or an error such as an ambiguous id, is returned
    // as it is. Vertices of this call therefore win over stored ones with the same label and id.
    auto found = loaded_.find(ref.label, externalId);
    if (!found || *found) return found;
    auto stored = stored_.find(ref.idProperty);
    if (stored == stored_.end()) {
      // The index is built at the first miss for this property and kept for the rest of the call,
      // so later misses cost a lookup only. It is not refreshed, which relies on edge files adding
      // no vertices.
      auto built = StoredIdIndex::build(graph_, txn, ref.idProperty);
      if (!built) return fail(built.error());
      stored = stored_.emplace(ref.idProperty, std::move(*built)).first;
    }
    return stored->second.find(ref.label, externalId);
  }

 private:
  storage::GraphStore& graph_;
  LabelledIdMap loaded_;
  std::map<std::string, StoredIdIndex, std::less<>> stored_;
};

// Loads one file and is used for one run: the counts and the cycle start fresh with the object. It
// keeps references to the loader, the file and the resolver, which must outlive it.
class CsvFileLoad {
 public:
  CsvFileLoad(const Loader& loader, const CsvFileLayout& file, EndpointResolver& ids)
      : loader_(loader),
        file_(file),
        schema_(file.schema),
        graph_(loader.service->graph()),
        ids_(ids),
        cycle_(loader, ReaderKind::kCsv, counts_) {}

  Result<LoadResult> run(LineReader& reader) {
    const std::int64_t start = monotonicNanos();
    if (loader_.meter) loader_.meter->begin(file_.path, reader.fileSize());
    if (schema_.hasHeader) {
      auto header = reader.next();
      if (!header) return fail(header.error());
      // An empty file is no error: it gives zero counts and returns before the cycle is touched,
      // so nothing is committed for it.
      if (header->event == LineReader::Event::kEnd) {
        log::debug(log_scope::kLoader,
                   "csv loadReader: has_header=true but file is empty (no header line)");
        return counts_;
      }
      // An overlong header ends the load, whereas an overlong data line below is only refused.
      if (header->event == LineReader::Event::kTooLong) return fail(Error::StreamTooLong);
      log::debug(log_scope::kLoader, "csv loadReader: skipped header (", header->line.size(),
                 " bytes), starting data rows");
    } else {
      log::debug(log_scope::kLoader, "csv loadReader: has_header=false, reading from first line");
    }
    if (!schema_.isEdge) vertexIds_ = &ids_.loaded().forLabel(schema_.label);

    for (;;) {
      auto next = reader.next();
      if (!next) {
        log::error(log_scope::kLoader, "read error: ", errorName(next.error()));
        cycle_.abort();
        return fail(next.error());
      }
      if (next->event == LineReader::Event::kEnd) break;
      // The row number is for the debug lines and leaves out blank lines: after 5 written and 2
      // refused rows the next is row 8. Refusals are reported with the reader's own line number
      // instead.
      const std::uint64_t row = counts_.errors + counts_.totalRecords + 1;
      if (next->event == LineReader::Event::kTooLong) {
        log::debug(log_scope::kLoader, "csv loadReader: StreamTooLong on row ", row);
        counts_.reject(file_.path, next->number, Error::StreamTooLong);
        continue;
      }
      std::string_view line = trimCarriageReturn(next->line);
      // Blank lines count neither as records nor as refusals; the carriage return is trimmed first
      // so that a blank line ending in CR LF is caught too. A line that passes splits into at
      // least one field, which the debug line below relies on.
      if (line.empty()) continue;
      splitCsvLine(line, schema_.delimiter, fields_);
      log::debug(log_scope::kLoader, "csv loadReader: row ", row, ", ", fields_.size(),
                 " fields, first='", fields_[0], "'");
      auto written = schema_.isEdge ? loadEdge(next->number) : loadVertex(next->number);
      // An error drops the open batch, while earlier batches stay committed. A refused row skips
      // recordWritten, so it does not move the batch boundary: with batches of 1000, a commit
      // comes after 1000 written rows, however many were refused between them.
      if (!written) {
        cycle_.abort();
        return fail(written.error());
      }
      if (*written) KORVANE_TRY_VOID(cycle_.recordWritten());
      if (loader_.meter) loader_.meter->update(counts_.totalRecords, reader.bytesConsumed());
    }
    log::debug(log_scope::kLoader, "csv loadReader: EOF after ", counts_.totalRecords, " records, ",
               counts_.errors, " errors");
    // Commits the rows since the last batch boundary.
    KORVANE_TRY_VOID(cycle_.finish());
    counts_.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
    logLoadDone(log_scope::kLoader, "done", counts_);
    return counts_;
  }

 private:
  // Whether the row was written (false: refused and counted); an error ends the load.
  Result<bool> loadVertex(std::uint64_t lineNumber) {
    // The id is checked before a transaction is asked for, so a refused row leaves no vertex
    // behind. A schema without an id column refuses nothing here, but its vertices get no id
    // property from it and do not enter the id map.
    std::optional<std::uint64_t> externalId;
    if (schema_.idColumn) {
      if (*schema_.idColumn < fields_.size())
        externalId = readExternalId(fields_[*schema_.idColumn]);
      if (!externalId) {
        counts_.reject(file_.path, lineNumber, Error::UnreadableExternalId);
        return false;
      }
    }
    auto txn = cycle_.transaction();
    if (!txn) return fail(txn.error());
    auto vertexId = graph_.addVertex(*txn, schema_.label);
    if (!vertexId) return fail(vertexId.error());
    // The id is kept twice: as a property, by which a later run can find the vertex, and in this
    // call's map for the edge files that follow.
    if (externalId) {
      KORVANE_TRY_VOID(
          graph_.setProperty(*txn, *vertexId, schema_.idProperty, externalIdValue(*externalId)));
      (*vertexIds_)[*externalId] = *vertexId;
    }
    for (const auto& [column, name] : schema_.propertyColumns) {
      // A short row or an empty field leaves the property unset instead of storing an empty text.
      // The others are typed by their look: "007" becomes the integer 7, "4.5" a float.
      if (column >= fields_.size() || fields_[column].empty()) continue;
      KORVANE_TRY_VOID(graph_.setProperty(*txn, *vertexId, name, typeCsvValue(fields_[column])));
    }
    return true;
  }

  Result<bool> loadEdge(std::uint64_t lineNumber) {
    // A column missing from the schema would fail every row alike, so it ends the load instead of
    // being counted row by row.
    if (!schema_.sourceColumn) return fail(Error::MissingSourceCol);
    if (!schema_.targetColumn) return fail(Error::MissingTargetCol);
    // A row whose end is empty or unreadable is refused and counted, as a vertex row
    // is; the load goes on.
    std::optional<std::uint64_t> source;
    if (*schema_.sourceColumn < fields_.size())
      source = readExternalId(fields_[*schema_.sourceColumn]);
    // The source is tested first, so a row that lacks both ends is counted once, as
    // MissingSourceId.
    if (!source) {
      counts_.reject(file_.path, lineNumber, Error::MissingSourceId);
      return false;
    }
    std::optional<std::uint64_t> target;
    if (*schema_.targetColumn < fields_.size())
      target = readExternalId(fields_[*schema_.targetColumn]);
    if (!target) {
      counts_.reject(file_.path, lineNumber, Error::MissingTargetId);
      return false;
    }

    auto txn = cycle_.transaction();
    if (!txn) return fail(txn.error());
    std::uint64_t ends[2];
    const EndpointRef* refs[2] = {&schema_.source, &schema_.target};
    const std::uint64_t externalIds[2] = {*source, *target};
    // Both ends are resolved before the edge is added, so a refusal here writes nothing. An
    // unknown or ambiguous id costs only this row; any other error ends the load.
    for (int i = 0; i < 2; ++i) {
      auto found = ids_.resolve(*txn, *refs[i], externalIds[i]);
      if (!found) {
        if (found.error() != Error::EdgeEndpointAmbiguous) return fail(found.error());
        counts_.reject(file_.path, lineNumber, found.error());
        return false;
      }
      if (!*found) {
        counts_.reject(file_.path, lineNumber, Error::EndpointNotFound);
        return false;
      }
      ends[i] = **found;
    }
    // The list is a member reused from row to row and must be emptied, or the edge would also get
    // the previous row's properties.
    properties_.clear();
    for (const auto& [column, name] : schema_.propertyColumns) {
      if (column >= fields_.size() || fields_[column].empty()) continue;
      properties_.push_back({name, typeCsvValue(fields_[column])});
    }
    if (schema_.weightColumn && *schema_.weightColumn < fields_.size() &&
        !fields_[*schema_.weightColumn].empty()) {
      // The weight is stored under this fixed name whatever the column's header says, and typed
      // like other fields: "2" is an integer, "2.5" a float.
      properties_.push_back({"weight", typeCsvValue(fields_[*schema_.weightColumn])});
    }
    auto edgeId = graph_.addEdge(*txn, ends[0], ends[1], schema_.label, properties_);
    if (!edgeId) return fail(edgeId.error());
    return true;
  }

  const Loader& loader_;
  const CsvFileLayout& file_;
  const CsvSchema& schema_;
  storage::GraphStore& graph_;
  EndpointResolver& ids_;
  LoadResult counts_;
  // Holds a reference to `counts_` and must stay declared after it, so that the counts are
  // constructed first.
  BatchCycle cycle_;
  CsvFields fields_;
  std::vector<storage::PropertyEntry> properties_;
  // Set by run() for vertex files only; loadVertex relies on it.
  LabelledIdMap::Ids* vertexIds_ = nullptr;
};

Result<LoadResult> loadFile(const Loader& loader, const CsvFileLayout& file,
                            EndpointResolver& ids) {
  log::info(log_scope::kLoader, "Loading file: ", file.path);
  auto reader = LineReader::open(file.path, loader.bufferSize, loader.openInput);
  if (!reader) {
    log::error(log_scope::kLoader, "csv loadFile: failed to open '", file.path,
               "': ", errorName(reader.error()));
    return fail(reader.error());
  }
  log::debug(log_scope::kLoader, "csv loadFile: opened '", file.path, "' OK");
  CsvFileLoad load(loader, file, ids);
  return load.run(*reader);
}

}  // namespace

Result<LoadResult> loadCsvFiles(const Loader& loader, const std::vector<CsvFileLayout>& vertexFiles,
                                const std::vector<CsvFileLayout>& edgeFiles) {
  const std::int64_t start = monotonicNanos();
  EndpointResolver ids(loader.service->graph());
  LoadResult total;
  // This order matters: an edge file read first would miss the vertices of this call. The first
  // file that fails ends the call, and the files after it are not opened.
  for (const CsvFileLayout& file : vertexFiles) {
    log::info(log_scope::kLoader, "loading vertices: ", file.path, " (", file.schema.label, ")");
    auto result = loadFile(loader, file, ids);
    if (!result) return fail(result.error());
    total.add(*result);
  }
  for (const CsvFileLayout& file : edgeFiles) {
    log::info(log_scope::kLoader, "loading edges: ", file.path, " (", file.schema.label, ")");
    auto result = loadFile(loader, file, ids);
    if (!result) return fail(result.error());
    total.add(*result);
  }
  // Replaces the sum of the files' times with that of the whole call, opening the files included.
  total.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
  return total;
}

}  // namespace korvane::import
