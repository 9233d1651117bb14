#pragma once
// The benchmarks' social graph: "person" vertices with an integer "age" (and, when
// asked, a "name" "p<n>"), each with a number of "knows" out-edges to random persons.
// Written in one write transaction; failures end the program.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "engine/storage/graph_store.h"

namespace korvane::bench {

struct SocialGraphShape {
  std::uint64_t persons = 100000;
  int knowsPerPerson = 14;
  int ageBase = 18;
  int ageSpan = 62;
  bool names = false;
};

// The person ids in the order they were made; `random` is left where the graph
// stopped drawing, so callers draw their samples from the same sequence.
inline std::vector<std::uint64_t> fillSocialGraph(storage::GraphStore& store,
                                                  const SocialGraphShape& shape,
                                                  std::mt19937_64& random) {
  auto check = [](bool ok, const char* what) { checkOrExit("social graph", ok, what); };
  std::vector<std::uint64_t> ids;
  ids.reserve(shape.persons);
  auto begun = store.beginWrite();
  check(begun.has_value(), "beginWrite");
  storage::Transaction txn = *begun;
  for (std::uint64_t i = 0; i < shape.persons; ++i) {
    auto id = store.addVertex(txn, "person");
    check(id.has_value(), "addVertex");
    auto age = storage::PropertyValue::ofInteger(
        shape.ageBase + static_cast<std::int64_t>(random() % shape.ageSpan));
    check(store.setProperty(txn, *id, "age", age).has_value(), "setProperty age");
    if (shape.names) {
      auto name = storage::PropertyValue::ofString("p" + std::to_string(i));
      check(store.setProperty(txn, *id, "name", name).has_value(), "setProperty name");
    }
    ids.push_back(*id);
  }
  for (std::uint64_t i = 0; i < shape.persons; ++i) {
    for (int e = 0; e < shape.knowsPerPerson; ++e) {
      check(store.addEdge(txn, ids[i], ids[random() % shape.persons], "knows", {}).has_value(),
            "addEdge");
    }
  }
  check(store.commit(txn).has_value(), "commit");
  return ids;
}

}  // namespace korvane::bench
