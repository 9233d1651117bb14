/*
 * Turns a stored graph into text, one complete JSON line per element, and pushes each line to a
 * file descriptor before building the next. exportNdjson drives it: it walks the store's vertex
 * cursor and then its edge cursor within one transaction, builds each element's record and hands
 * it to writeAll. Vertices go first because the importer accepts an edge only after both its end
 * vertices. The first failure, of the store or the descriptor, ends the export.
 */
#include "exchange/ndjson_export.h"

#include <unistd.h>

#include <cerrno>
#include <new>

#include "base/json_text.h"
#include "exchange/ndjson_value.h"

namespace korvane::exchange {

namespace {

using storage::PropertyEntry;
using storage::PropertyValue;

// Loops because write may take only part of the bytes: after 100 of 250 the view shrinks to the
// remaining 150 and the next call goes on from there. An empty view succeeds without a call.
Result<void> writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A return of 0 sets no errno, so it is switched on as 0 and becomes WriteFailed instead of
      // being judged by a value left from an earlier call.
      switch (n < 0 ? errno : 0) {
        case ENOSPC:
        case EDQUOT: return fail(Error::NoSpaceLeft);
        case EIO: return fail(Error::InputOutput);
        default: return fail(Error::WriteFailed);
      }
    }
  }
  return {};
}

// The caller owns `first` and starts it at true for each props object; it is cleared here, so a
// comma precedes each member but the first.
void appendMember(std::string& line, bool& first, std::string_view key,
                  const PropertyValue& value) {
  if (!first) line += ',';
  first = false;
  appendJsonString(line, key);
  line += ':';
  appendNdjsonValue(line, value);
}

}  // namespace

Result<std::string> vertexRecord(storage::GraphStore& graph, storage::Transaction txn,
                                 std::uint64_t vertexId) {
  auto vertex = graph.getVertex(txn, vertexId);
  if (!vertex) return fail(vertex.error());
  std::string line = "{\"type\":\"V\",\"id\":";
  line += std::to_string(vertexId);
  line += ",\"label\":";
  appendJsonString(line, vertex->label);
  line += ",\"props\":{";
  auto keys = graph.vertexPropertyKeys(txn, vertexId);
  if (!keys) return fail(keys.error());
  bool first = true;
  for (;;) {
    auto key = (*keys)->next();
    if (!key) return fail(key.error());
    if (!*key) break;
    auto value = graph.getVertexProperty(txn, vertexId, **key);
    if (!value) return fail(value.error());
    // A key the listing names but whose lookup finds no value is written as null, so the member
    // stays in the record.
    appendMember(line, first, **key, value->value_or(PropertyValue::ofNull()));
  }
  line += "}}\n";
  return line;
}

Result<std::string> edgeRecord(storage::GraphStore& graph, storage::Transaction txn,
                               const storage::EdgeEntry& edge) {
  std::string line = "{\"type\":\"E\",\"id\":";
  line += std::to_string(edge.edgeId);
  line += ",\"out\":";
  line += std::to_string(edge.outVertexId);
  line += ",\"in\":";
  line += std::to_string(edge.inVertexId);
  line += ",\"label\":";
  appendJsonString(line, edge.label);
  line += ",\"props\":{";

  // Gathered before any is written, since whether weight and timestamp must be added in front
  // depends on the full list of stored keys.
  std::vector<PropertyEntry> stored;
  auto properties = graph.edgeProperties(txn, edge.edgeId);
  if (!properties) return fail(properties.error());
  for (;;) {
    auto entry = (*properties)->next();
    if (!entry) return fail(entry.error());
    if (!*entry) break;
    // The store keeps one id kind per element: an id an edge holds is an edge id, as
    // reading the single property says, whatever kind the listing reports.
    if ((*entry)->value.kind() == storage::PropertyKind::kVertexId) {
      (*entry)->value = PropertyValue::ofEdgeId((*entry)->value.asId());
    }
    stored.push_back(std::move(**entry));
  }
  bool first = true;
  // Layout A keeps weight and timestamp in the edge record itself, not as properties.
  if (graph.layout() == storage::StorageLayout::kLayoutA) {
    auto has = [&](std::string_view key) {
      for (const auto& entry : stored) {
        if (entry.key == key) return true;
      }
      return false;
    };
    if (!has("weight")) appendMember(line, first, "weight", PropertyValue::ofDouble(edge.weight));
    if (!has("timestamp")) {
      appendMember(line, first, "timestamp", PropertyValue::ofLong(edge.timeField));
    }
  }
  for (const auto& entry : stored) appendMember(line, first, entry.key, entry.value);
  line += "}}\n";
  return line;
}

Result<NdjsonExportCounts> exportNdjson(storage::GraphStore& graph, storage::Transaction txn,
                                        int fd) {
  try {
    NdjsonExportCounts counts;
    auto vertices = graph.vertices(txn, nullptr);
    if (!vertices) return fail(vertices.error());
    for (;;) {
      auto id = (*vertices)->next();
      if (!id) return fail(id.error());
      if (!*id) break;
      auto line = vertexRecord(graph, txn, **id);
      if (!line) return fail(line.error());
      KORVANE_TRY_VOID(writeAll(fd, *line));
      // Counted only once the whole line is written.
      ++counts.vertices;
    }
    auto edges = graph.edges(txn, nullptr);
    if (!edges) return fail(edges.error());
    for (;;) {
      auto edge = (*edges)->next();
      if (!edge) return fail(edge.error());
      if (!*edge) break;
      auto line = edgeRecord(graph, txn, **edge);
      if (!line) return fail(line.error());
      KORVANE_TRY_VOID(writeAll(fd, *line));
      ++counts.edges;
    }
    return counts;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::exchange
