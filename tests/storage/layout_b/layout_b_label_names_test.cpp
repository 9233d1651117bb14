// Label names kept in memory: getVertex reads the vertex row only, and a name seen
// only inside a write transaction that was rolled back is never kept.

#include "engine/storage/layout_b/layout_b_label_names.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "engine/storage/layout_b/layout_b_store.h"
#include "store_fixture.h"

namespace korvane::storage::layout_b {
namespace {

using LabelNamesStoreTest = storage::testing::StoreFixture;

TEST_F(LabelNamesStoreTest, ANameFromARolledBackWriteIsNotKept) {
  // Label id 1 is handed to "ghost" and read back inside the write, then rolled back.
  auto txn = store->beginWrite().value();
  const std::uint64_t ghost = store->addVertex(txn, "ghost").value();
  EXPECT_EQ(store->getVertex(txn, ghost).value().label, "ghost");
  store->abort(txn);

  // The same id now names another label.
  txn = store->beginWrite().value();
  const std::uint64_t real = store->addVertex(txn, "real").value();
  EXPECT_EQ(labelIdOf(real), labelIdOf(ghost));
  ASSERT_TRUE(store->commit(txn));

  for (int read = 0; read < 2; ++read) {
    txn = store->beginRead().value();
    EXPECT_EQ(store->getVertex(txn, real).value().label, "real");
    EXPECT_EQ(store->getVertexLabel(txn, real).value(), "real");
    store->abort(txn);
  }
  // A write transaction reads the kept name too.
  txn = store->beginWrite().value();
  EXPECT_EQ(store->getVertex(txn, real).value().label, "real");
  store->abort(txn);
}

TEST_F(LabelNamesStoreTest, AMissingVertexIsNotFoundEvenWithItsLabelKnown) {
  auto txn = store->beginWrite().value();
  const std::uint64_t id = store->addVertex(txn, "person").value();
  ASSERT_TRUE(store->commit(txn));
  txn = store->beginRead().value();
  EXPECT_EQ(store->getVertex(txn, id).value().label, "person");
  EXPECT_EQ(store->getVertex(txn, id + 1).error(), Error::NotFound);
  EXPECT_EQ(store->getVertexLabel(txn, id + 1).value(), std::nullopt);
  store->abort(txn);
}

TEST(LabelNamesTest, TheFirstNameKeptWinsAcrossThreads) {
  LabelNames names;
  EXPECT_EQ(names.find(7), nullptr);
  std::vector<std::thread> threads;
  std::vector<const std::string*> kept(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint16_t id = 0; id < 2000; ++id) names.remember(id, "n" + std::to_string(id));
      kept[t] = names.remember(32767, "last");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(std::set<const std::string*>(kept.begin(), kept.end()).size(), 1u);
  EXPECT_EQ(*names.find(1999), "n1999");
  EXPECT_EQ(*names.find(32767), "last");
  EXPECT_EQ(*names.remember(5, "other"), "n5");
  names.clear();
  EXPECT_EQ(names.find(5), nullptr);
}

}  // namespace
}  // namespace korvane::storage::layout_b
