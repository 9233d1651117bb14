// Layout A property indexes: registration and backfill, row upkeep, values the index
// cannot hold, the format upgrade, predicate lookups with paging, and the capped
// un-indexed lookup.

#include <gtest/gtest.h>

#include "base/byte_order.h"
#include "engine/storage/unindexed_scan.h"
#include "layout_a_fixture.h"
#include "storage/lmdb_fixture.h"
#include "support/log_capture.h"

namespace korvane::storage::layout_a {
namespace {

using storage::testing::drain;

class LayoutAIndexTest : public storage::testing::LayoutAFixture {
 protected:
  // The row limit is set through a free function and not on the store, so it would carry over into
  // the next test if it were not reset here.
  void TearDown() override {
    overrideMaxScanRows(std::nullopt);
    LayoutAFixture::TearDown();
  }

  // The label is always passed as empty, which registers the index for vertices of any label.
  Result<void> registerIndex(std::string_view element, std::string_view key) {
    return write([&](Transaction txn) { return store->registerIndex(txn, element, "", key); });
  }

  // The number of index rows of a key.
  std::size_t rowsOf(std::string_view key) {
    // Rows are counted by key prefix in the committed table, so stale or duplicate rows are
    // counted as well. A lookup could hide them.
    const std::string prefix = indexRowPrefix(key).value();
    std::size_t n = 0;
    for (const auto& [k, v] : rows(Table::kPropertyIndex)) n += k.starts_with(prefix);
    return n;
  }

  // Opens its own read transaction, so it sees committed data only. The upper bound is for the two
  // predicates that take a range, and the others receive a null pointer.
  std::vector<std::uint64_t> find(std::string_view key, PredicateKind op, PropertyValue value,
                                  std::optional<PropertyValue> upper = {}) {
    auto txn = store->beginRead().value();
    auto ids = drain(
        store->findVerticesByProperty(txn, key, op, value, upper ? &*upper : nullptr, nullptr));
    store->abort(txn);
    return ids;
  }

  // Returns the error of a lookup that should fail. Error::Unexpected stands for a lookup that
  // succeeded, so a comparison with the expected code still fails.
  Error findError(std::string_view key) {
    auto txn = store->beginRead().value();
    auto found = store->findVerticesByProperty(txn, key, PredicateKind::kEq,
                                               PropertyValue::ofInteger(1), nullptr, nullptr);
    store->abort(txn);
    return found ? Error::Unexpected : found.error();
  }
};

TEST_F(LayoutAIndexTest, RegistrationBackfillsOnce) {
  vertexWith("age", PropertyValue::ofInteger(30));
  // This vertex has no "age", which is why the backfill reports two entries for three vertices.
  vertexWith("age", std::nullopt);
  vertexWith("age", PropertyValue::ofInteger(40));
  korvane::testing::LogCapture logs;
  ASSERT_TRUE(registerIndex("vertex", "age"));
  EXPECT_TRUE(
      logs.contains("[info] (lmdb): registerIndex: 'age' registered and backfilled (2 entries)"));
  EXPECT_EQ(rowsOf("age"), 2u);
  logs.clear();
  // Registering again is accepted but does no work, which shows in the missing log message.
  ASSERT_TRUE(registerIndex("vertex", "age"));
  EXPECT_FALSE(logs.contains("registerIndex"));

  ASSERT_TRUE(registerIndex("edge", "weight"));
  auto txn = store->beginRead().value();
  EXPECT_TRUE(store->hasPropertyIndex(txn, "edge", "", "weight").value());
  EXPECT_FALSE(store->hasPropertyIndex(txn, "vertex", "", "weight").value());
  // An index registered without a label answers for every label, including one that does not
  // exist.
  EXPECT_TRUE(store->hasPropertyIndex(txn, "vertex", "any label", "age").value());
  store->abort(txn);
  // "weight" is registered for edges. That must not let a vertex lookup through, since it would
  // find no rows and wrongly report that nothing matches.
  EXPECT_EQ(findError("weight"), Error::PropertyNotIndexed);
  EXPECT_EQ(findError("unknown"), Error::PropertyNotIndexed);
  EXPECT_EQ(registerIndex("vertex", std::string(501, 'k')).error(), Error::NameTooLong);
}

TEST_F(LayoutAIndexTest, RowsFollowTheValues) {
  ASSERT_TRUE(registerIndex("vertex", "name"));
  const std::uint64_t v = vertexWith("name", PropertyValue::ofString("ann"));
  EXPECT_EQ(find("name", PredicateKind::kEq, PropertyValue::ofString("ann")),
            std::vector<std::uint64_t>{v});
  // Changing a value takes two steps in the index: the old row is removed and a new one added. The
  // lookups below check both, and the row count shows that nothing else is left.
  ASSERT_TRUE(write([&](Transaction t) {
    return store->setProperty(t, v, "name", PropertyValue::ofString("bea"));
  }));
  EXPECT_TRUE(find("name", PredicateKind::kEq, PropertyValue::ofString("ann")).empty());
  EXPECT_EQ(find("name", PredicateKind::kEq, PropertyValue::ofString("bea")),
            std::vector<std::uint64_t>{v});
  EXPECT_EQ(rowsOf("name"), 1u);

  // Removing the entry of an empty text also removes a boolean-true entry that older
  // programs wrote for it.
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    KORVANE_TRY_VOID(store->setProperty(t, v, "name", PropertyValue::ofString("")));
    // Adds the extra row by hand, with true as the flag for adding. The vertex now has two index
    // rows, one for the empty text and one for the boolean. The next change must remove both.
    KORVANE_TRY_VOID(store->updateIndex(t, v, "name", PropertyValue::ofBoolean(true), true));
    return store->setProperty(t, v, "name", PropertyValue::ofString("cy"));
  }));
  EXPECT_EQ(rowsOf("name"), 1u);
}

