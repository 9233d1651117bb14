#pragma once
// Walks straight through the GraphStore interface: the floor the executor's
// benchmarks are measured against.

#include <cstdint>
#include <string_view>

#include "bench_support.h"
#include "engine/storage/graph_store.h"

namespace korvane::bench {

struct LabelScanCount {
  std::int64_t rows = 0;   // vertices of the label
  std::int64_t above = 0;  // of those, an integral `key` above the threshold
};

// Every vertex of `label` through the label scan, its `key` read with a property
// reader.
inline LabelScanCount scanLabelCountingAbove(storage::GraphStore& graph, storage::Transaction txn,
                                             std::string_view label, std::string_view key,
                                             std::int64_t threshold) {
  auto check = [](bool ok, const char* what) { checkOrExit("store walk", ok, what); };
  auto scan = graph.verticesByLabel(txn, label, nullptr);
  check(scan.has_value(), "verticesByLabel");
  auto reader = graph.vertexPropertyReader(txn, key);
  check(reader.has_value(), "vertexPropertyReader");
  LabelScanCount count;
  for (;;) {
    auto id = (*scan)->next();
    check(id.has_value(), "scan next");
    if (!*id) break;
    auto value = (*reader)->read(**id);
    check(value.has_value(), "read property");
    if (*value && (*value)->isIntegral() && (*value)->asInt() > threshold) ++count.above;
    ++count.rows;
  }
  return count;
}

}  // namespace korvane::bench
