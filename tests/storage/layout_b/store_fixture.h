#pragma once
// A Layout B store opened on a fresh temporary folder, for the store's own tests.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/storage/layout_b/layout_b_store.h"
#include "support/temp_dir.h"

namespace korvane::storage::testing {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override { openStore(); }
  void TearDown() override {
    if (store) store->attachWal(nullptr);
  }

  // The store's folder, inside the temporary folder.
  std::string folder() const { return (dir / "db").string(); }

  // Opens the store on `folder()` with a 64 MiB map, creating it the first time.
  void openStore() {
    OpenOptions options;
    options.folder = folder();
    options.mapSize = 64ull << 20;
    auto opened = layout_b::LayoutBStore::open(options);
    ASSERT_TRUE(opened) << errorName(opened.error());
    store = std::move(*opened);
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<layout_b::LayoutBStore> store;
};

}  // namespace korvane::storage::testing