TEST_F(LayoutAIndexTest, AValueTheIndexCannotHoldMarksItIncomplete) {
  ASSERT_TRUE(registerIndex("vertex", "bio"));
  // The index adds one byte to the text, so 255 characters need 256 bytes and still fit. The next
  // value has 256 characters and needs 257, which is the number in the log message.
  const std::uint64_t fits = vertexWith("bio", PropertyValue::ofString(std::string(255, 'a')));
  EXPECT_EQ(rowsOf("bio"), 1u);
  korvane::testing::LogCapture logs;
  const std::uint64_t tooLong = vertexWith("bio", PropertyValue::ofString(std::string(256, 'b')));
  EXPECT_TRUE(
      logs.contains("updateIndex: value too long (257 bytes) for key bio, index entry "
                    "skipped"));
  EXPECT_EQ(rowsOf("bio"), 1u);
  // Nothing trusts the index now: lookups go the long way and find both.
  auto txn = store->beginRead().value();
  // The index is still registered but no longer reported as usable. If it were, a lookup could
  // miss the vertex that has no row.
  EXPECT_FALSE(store->hasPropertyIndex(txn, "vertex", "", "bio").value());
  store->abort(txn);
  EXPECT_EQ(findError("bio"), Error::PropertyNotIndexed);
  txn = store->beginRead().value();
  // This lookup scans the vertices when it has no usable index, so it finds the long value as
  // well.
  EXPECT_EQ(
      store->findVertexByKey(txn, "bio", PropertyValue::ofString(std::string(256, 'b'))).value(),
      std::optional<std::uint64_t>(tooLong));
  EXPECT_EQ(
      store->findVertexByKey(txn, "bio", PropertyValue::ofString(std::string(255, 'a'))).value(),
      std::optional<std::uint64_t>(fits));
  store->abort(txn);

  // Once the long value is gone, registering again rebuilds the index whole.
  ASSERT_TRUE(write([&](Transaction t) {
    return store->setProperty(t, tooLong, "bio", PropertyValue::ofString("short"));
  }));
  // Replacing the long value does not bring the index back. The store does not track whether other
  // values were skipped, so a full rebuild is needed.
  EXPECT_EQ(findError("bio"), Error::PropertyNotIndexed);
  ASSERT_TRUE(registerIndex("vertex", "bio"));
  EXPECT_EQ(find("bio", PredicateKind::kEq, PropertyValue::ofString("short")),
            std::vector<std::uint64_t>{tooLong});
}

