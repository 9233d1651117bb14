// Layout B scans resumed from their bookmark: a scan stopped after any row and
// resumed (in the same transaction or a later one) yields exactly the rows after it,
// each once, without walking from the first key again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/storage/layout_b/layout_b_store.h"
#include "store_fixture.h"

namespace korvane::storage::layout_b {
namespace {

using Ids = std::vector<std::uint64_t>;

// Opens one scan on `txn`, resuming from `bookmark` (nullptr: no bookmark), and
// reports each row's id.
using OpenScan =
    std::function<Result<StoreIteratorPtr<std::uint64_t>>(Transaction txn, ScanBookmark* bookmark)>;

template <class T>
OpenScan idsOf(std::function<Result<StoreIteratorPtr<T>>(Transaction, ScanBookmark*)> open,
               std::function<std::uint64_t(const T&)> idOf) {
  // Wraps an iterator of T into one of ids.
  class Ids final : public StoreIterator<std::uint64_t> {
   public:
    Ids(StoreIteratorPtr<T> inner, std::function<std::uint64_t(const T&)> idOf)
        : inner_(std::move(inner)), idOf_(std::move(idOf)) {}
    Result<std::optional<std::uint64_t>> next() override {
      auto item = inner_->next();
      if (!item) return fail(item.error());
      if (!*item) return std::optional<std::uint64_t>();
      return std::optional<std::uint64_t>(idOf_(**item));
    }

   private:
    StoreIteratorPtr<T> inner_;
    std::function<std::uint64_t(const T&)> idOf_;
  };
  return [open, idOf](Transaction txn,
                      ScanBookmark* bookmark) -> Result<StoreIteratorPtr<std::uint64_t>> {
    auto inner = open(txn, bookmark);
    if (!inner) return fail(inner.error());
    return StoreIteratorPtr<std::uint64_t>(std::make_unique<Ids>(std::move(*inner), idOf));
  };
}

class ScanBookmarkTest : public storage::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // Labels interleaved, so that each label's rows are a range inside the table;
    // a long text shared by several vertices makes index rows longer than a bookmark.
    const std::string longText(300, 'w');
    auto txn = store->beginWrite().value();
    ASSERT_TRUE(store->registerIndex(txn, "vertex", "", "name"));
    ASSERT_TRUE(store->registerIndex(txn, "vertex", "", "age"));
    for (int i = 0; i < 12; ++i) {
      const std::string label = i % 3 == 0 ? "A" : (i % 3 == 1 ? "B" : "C");
      const std::uint64_t id = store->addVertex(txn, label).value();
      vertices.push_back(id);
      const std::string name = i % 2 == 0 ? longText : "short" + std::to_string(i);
      ASSERT_TRUE(store->setProperty(txn, id, "name", PropertyValue::ofString(name)));
      ASSERT_TRUE(store->setProperty(txn, id, "age", PropertyValue::ofInteger(20 + i % 5)));
    }
    hub = vertices[0];
    for (std::size_t i = 1; i < vertices.size(); ++i) {
      const char* label = i % 2 == 0 ? "x" : "y";
      ASSERT_TRUE(store->addEdge(txn, hub, vertices[i], label, {}));
      ASSERT_TRUE(store->addEdge(txn, vertices[i], hub, label, {}));
    }
    ASSERT_TRUE(store->commit(txn));
  }

  Result<Ids> drain(Transaction txn, const OpenScan& open, ScanBookmark* bookmark,
                    std::size_t limit = SIZE_MAX) {
    auto it = open(txn, bookmark);
    if (!it) return fail(it.error());
    Ids ids;
    while (ids.size() < limit) {
      auto next = (*it)->next();
      if (!next) return fail(next.error());
      if (!*next) break;
      ids.push_back(**next);
    }
    return ids;
  }

