#pragma once
// The storage layout that engine and end-to-end fixtures create their databases in:
// Layout B, or the older Layout A when KORVANE_TEST_LAYOUT is "legacy". ctest runs
// the engine's tests once more that way, so every Gremlin test also runs on Layout A.
// Likewise KORVANE_TEST_PLANNER_MODE gives the engine mode the script fixtures start
// in ("old": the interpreter answers everything), so every step table also runs on
// the interpreter alone.

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "engine/storage/storage_types.h"

namespace korvane::testing {

inline storage::StorageLayout testLayout() {
  const char* chosen = std::getenv("KORVANE_TEST_LAYOUT");
  if (chosen != nullptr && std::string_view(chosen) == "legacy") {
    return storage::StorageLayout::kLayoutA;
  }
  return storage::StorageLayout::kLayoutB;
}

// The KORVANEDB_PLANNER_MODE the script fixtures start with; none: the default.
inline std::optional<std::string> testPlannerMode() {
  const char* chosen = std::getenv("KORVANE_TEST_PLANNER_MODE");
  if (chosen == nullptr) return std::nullopt;
  return std::string(chosen);
}

}  // namespace korvane::testing