// The ids rise in the order the vertices are made. Results are sorted by value and then by id, so
// the expected lists can be written out directly.
TEST_F(LayoutAIndexTest, RangeLookupsOverNumbers) {
  ASSERT_TRUE(registerIndex("vertex", "n"));
  const std::uint64_t three = vertexWith("n", PropertyValue::ofInteger(3));
  const std::uint64_t fiveA = vertexWith("n", PropertyValue::ofLong(5));
  const std::uint64_t fiveB = vertexWith("n", PropertyValue::ofDouble(5.0));
  const std::uint64_t seven = vertexWith("n", PropertyValue::ofInteger(7));
  // The text "5" and the boolean are there to be left out: a numeric range must not run on into
  // rows of another kind.
  vertexWith("n", PropertyValue::ofString("5"));
  vertexWith("n", PropertyValue::ofBoolean(true));
  using P = PredicateKind;
  using Ids = std::vector<std::uint64_t>;
  const PropertyValue five = PropertyValue::ofInteger(5);
  // The long 5 and the double 5.0 have the same index encoding, so one lookup finds both.
  EXPECT_EQ(find("n", P::kEq, five), (Ids{fiveA, fiveB}));
  EXPECT_EQ(find("n", P::kGt, five), (Ids{seven}));
  EXPECT_EQ(find("n", P::kGte, five), (Ids{fiveA, fiveB, seven}));
  EXPECT_EQ(find("n", P::kLt, five), (Ids{three}));
  EXPECT_EQ(find("n", P::kLte, five), (Ids{three, fiveA, fiveB}));
  // The lower bound is included and the upper one is not: from 3 to 7 finds 3 and both fives, but
  // not 7. The next predicate leaves out both ends.
  EXPECT_EQ(find("n", P::kBetween, PropertyValue::ofInteger(3), PropertyValue::ofInteger(7)),
            (Ids{three, fiveA, fiveB}));
  EXPECT_EQ(find("n", P::kInside, PropertyValue::ofInteger(3), PropertyValue::ofInteger(7)),
            (Ids{fiveA, fiveB}));
  // The index does not answer these predicates. They give no rows and no error, even kNeq, which 3
  // and 7 would satisfy. An empty result here does not mean that nothing matches.
  for (P op : {P::kNeq, P::kWithin, P::kWithout, P::kOutside}) {
    EXPECT_TRUE(find("n", op, five).empty()) << static_cast<int>(op);
  }
}

TEST_F(LayoutAIndexTest, TextLookups) {
  ASSERT_TRUE(registerIndex("vertex", "s"));
  const std::uint64_t ab = vertexWith("s", PropertyValue::ofString("ab"));
  const std::uint64_t abc = vertexWith("s", PropertyValue::ofString("abc"));
  vertexWith("s", PropertyValue::ofString("b"));
  vertexWith("s", PropertyValue::ofInteger(1));
  // The exact text counts as starting with itself, so "ab" is in the result along with "abc".
  EXPECT_EQ(find("s", PredicateKind::kStartingWith, PropertyValue::ofString("ab")),
            (std::vector<std::uint64_t>{ab, abc}));
  // The range stays within the texts: the integer 1 is not returned, just as the texts are missing
  // from the numeric lookup below.
  EXPECT_EQ(find("s", PredicateKind::kLt, PropertyValue::ofString("b")),
            (std::vector<std::uint64_t>{ab, abc}));
  EXPECT_EQ(find("s", PredicateKind::kLt, PropertyValue::ofInteger(100)).size(), 1u);
}

TEST_F(LayoutAIndexTest, RowsOfDeletedVerticesAreSkippedAndReported) {
  ASSERT_TRUE(registerIndex("vertex", "k"));
  const std::uint64_t kept = vertexWith("k", PropertyValue::ofInteger(1));
  // A row whose vertex never existed (the index out of step with the data).
  ASSERT_TRUE(write([&](Transaction t) {
    // Calls the index update directly, since setProperty would refuse a vertex that does not
    // exist. Both rows have the value 1, so the lookup is bound to meet the stray one.
    return store->updateIndex(t, 999, "k", PropertyValue::ofInteger(1), true);
  }));
  korvane::testing::LogCapture logs;
  EXPECT_EQ(find("k", PredicateKind::kEq, PropertyValue::ofInteger(1)),
            std::vector<std::uint64_t>{kept});
  EXPECT_TRUE(
      logs.contains("property index 'k': 1 entries point at vertices that no longer exist"));
}

TEST_F(LayoutAIndexTest, LookupPagesResumeFromTheirBookmark) {
  ASSERT_TRUE(registerIndex("vertex", "g"));
  // One row is skipped by the starting bookmark, leaving kPageRows + 1: a full page and a single
  // row.
  constexpr int kCount = kPageRows + 2;
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    for (int i = 0; i < kCount; ++i) {
      auto id = store->addVertex(t, "x");
      if (!id) return fail(id.error());
      // All the values are the same, so the rows differ only in the vertex id at the end of the
      // key. A bookmark without the id could not mark a place among them.
      KORVANE_TRY_VOID(store->setProperty(t, *id, "g", PropertyValue::ofInteger(1)));
    }
    return {};
  }));
  auto txn = store->beginRead().value();
  const PropertyValue one = PropertyValue::ofInteger(1);
  ScanBookmark bookmark;
  // The position of the first row; paging starts after it.
  std::string first = indexRowPrefix("g").value() + encodeIndexValue(one);
  appendBe64(first, 1);
  std::copy(first.begin(), first.end(), bookmark.key.begin());
  bookmark.length = static_cast<std::uint16_t>(first.size());
  // The bookmarked row itself is not returned, so its id is added by hand.
  std::vector<std::uint64_t> seen = {1};
  int pages = 0;
  do {
    auto page =
        drain(store->findVerticesByProperty(txn, "g", PredicateKind::kEq, one, nullptr, &bookmark));
    seen.insert(seen.end(), page.begin(), page.end());
    ASSERT_LT(++pages, 5) << "paging loops";
  } while (bookmark.more == 1);
  EXPECT_EQ(pages, 2);
  ASSERT_EQ(seen.size(), std::size_t{kCount});
  // Big-endian ids sort in number order, so the vertices come back as 1, 2, 3 and so on.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], static_cast<std::uint64_t>(i + 1));
  store->abort(txn);
}