  // Stops the scan after each possible row and resumes it from the bookmark, in the
  // same transaction and in a new one: the two parts always make up the whole scan.
  void expectExactResume(const OpenScan& open, std::size_t expectedRows) {
    auto txn = store->beginRead().value();
    const Ids whole = drain(txn, open, nullptr).value();
    ASSERT_EQ(whole.size(), expectedRows);
    ScanBookmark fresh;
    EXPECT_EQ(drain(txn, open, &fresh).value(), whole) << "a new bookmark starts at the start";
    EXPECT_EQ(fresh.more, 0) << "the scan reached its end";
    store->abort(txn);

    for (std::size_t stop = 1; stop <= whole.size(); ++stop) {
      SCOPED_TRACE("stopped after " + std::to_string(stop) + " rows");
      txn = store->beginRead().value();
      ScanBookmark bookmark;
      Ids first = drain(txn, open, &bookmark, stop).value();
      ASSERT_EQ(first.size(), stop);
      EXPECT_EQ(bookmark.more, 1);
      ScanBookmark copy = bookmark;
      Ids rest = drain(txn, open, &bookmark).value();
      store->abort(txn);
      Ids joined = first;
      joined.insert(joined.end(), rest.begin(), rest.end());
      EXPECT_EQ(joined, whole);
      EXPECT_EQ(bookmark.more, 0);

      txn = store->beginRead().value();
      EXPECT_EQ(drain(txn, open, &copy).value(), rest) << "resumed in a later transaction";
      store->abort(txn);
    }
  }

  Ids vertices;
  std::uint64_t hub = 0;
};

std::uint64_t edgeId(const EdgeEntry& edge) { return edge.edgeId; }

TEST_F(ScanBookmarkTest, VertexScans) {
  expectExactResume([&](Transaction txn, ScanBookmark* b) { return store->vertices(txn, b); }, 12);
  expectExactResume(
      [&](Transaction txn, ScanBookmark* b) { return store->verticesByLabel(txn, "B", b); }, 4);
}

TEST_F(ScanBookmarkTest, EdgeScans) {
  auto edges = idsOf<EdgeEntry>(
      [&](Transaction txn, ScanBookmark* b) { return store->edges(txn, b); }, edgeId);
  expectExactResume(edges, 22);
  auto byLabel = idsOf<EdgeEntry>(
      [&](Transaction txn, ScanBookmark* b) { return store->edgesByLabel(txn, "y", b); }, edgeId);
  expectExactResume(byLabel, 12);
}

TEST_F(ScanBookmarkTest, AdjacencyScans) {
  for (const char* label : {"", "x"}) {
    SCOPED_TRACE(std::string("label '") + label + "'");
    const std::size_t rows = *label ? 5 : 11;
    expectExactResume(
        idsOf<EdgeEntry>(
            [&](Transaction txn, ScanBookmark* b) { return store->outEdges(txn, hub, label, b); },
            edgeId),
        rows);
    expectExactResume(
        idsOf<EdgeEntry>(
            [&](Transaction txn, ScanBookmark* b) { return store->inEdges(txn, hub, label, b); },
            edgeId),
        rows);
  }
}

TEST_F(ScanBookmarkTest, IndexScansWithShortAndLongRows) {
  const PropertyValue longText = PropertyValue::ofString(std::string(300, 'w'));
  // Six vertices share one text whose index rows are longer than a bookmark holds.
  expectExactResume(
      [&](Transaction txn, ScanBookmark* b) {
        return store->findVerticesByProperty(txn, "name", PredicateKind::kEq, longText, nullptr, b);
      },
      6);
  expectExactResume(
      [&](Transaction txn, ScanBookmark* b) {
        return store->findVerticesByProperty(txn, "name", PredicateKind::kGte,
                                             PropertyValue::ofString("a"), nullptr, b);
      },
      12);
  expectExactResume(
      [&](Transaction txn, ScanBookmark* b) {
        return store->findVerticesByProperty(txn, "age", PredicateKind::kGt,
                                             PropertyValue::ofInteger(21), nullptr, b);
      },
      6);
}

