#pragma once
// The storage layout that engine and end-to-end fixtures create their databases in:
// Layout B, or the older Layout A when KORVANE_TEST_LAYOUT is "legacy". ctest runs
// the engine's tests once more that way, so every Gremlin test also runs on Layout A.

#include <cstdlib>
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

}  // namespace korvane::testing
