#pragma once
// Tests that run once per storage layout: the layouts, their printed names and the
// test-name suffixes ("LayoutA", "LayoutB").

#include <gtest/gtest.h>

#include <ostream>

#include "engine/storage/storage_types.h"

namespace korvane::storage {

inline void PrintTo(StorageLayout layout, std::ostream* out) {
  *out << (layout == StorageLayout::kLayoutA ? "Layout A" : "Layout B");
}

namespace testing {

inline auto bothLayouts() {
  return ::testing::Values(StorageLayout::kLayoutA, StorageLayout::kLayoutB);
}

inline std::string layoutName(const ::testing::TestParamInfo<StorageLayout>& info) {
  return info.param == StorageLayout::kLayoutA ? "LayoutA" : "LayoutB";
}

}  // namespace testing
}  // namespace korvane::storage
