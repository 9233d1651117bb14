#pragma once
// Loading an NDJSON graph dump (see ndjson_export.h) into a store.
//
// Each line is one record; blank lines (after trimming spaces, tabs, CR, LF, VT and
// FF) are skipped but counted. What a record may hold:
//
//   key          in   rule
//   "type"       V E  required: "V" or "E"
//   "id"         V    required: an integer of at least 1, not seen before in the file
//   "id"         E    optional: the edge's id in the dump (kept when ids are kept)
//   "label"      V E  required: a string
//   "out", "in"  E    required: ids of vertices imported earlier from the same file
//   "props"      V E  optional: an object of properties (values as in ndjson_value.h;
//                     a V record's "_id" member is not copied)
//   "weight"     E    optional number: the double property "weight", unless props has one
//   "timestamp"  E    optional integer: the long property "timestamp", likewise
//
// Ids: into an empty store of a layout whose ids can be chosen, vertices keep the
// dump's ids (and edges where theirs are free); otherwise every element gets a new id
// and edges follow their vertices. Properties holding a vertex or edge id of the dump
// are changed to the new id of that element once it has been imported; an id that
// names no element of the dump is kept as it was.
//
// A vertex whose props held "_id", or whose label contains ':', gets the property
// "_id" holding its new id as decimal text. Every vertex labelled "Root" gets
// "chunk_count": 1 plus the length of the chain of "CONTINUES" edges from it (a chain
// that loops back counts each vertex once).
//
// Records are written in batches of 2000 per write transaction. The first line that
// cannot be used logs "[warn] (admin): import line <n>: <reason>", rolls back the
// open batch (earlier batches stay) and fails with MalformedImportLine; a store
// failure rolls back the batch and is returned unchanged.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "engine/storage/graph_store.h"

namespace korvane::exchange {

// Where the importer's write transactions come from, so it stays in step with the
// database's other writers: the database's write access in a server. Callers that own
// the store alone pass none, and the importer begins its transactions on the store.
class NdjsonTransactions {
 public:
  virtual ~NdjsonTransactions() = default;
  // One write transaction at a time: begin, then commit or abort.
  virtual Result<storage::Transaction> begin() = 0;
  virtual Result<void> commit() = 0;
  virtual void abort() = 0;
};

inline constexpr std::size_t kNdjsonImportBatch = 2000;

struct NdjsonImportCounts {
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
};

// One line of a dump with its 1-based number in the input.
struct NdjsonLine {
  std::string_view text;  // without its line feed; valid until the next call
  std::size_t number = 0;
};

// Hands out a dump's lines in order, so a dump need not be held in memory whole.
class NdjsonLineSource {
 public:
  virtual ~NdjsonLineSource() = default;
  // The next line; none at the end of the input. An error ends the import with it.
  virtual Result<std::optional<NdjsonLine>> next() = 0;
};

// Imports the lines of `source` into `store`, as importNdjson does.
Result<NdjsonImportCounts> importNdjsonLines(storage::GraphStore& store, NdjsonLineSource& source,
                                             NdjsonTransactions* transactions = nullptr);

// Imports the dump text `lines` into `store`. Errors: MalformedImportLine, the store's
// errors, OutOfMemory. Logs "[info] (admin): import complete: <v> vertices, <e> edges
// imported" when done.
Result<NdjsonImportCounts> importNdjson(storage::GraphStore& store, std::string_view lines,
                                        NdjsonTransactions* transactions = nullptr);

}  // namespace korvane::exchange
