#pragma once
// A Layout A store opened on a fresh temporary folder, for the store's own tests, with
// helpers to write and read in transactions and to attach the database's log.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/wal.h"
#include "support/temp_dir.h"

namespace korvane::storage::testing {

class LayoutAFixture : public ::testing::Test {
 protected:
  void SetUp() override { openStore(); }
  void TearDown() override {
    if (store) store->attachWal(nullptr);
  }

  std::string folder() const { return (dir / "db").string(); }

  // Opens the store on `folder()` with a 64 MiB map, creating it the first time.
  void openStore() {
    if (store) store->attachWal(nullptr);
    store.reset();
    OpenOptions options;
    options.folder = folder();
    options.mapSize = 64ull << 20;
    auto opened = layout_a::LayoutAStore::open(options);
    ASSERT_TRUE(opened) << errorName(opened.error());
    store = std::move(*opened);
  }

  void attachLog() {
    auto opened = openWalForStore(*store, store->path());
    ASSERT_TRUE(opened) << errorName(opened.error());
    wal = std::move(*opened);
    store->attachWal(wal.get());
  }

  std::string logBytes() const {
    std::ifstream in(dir / "db" / "wal.log", std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // Runs `body(txn)` in one write transaction and commits it; the body's Result error
  // (if any) is returned after an abort.
  template <class Body>
  Result<void> write(Body body) {
    auto txn = store->beginWrite();
    if (!txn) return fail(txn.error());
    Result<void> done = body(*txn);
    if (!done) {
      store->abort(*txn);
      return done;
    }
    return store->commit(*txn);
  }

  // A vertex of `label`, with `key` set to `value` when there is one.
  std::uint64_t vertexWith(std::string_view key, std::optional<PropertyValue> value,
                           std::string_view label = "thing") {
    std::uint64_t id = 0;
    EXPECT_TRUE(write([&](Transaction txn) -> Result<void> {
      auto made = store->addVertex(txn, label);
      if (!made) return fail(made.error());
      id = *made;
      if (value) KORVANE_TRY_VOID(store->setProperty(txn, id, key, *value));
      return {};
    }));
    return id;
  }

  // The value of `key`, read in a transaction of its own.
  std::optional<std::string> raw(layout_a::Table table, std::string_view key) {
    auto txn = store->beginRead();
    EXPECT_TRUE(txn);
    auto value = store->get(*txn, table, key);
    EXPECT_TRUE(value);
    std::optional<std::string> out;
    if (value && *value) out = std::string(**value);
    store->abort(*txn);
    return out;
  }

  // Every row of a table, read through the store.
  std::map<std::string, std::string> rows(layout_a::Table table) {
    std::map<std::string, std::string> out;
    auto txn = store->beginRead();
    EXPECT_TRUE(txn);
    if (!txn) return out;
    {
      auto cursor = layout_a::Cursor::open(*txn, store->dbi(table), Error::LmdbCursorOpenFailed);
      EXPECT_TRUE(cursor);
      for (auto row = cursor->first(); row && *row; row = cursor->next()) {
        out.emplace(std::string((*row)->key), std::string((*row)->value));
      }
    }
    store->abort(*txn);
    return out;
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<Wal> wal;
  std::unique_ptr<layout_a::LayoutAStore> store;
};

// Every item of an iterator; a failed step fails the test.
template <class T>
std::vector<T> drain(Result<StoreIteratorPtr<T>> iterator) {
  std::vector<T> items;
  EXPECT_TRUE(iterator) << errorName(iterator.error());
  if (!iterator) return items;
  for (;;) {
    auto item = (*iterator)->next();
    EXPECT_TRUE(item) << errorName(item.error());
    if (!item || !*item) break;
    items.push_back(std::move(**item));
  }
  return items;
}

}  // namespace korvane::storage::testing
