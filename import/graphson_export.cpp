/*
 * Writes a graph as GraphSON, one JSON object per line, with all vertices before the edges.
 * writeGraphsonExport walks the store in one read transaction and hands each element to an
 * Exporter, which appends its line to the buffer of the ExportFile; the buffer goes to the file
 * whenever it reaches its threshold. Given a selection, only those vertices and the edges between
 * them are written. The caller creates the ExportFile beforehand and must close it afterwards,
 * because the export itself only flushes and the output is committed in close.
 */
#include "import/graphson_export.h"

#include <charconv>
#include <unordered_set>
#include <utility>

#include "base/json_text.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/posix.h"
#include "engine/storage/service.h"
#include "engine/storage/wal_file.h"
#include "import/json_writer.h"

namespace korvane::import {

namespace {
// A threshold for flushing and not a limit: a record is appended whole before the size is tested,
// so the buffer can grow past it.
constexpr std::size_t kBufferSize = 65536;
constexpr std::uint64_t kProgressEvery = 100000;

// Appends a typed id: 7 becomes {"@type":"g:Int64","@value":7}. A 64-bit number has at most 20
// digits, so the 24-byte buffer is always large enough and the error code needs no check.
void appendId(std::string& out, std::uint64_t id) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, id);
  out += R"({"@type":"g:Int64","@value":)";
  out.append(buffer, end);
  out.push_back('}');
}

// Formats single elements for both passes. One instance must serve the whole export, since it
// numbers the vertex properties across all vertices. The two vectors are members so that their
// storage is reused from one element to the next.
class Exporter {
 public:
  Exporter(storage::GraphStore& graph, ExportFile& out, storage::Transaction txn)
      : graph_(graph), out_(out), txn_(txn) {}

  Result<void> vertex(std::uint64_t id) {
    auto record = graph_.getVertex(txn_, id);
    if (!record) return fail(record.error());
    keys_.clear();
    {
      // The keys are collected first, and the block ends their iterator before the values are read
      // through the same transaction.
      auto keys = graph_.vertexPropertyKeys(txn_, id);
      if (!keys) return fail(keys.error());
      for (;;) {
        auto key = (*keys)->next();
        if (!key) return fail(key.error());
        if (!*key) break;
        keys_.push_back(std::move(**key));
      }
    }
    std::string& line = out_.buffer();
    line += R"({"@type":"g:Vertex","@value":{"id":)";
    appendId(line, id);
    line += R"(,"label":)";
    appendJsonString(line, record->label);
    line += R"(,"properties":{)";
    bool first = true;
    for (const std::string& key : keys_) {
      auto value = graph_.getVertexProperty(txn_, id, key);
      if (!value) return fail(value.error());
      if (!first) line.push_back(',');
      first = false;
      appendJsonString(line, key);
      // Each key maps to an array, as GraphSON lets a vertex property have several values. Here it
      // holds exactly one.
      line += R"(:[{"@type":"g:VertexProperty","@value":{"id":)";
      // Ids start at 1 and run on across vertices: if the first vertex has two properties they get
      // 1 and 2, and the next vertex begins at 3.
      appendId(line, ++vertexPropertyId_);
      line += R"(,"label":)";
      appendJsonString(line, key);
      line += R"(,"value":)";
      if (*value) {
        writeGraphsonValue(line, **value);
      } else {
        // A key without a value still needs one in the text, or the line would not be valid JSON.
        line += "null";
      }
      line += "}}]";
    }
    line += "}}}\n";
    return out_.maybeFlush();
  }

  // Writes one edge line. The weight can come from a stored property or from the edge record
  // itself, and it is written first and at most once.
  Result<void> edge(const storage::EdgeEntry& edge) {
    properties_.clear();
    {
      auto properties = graph_.edgeProperties(txn_, edge.edgeId);
      if (!properties) return fail(properties.error());
      for (;;) {
        auto property = (*properties)->next();
        if (!property) return fail(property.error());
        if (!*property) break;
        properties_.push_back(std::move(**property));
      }
    }
    std::string& line = out_.buffer();
    line += R"({"@type":"g:Edge","@value":{"id":)";
    appendId(line, edge.edgeId);
    line += R"(,"label":)";
    appendJsonString(line, edge.label);
    line += R"(,"outV":)";
    appendId(line, edge.outVertexId);
    line += R"(,"inV":)";
    appendId(line, edge.inVertexId);
    line += R"(,"properties":{)";
    bool first = true;
    // Points into properties_, which must not change until the line is finished.
    const storage::PropertyEntry* storedWeight = nullptr;
    for (const auto& property : properties_) {
      if (property.key == "weight") storedWeight = &property;
    }
    if (storedWeight != nullptr) {
      // A stored "weight" property takes precedence over the weight in the edge record.
      writeProperty(line, *storedWeight);
      first = false;
    } else if (edge.weight != 0 || edge.weight != edge.weight) {
      // Reached only without a stored weight. A record weight of 0 is left out, 2.5 is written,
      // and so is NaN, which compares unequal even to itself.
      line += R"("weight":{"@type":"g:Property","@value":{"key":"weight","value":)";
      writeTypedDouble(line, edge.weight);
      line += "}}";
      first = false;
    }
    for (const auto& property : properties_) {
      // Keeps the key "weight" from appearing twice in the object.
      if (&property == storedWeight || property.key == "weight") continue;
      if (!first) line.push_back(',');
      first = false;
      writeProperty(line, property);
    }
    line += "}}}\n";
    return out_.maybeFlush();
  }

