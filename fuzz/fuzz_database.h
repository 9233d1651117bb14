#pragma once
// The database the fuzz programs run what they read against: a small graph in a
// fresh folder of its own (under TMPDIR), made once per process and removed at exit.
// Runs are bounded tightly (time, pending traversers, result bytes) so that no input
// keeps the fuzzer waiting.

#include <string>
#include <string_view>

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

// A new folder of this process under TMPDIR, made on first use and removed with
// everything in it at exit.
const std::string& scratchFolder();

// Stops a fuzz program that met an environment it cannot work in (no folder, no
// database): that is no finding about the input.
[[noreturn]] void giveUp(std::string_view what);

}  // namespace korvane::fuzz