TEST_F(LayoutAIndexTest, UnindexedLookupsAreCappedAndWarnOnce) {
  // Three vertices and a cap of two rows: vertices 1, 2 and 3 hold the values 0, 1 and 2, so the
  // last one is out of reach.
  overrideMaxScanRows(2);
  for (int i = 0; i < 3; ++i) vertexWith("x", PropertyValue::ofInteger(i));
  korvane::testing::LogCapture logs;
  auto txn = store->beginRead().value();
  // Hitting the cap is an error and not an empty result, which would claim that no such vertex
  // exists.
  EXPECT_EQ(store->findVertexByKey(txn, "x", PropertyValue::ofInteger(2)).error(),
            Error::UnindexedScanBudgetExceeded);
  EXPECT_TRUE(
      logs.contains("findVertexByKey: 'x' un-indexed scan hit the 2-row cap -- aborting "
                    "this lookup. Register an index on this property."));
  // The value 1 sits on the second vertex, so the scan finds it before the cap stops it.
  EXPECT_EQ(store->findVertexByKey(txn, "x", PropertyValue::ofInteger(1)).value(),
            std::optional<std::uint64_t>(2));
  // Two lookups have run by now, but the warning is given once for each key.
  EXPECT_EQ(logs.count("lookup by 'x' has no index -- scanning every vertex (correct, but slow). "
                       "Register an index on 'x'. (Logged once per key.)"),
            1u);
  store->abort(txn);
  // Zero turns the cap off. The lookup that failed above now reaches the third vertex.
  overrideMaxScanRows(0);
  txn = store->beginRead().value();
  EXPECT_EQ(store->findVertexByKey(txn, "x", PropertyValue::ofInteger(2)).value(),
            std::optional<std::uint64_t>(3));
  store->abort(txn);
}

TEST_F(LayoutAIndexTest, OlderIndexFormatsAreRebuiltAtOpen) {
  const std::uint64_t numbered = vertexWith("num", PropertyValue::ofInteger(7));
  vertexWith("txt", PropertyValue::ofString("hello"));
  ASSERT_TRUE(registerIndex("vertex", "num"));
  ASSERT_TRUE(registerIndex("vertex", "txt"));
  // Rewind to an older store: no marker, and number rows in an older encoding.
  ASSERT_TRUE(write([&](Transaction t) -> Result<void> {
    // Without the marker, the next open takes the store for an older one.
    KORVANE_TRY_VOID(store->del(t, Table::kIndexedProperties, indexFormatKey()));
    // Builds a number row in the older form: a 03 byte, the value 7 and the vertex id, each number
    // in eight bytes. It is added beside the current row, so "num" has two rows until the rebuild.
    std::string oldRow = indexRowPrefix("num").value() + std::string("\x03", 1);
    appendBe64(oldRow, 7);
    appendBe64(oldRow, numbered);
    return store->put(t, Table::kPropertyIndex, oldRow, "\x01");
  }));
  // The store is released before it is opened again, because the upgrade runs during opening.
  store.reset();
  korvane::testing::LogCapture logs;
  openStore();
  EXPECT_TRUE(logs.contains("index format upgrade: rebuilt 'num' (1 entries)"));
  EXPECT_FALSE(logs.contains("rebuilt 'txt'"));
  // Only the index with numbers is rebuilt. The text rows are still valid, so "txt" is counted as
  // one of the two but left alone.
  EXPECT_TRUE(logs.contains("index format upgraded to v2 (1 of 2 vertex index(es) rebuilt)"));
  // The rebuild removed the old row as well as writing the new one. Otherwise there would be two.
  EXPECT_EQ(rowsOf("num"), 1u);
  EXPECT_EQ(find("num", PredicateKind::kEq, PropertyValue::ofInteger(7)),
            std::vector<std::uint64_t>{numbered});
  logs.clear();
  // The upgrade put the marker back, so a second open finds nothing to do and logs nothing about
  // the format.
  openStore();
  EXPECT_FALSE(logs.contains("index format"));
}

}  // namespace
}  // namespace korvane::storage::layout_a
