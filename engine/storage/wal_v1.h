#pragma once
// The older v1 log, read once to migrate it. It has no header and the same record
// framing as the current log ([u32 L][L body bytes], little-endian), with two record
// types: WRITE [1][u64 tx][u32 count][8 unread bytes][instructions] and COMMIT
// [2][u64 tx]. A transaction was written as one or more WRITE records before LMDB
// committed it and a COMMIT record after; a transaction without its COMMIT may be
// missing from LMDB.
//
// Instructions are graph operations: [op][fields], integers little-endian, texts
// [u32 length][bytes], values [tag][payload] with the PropertyValue tags.
//   1 addV(label)  2 addE(out, in, label)  3 setProperty(id, key, value)
//   4 setEdgeProperty(id, key, value)  5 deleteVertex(id)  6 relabelVertex(id, label)
//   7 deleteEdge(id)
//
// Replay: every transaction without a COMMIT record is written again through the
// store, all its instructions in one write transaction, so it takes effect whole or
// not at all. A transaction whose records cannot be read whole (a torn write, an
// unknown instruction) was never completely logged and is not replayed; nor is one
// the graph refuses (it is dropped with a warning). A storage failure (LMDB, memory,
// disk) fails the replay instead, so that the log is kept for the next open.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/property_value.h"
#include "engine/storage/wal.h"

namespace korvane::storage {

class GraphStore;

enum class V1Op : std::uint8_t {
  kAddVertex = 1,
  kAddEdge = 2,
  kSetProperty = 3,
  kSetEdgeProperty = 4,
  kDeleteVertex = 5,
  kRelabelVertex = 6,
  kDeleteEdge = 7,
};

struct V1Instruction {
  V1Op op = V1Op::kAddVertex;
  std::uint64_t id = 0;    // vertex or edge id; the out-vertex of addE
  std::uint64_t inId = 0;  // addE only
  std::string text;        // label, or property key
  PropertyValue value;     // setProperty and setEdgeProperty
};

// Decodes exactly `count` instructions; InvalidWalOpcode, InvalidWalValueTag, or
// UnexpectedEndOfStream for a field that runs past the bytes.
Result<std::vector<V1Instruction>> decodeV1Instructions(std::string_view bytes,
                                                        std::uint32_t count);

// One encoded instruction (for tests and tools).
std::string encodeV1Instruction(const V1Instruction& instruction);

struct V1ReplayReport {
  std::uint64_t replayed = 0;
  std::uint64_t dropped = 0;
};

// Replays the v1 records of `log` (the whole file) into `graph`.
Result<V1ReplayReport> replayV1Log(std::string_view log, GraphStore& graph);

// The log open's v1 hook for a store: reads the log by its path and replays it.
Wal::V1Replay v1ReplayFor(GraphStore& graph);

}  // namespace korvane::storage
