#pragma once
// The database the fuzz programs run what they read against: a small graph in a
// fresh folder of its own (under TMPDIR), made once per process and removed at exit.
// Runs are bounded tightly (time, pending traversers, result bytes) so that no input
// keeps the fuzzer waiting.

#include <string>

#include "engine/query/tuning_environment.h"
#include "engine/storage/registry.h"

namespace korvane::fuzz {

struct FuzzDatabase {
  storage::Registry& registry;
  // The name of the database that holds the graph.
  std::string name;
  const query::MapEnvironment& tuning;
};

FuzzDatabase& fuzzDatabase();

}  // namespace korvane::fuzz
