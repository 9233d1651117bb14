// Layout A's walk over a number index: rows from either end in value order with each
// run of one number in id order, refused whenever the key's index holds anything but
// numbers (at its ends, or hidden among the numbers by an id that starts like them).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "layout_a_fixture.h"

namespace korvane::storage::layout_a {
namespace {

using Rows = std::vector<std::pair<std::uint64_t, double>>;

// An id whose first byte is the number kind byte and whose next ones fall between
// the index forms of 1 and 9: as a vertex id or an id value, its row sorts between
// theirs.
constexpr std::uint64_t kInBand = (std::uint64_t{0x02C0} << 48) + 5;

std::vector<std::uint64_t> idsOf(const Rows& rows) {
  std::vector<std::uint64_t> ids;
  for (const auto& [id, number] : rows) ids.push_back(id);
  return ids;
}

// The failure of a walk, Unexpected for one that went through.
template <class T>
Error failureOf(const Result<T>& result) {
  return result ? Error::Unexpected : result.error();
}

PropertyValue I(std::int64_t v) { return PropertyValue::ofInteger(v); }
PropertyValue D(double v) { return PropertyValue::ofDouble(v); }

class LayoutAIndexWalkTest : public storage::testing::LayoutAFixture {
 protected:
  void registerIndex(std::string_view key) {
    ASSERT_TRUE(
        write([&](Transaction txn) { return store->registerIndex(txn, "vertex", "", key); }));
  }

  // The rows of walkNumberIndex as (vertex, number) pairs, or the walk's failure.
  Result<Rows> walk(std::string_view key, bool fromHighest,
                    std::optional<std::string_view> label = std::nullopt) {
    auto txn = store->beginRead();
    if (!txn) return fail(txn.error());
    Result<Rows> out = Rows();
    {
      auto it = store->walkNumberIndex(*txn, label, key, fromHighest);
      if (!it) out = fail(it.error());
      while (out && it) {
        auto next = (*it)->next();
        if (!next) {
          out = fail(next.error());
        } else if (!*next) {
          break;
        } else {
          out->emplace_back((*next)->vertexId, (*next)->form);
        }
      }
    }
    store->abort(*txn);
    return out;
  }

  // Whether a walk starts at all (its first rows not yet read).
  Result<void> opens(std::string_view key, bool fromHighest) {
    auto txn = store->beginRead();
    if (!txn) return fail(txn.error());
    Result<void> out;
    if (auto it = store->walkNumberIndex(*txn, std::nullopt, key, fromHighest); !it) {
      out = fail(it.error());
    }
    store->abort(*txn);
    return out;
  }
};

TEST_F(LayoutAIndexWalkTest, RowsComeFromEitherEndInIdOrderWithinANumber) {
  const double inf = std::numeric_limits<double>::infinity();
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  // Equal numbers of several kinds and both zeros share one form; 2^53 and 2^53 + 1
  // share one double; a NaN sorts above every number.
  const std::uint64_t five = vertexWith("n", I(5));
  const std::uint64_t nan = vertexWith("n", D(std::nan("")));
  const std::uint64_t zero = vertexWith("n", D(-0.0));
  const std::uint64_t big = vertexWith("n", I(kTwo53 + 1));
  const std::uint64_t fiveAgain = vertexWith("n", D(5.0), "q");
  const std::uint64_t low = vertexWith("n", D(-inf));
  const std::uint64_t zeroAgain = vertexWith("n", I(0), "q");
  const std::uint64_t bigAgain = vertexWith("n", I(kTwo53));
  vertexWith("other", I(1));
  vertexWith("n", std::nullopt);
  registerIndex("n");

  auto up = walk("n", false);
  ASSERT_TRUE(up) << errorName(up.error());
  const Rows ascending = {{low, -inf},      {zero, 0.0},   {zeroAgain, 0.0},   {five, 5.0},
                          {fiveAgain, 5.0}, {big, 0x1p53}, {bigAgain, 0x1p53}, {nan, 0.0}};
  ASSERT_EQ(up->size(), ascending.size());
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) EXPECT_EQ((*up)[i], ascending[i]) << i;
  EXPECT_EQ(up->back().first, nan);
  EXPECT_TRUE(std::isnan(up->back().second));