 private:
  static void writeProperty(std::string& line, const storage::PropertyEntry& property) {
    appendJsonString(line, property.key);
    line += R"(:{"@type":"g:Property","@value":{"key":)";
    appendJsonString(line, property.key);
    line += R"(,"value":)";
    writeGraphsonValue(line, property.value);
    line += "}}";
  }

  storage::GraphStore& graph_;
  ExportFile& out_;
  storage::Transaction txn_;
  std::uint64_t vertexPropertyId_ = 0;
  std::vector<std::string> keys_;
  std::vector<storage::PropertyEntry> properties_;
};

}  // namespace

Result<ExportFile> ExportFile::create(const std::string& path) {
  auto file = OutputFile::create(path, ExistingOutput::kReplace);
  if (!file) return fail(file.error());
  ExportFile out(std::move(*file));
  // Below the threshold before a record is added, the buffer can take another 65536 bytes within
  // this reserve without reallocating.
  out.buffer_.reserve(kBufferSize * 2);
  return out;
}

Result<void> ExportFile::maybeFlush() {
  // At 65535 bytes the buffer is kept; at 65536 it is written out.
  if (buffer_.size() < kBufferSize) return {};
  return flush();
}

Result<void> ExportFile::flush() {
  KORVANE_TRY_VOID(file_.write(buffer_));
  // Reached only after a successful write, so a failed one leaves the buffered text in place.
  buffer_.clear();
  return {};
}

Result<void> ExportFile::close() {
  // Writes the remainder that never reached the threshold; committing first would leave it out of
  // the file.
  KORVANE_TRY_VOID(flush());
  return file_.commit();
}

// Runs the two passes and returns the counts. A null selection means the whole graph. The first
// error ends the export and may leave half a record in the buffer, so the output is complete only
// on success.
Result<ExportCounts> writeGraphsonExport(storage::Service& service, ExportFile& out,
                                         const std::vector<std::uint64_t>* selection,
                                         const std::string& outputPath) {
  // Both passes read through this one transaction, and the exporter uses its graph by reference,
  // so it stays open until the function returns.
  auto txn = service.beginReadAccess();
  if (!txn) return fail(txn.error());
  storage::GraphStore& graph = txn->graph();
  Exporter exporter(graph, out, txn->txn());
  ExportCounts counts;
  std::unordered_set<std::uint64_t> chosen;
  if (selection != nullptr) {
    // The set serves the edge test in pass 2. The vertices themselves are written in the order of
    // the selection.
    chosen.insert(selection->begin(), selection->end());
    log::info(log_scope::kGraphsonExporter, "pass 1/2: ", chosen.size(), " vertices → ",
              outputPath);
    for (std::uint64_t id : *selection) {
      KORVANE_TRY_VOID(exporter.vertex(id));
      if (++counts.vertices % kProgressEvery == 0) {
        log::info(log_scope::kGraphsonExporter, "  ", counts.vertices, " vertices exported");
      }
    }
  } else {
    log::info(log_scope::kGraphsonExporter, "pass 1/2: vertices → ", outputPath);
    auto vertices = graph.vertices(txn->txn(), nullptr);
    if (!vertices) return fail(vertices.error());
    for (;;) {
      auto id = (*vertices)->next();
      if (!id) return fail(id.error());
      if (!*id) break;
      KORVANE_TRY_VOID(exporter.vertex(**id));
      if (++counts.vertices % kProgressEvery == 0) {
        log::info(log_scope::kGraphsonExporter, "  ", counts.vertices, " vertices exported");
      }
    }
  }
  log::info(log_scope::kGraphsonExporter,
            selection ? "pass 2/2: induced edges → " : "pass 2/2: edges → ", outputPath);
  auto edges = graph.edges(txn->txn(), nullptr);
  if (!edges) return fail(edges.error());
  for (;;) {
    auto edge = (*edges)->next();
    if (!edge) return fail(edge.error());
    if (!*edge) break;
    // With vertices 1 and 2 selected, an edge from 1 to 2 is kept and one from 2 to 3 is passed
    // over. Without a selection the set is empty, so the null test has to come first.
    if (selection != nullptr &&
        (!chosen.contains((*edge)->outVertexId) || !chosen.contains((*edge)->inVertexId))) {
      continue;
    }
    KORVANE_TRY_VOID(exporter.edge(**edge));
    if (++counts.edges % kProgressEvery == 0) {
      log::info(log_scope::kGraphsonExporter, "  ", counts.edges, " edges exported");
    }
  }
  // Pushes out the last partial buffer, so a write error shows up here and not only in close.
  KORVANE_TRY_VOID(out.flush());
  return counts;
}

}  // namespace korvane::import