// A bookmark outlives its transaction: rows written or removed since are seen as a
// scan begun now sees them, and no row comes twice.
TEST_F(ScanBookmarkTest, AResumedScanSeesLaterWritesOnce) {
  auto txn = store->beginRead().value();
  ScanBookmark bookmark;
  Ids first =
      drain(
          txn, [&](Transaction t, ScanBookmark* b) { return store->vertices(t, b); }, &bookmark, 5)
          .value();
  store->abort(txn);

  txn = store->beginWrite().value();
  ASSERT_TRUE(store->deleteVertex(txn, first[1]));      // already delivered
  ASSERT_TRUE(store->deleteVertex(txn, vertices[11]));  // not yet delivered
  const std::uint64_t added = store->addVertex(txn, "C").value();
  ASSERT_TRUE(store->commit(txn));

  txn = store->beginRead().value();
  Ids rest =
      drain(
          txn, [&](Transaction t, ScanBookmark* b) { return store->vertices(t, b); }, &bookmark)
          .value();
  const Ids all =
      drain(
          txn, [&](Transaction t, ScanBookmark* b) { return store->vertices(t, b); }, nullptr)
          .value();
  store->abort(txn);
  Ids expected;
  for (std::uint64_t id : all) {
    if (id > first.back()) expected.push_back(id);
  }
  EXPECT_EQ(rest, expected);
  EXPECT_NE(std::find(rest.begin(), rest.end(), added), rest.end());
  EXPECT_EQ(std::find(rest.begin(), rest.end(), vertices[11]), rest.end());
}

// The capability the engine reads instead of asking for the layout: vertex scans in
// ascending id order that resume just after a given vertex id.
TEST_F(ScanBookmarkTest, VertexScansResumeAfterAVertexId) {
  ASSERT_TRUE(store->capabilities());
  EXPECT_TRUE(store->capabilities()->vertexScansResumeAfterId());
  EXPECT_FALSE(kLayoutACapabilities.vertexScansResumeAfterId());
  EXPECT_FALSE(kDefaultCapabilities.vertexScansResumeAfterId());

  auto txn = store->beginRead().value();
  const Ids all =
      drain(
          txn, [&](Transaction t, ScanBookmark* b) { return store->vertices(t, b); }, nullptr)
          .value();
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
  ScanBookmark after = ScanBookmark::afterVertex(all[6]);
  EXPECT_EQ(drain(
                txn, [&](Transaction t, ScanBookmark* b) { return store->vertices(t, b); }, &after)
                .value(),
            Ids(all.begin() + 7, all.end()));
  // By label too: the ids after it that carry the label.
  after = ScanBookmark::afterVertex(all[0]);
  Ids labelled =
      drain(
          txn, [&](Transaction t, ScanBookmark* b) { return store->verticesByLabel(t, "A", b); },
          &after)
          .value();
  EXPECT_EQ(labelled, (Ids{vertices[3], vertices[6], vertices[9]}));
  store->abort(txn);
}

TEST(ScanBookmarkBoundTest, APositionIsAWholeKeyOrNothing) {
#ifndef KORVANE_DEBUG_ASSERTS
  GTEST_SKIP() << "invariant checks are compiled out of this build";
#endif
  // A cut position would resume before rows already returned; every key a store
  // keeps fits LMDB's largest, so only a longer one breaks the invariant.
  ScanBookmark bookmark;
  bookmark.store(std::string(ScanBookmark::kKeyCapacity, 'k'));
  EXPECT_EQ(bookmark.length, ScanBookmark::kKeyCapacity);
  EXPECT_DEATH(bookmark.store(std::string(ScanBookmark::kKeyCapacity + 1, 'k')),
               "invariant broken: bytes.size\\(\\) <= kKeyCapacity");
}

}  // namespace
}  // namespace korvane::storage::layout_b