  auto down = walk("n", true);
  ASSERT_TRUE(down) << errorName(down.error());
  const std::vector<std::uint64_t> descending = {nan,       big,  bigAgain,  five,
                                                 fiveAgain, zero, zeroAgain, low};
  EXPECT_EQ(idsOf(*down), descending);

  // One label: the other label's rows are passed over.
  auto labelled = walk("n", true, "q");
  ASSERT_TRUE(labelled);
  EXPECT_EQ(*labelled, (Rows{{fiveAgain, 5.0}, {zeroAgain, 0.0}}));
  EXPECT_TRUE(walk("n", false, "nowhere").value().empty());
  // A row whose vertex never existed (the index out of step with the data) is passed
  // over, as lookups pass it.
  ASSERT_TRUE(
      write([&](Transaction txn) { return store->updateIndex(txn, 999, "n", I(7), true); }));
  auto again = walk("n", true);
  ASSERT_TRUE(again);
  EXPECT_EQ(idsOf(*again), descending);
  EXPECT_EQ(failureOf(walk("absent", false)), Error::PropertyNotIndexed);
  registerIndex("empty");
  EXPECT_TRUE(walk("empty", true).value().empty());
}

TEST_F(LayoutAIndexWalkTest, AnyOtherKindAtTheEndsRefusesTheWalk) {
  const struct {
    const char* key;
    PropertyValue odd;
  } cases[] = {
      {"text", PropertyValue::ofString("x")},
      {"empty", PropertyValue::ofString("")},
      {"flag", PropertyValue::ofBoolean(false)},
      {"null", PropertyValue::ofNull()},
      {"vertexid", PropertyValue::ofVertexId(3)},
      {"edgeid", PropertyValue::ofEdgeId(std::uint64_t{0xFF} << 56)},
      {"negnan", D(std::copysign(std::nan(""), -1.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    // Registered first: an id value reads back as an integer, so only a row written
    // beside the value keeps its id form.
    registerIndex(c.key);
    vertexWith(c.key, I(1));
    vertexWith(c.key, I(9));
    vertexWith(c.key, c.odd, "r");
    EXPECT_EQ(failureOf(walk(c.key, true)), Error::Unsupported);
    EXPECT_EQ(failureOf(walk(c.key, false)), Error::Unsupported);
    // Only the key's whole index tells what it holds, so a label is no way around.
    EXPECT_EQ(failureOf(walk(c.key, false, "thing")), Error::Unsupported);
  }
}

TEST_F(LayoutAIndexWalkTest, RowsHiddenAmongTheNumbersRefuseTheWalk) {
  // A null of a vertex whose id starts with the number kind byte sorts among the
  // numbers, and nulls come first in the value order: no walk may start.
  const std::uint64_t one = vertexWith("n", I(1));
  const std::uint64_t nine = vertexWith("n", I(9));
  ASSERT_TRUE(write([&](Transaction txn) -> Result<void> {
    KORVANE_TRY_VOID(store->addVertexWithId(txn, "thing", kInBand));
    return store->setProperty(txn, kInBand, "n", PropertyValue::ofNull());
  }));
  registerIndex("n");
  EXPECT_EQ(failureOf(opens("n", false)), Error::Unsupported);
  EXPECT_EQ(failureOf(opens("n", true)), Error::Unsupported);

  // An id value starting so lies among the numbers too (its row written beside the
  // value, in the id form); the walk fails on meeting it.
  ASSERT_TRUE(write([&](Transaction txn) { return store->deleteVertex(txn, kInBand); }));
  auto both = walk("n", false);
  ASSERT_TRUE(both) << errorName(both.error());
  EXPECT_EQ(*both, (Rows{{one, 1.0}, {nine, 9.0}}));
  vertexWith("n", PropertyValue::ofVertexId(kInBand));
  EXPECT_TRUE(opens("n", false));
  EXPECT_EQ(failureOf(walk("n", false)), Error::Unsupported);
  EXPECT_EQ(failureOf(walk("n", true)), Error::Unsupported);
}

}  // namespace
}  // namespace korvane::storage::layout_a
