#pragma once
// Writing a database as the NDJSON graph dump: one JSON object per line, every
// vertex first (in the order the store lists them), then every edge:
//
//   {"type":"V","id":1,"label":"person","props":{"age":31}}
//   {"type":"E","id":7,"out":1,"in":2,"label":"knows","props":{"since":2020}}
//
// Records have no spaces and their keys in exactly this order; properties come in the
// order the store lists them, values as ndjson_value.h writes them. Edges of a Layout
// A store also carry the edge's weight and timestamp as the properties "weight" and
// "timestamp" (first, unless stored properties of those names exist).
//
// Used by the server's export_file command and by the offline administration tool;
// it needs the storage engine and nothing of the server.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "engine/storage/graph_store.h"

namespace korvane::exchange {

struct NdjsonExportCounts {
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
};

// Writes the dump of what `txn` sees to the file descriptor `fd`, each line as soon as
// it is complete. Errors: the store's, and those of writing (WriteFailed, NoSpaceLeft,
// InputOutput); the lines already written stay written.
Result<NdjsonExportCounts> exportNdjson(storage::GraphStore& graph, storage::Transaction txn,
                                        int fd);

// One record's line (with its line feed), as exportNdjson writes it.
Result<std::string> vertexRecord(storage::GraphStore& graph, storage::Transaction txn,
                                 std::uint64_t vertexId);
Result<std::string> edgeRecord(storage::GraphStore& graph, storage::Transaction txn,
                               const storage::EdgeEntry& edge);

}  // namespace korvane::exchange
