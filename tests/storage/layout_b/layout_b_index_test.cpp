/*
 * Checks the registration of property indexes and what reads them: equality and range lookups,
 * lookup by key, and the ordered walk over numbers. Vertices are committed before their key is
 * registered, so the index rows under test come from the build that registration starts. find and
 * walk open a read transaction, drain an iterator and return plain vectors. Lookups answer in
 * index order, which is label id, then value form, then counter, while walk merges the label
 * sections by form. Different values can share a form, and many cases check that the stored value
 * then decides.
 */
#include "engine/storage/layout_b/layout_b_index.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal.h"
#include "storage/lmdb_fixture.h"
#include "store_fixture.h"

namespace korvane::storage::layout_b {
namespace {

using storage::testing::readRawTable;
using Ids = std::vector<std::uint64_t>;

class LayoutBIndexTest : public storage::testing::StoreFixture {
 protected:
  // A vertex of `label` with one property, in a transaction of its own.
  std::uint64_t vertex(std::string_view label, std::string_view key, const PropertyValue& value) {
    // The commit makes the vertex visible to later transactions. Within a label, ids grow in the
    // order of these calls, which the expected lists use to break ties. EXPECT is used because a
    // failing ASSERT cannot return from a function that yields a value.
    auto txn = store->beginWrite();
    EXPECT_TRUE(txn);
    auto id = store->addVertex(*txn, label);
    EXPECT_TRUE(id) << errorName(id.error());
    auto set = store->setProperty(*txn, *id, key, value);
    EXPECT_TRUE(set) << errorName(set.error());
    EXPECT_TRUE(store->commit(*txn));
    return *id;
  }

  void registerIndex(std::string_view element, std::string_view label, std::string_view key) {
    auto txn = store->beginWrite();
    ASSERT_TRUE(txn);
    // The catalog entries and the index rows are made in one transaction, so a reader sees both or
    // neither. A failed ASSERT leaves this helper, not the calling test.
    auto done = store->registerIndex(*txn, element, label, key);
    ASSERT_TRUE(done) << errorName(done.error());
    ASSERT_TRUE(store->commit(*txn));
  }

  // Through findVerticesByProperty, or with a label through the lookup kept to it.
  Result<Ids> find(std::string_view key, PredicateKind predicate, const PropertyValue& value,
                   const PropertyValue* upper = nullptr,
                   std::optional<std::string_view> label = std::nullopt) {
    auto txn = store->beginRead();
    if (!txn) return fail(txn.error());
    Ids ids;
    {
      // What counts is whether a label is present, not its text: nullopt searches across labels,
      // while an empty string would still go to the labelled lookup.
      auto it =
          label ? store->findVerticesOfLabelByProperty(*txn, *label, key, predicate, value, upper)
                : store->findVerticesByProperty(*txn, key, predicate, value, upper, nullptr);
      if (!it) {
        store->abort(*txn);
        return fail(it.error());
      }
      for (;;) {
        // next() has three outcomes: an error, an empty optional after the last row, or an id. The
        // Result must be checked before the optional inside it.
        auto next = (*it)->next();
        if (!next) {
          store->abort(*txn);
          return fail(next.error());
        }
        if (!*next) break;
        ids.push_back(**next);
      }
    }
    store->abort(*txn);
    return ids;
  }

  // The rows of walkNumberIndex as (vertex, form) pairs.
  Result<std::vector<std::pair<std::uint64_t, double>>> walk(
      std::string_view key, bool fromHighest,
      std::optional<std::string_view> label = std::nullopt) {
    auto txn = store->beginRead();
    if (!txn) return fail(txn.error());
    std::vector<std::pair<std::uint64_t, double>> rows;
    // The starting value is a placeholder. It is returned only once failed is set, and both places
    // that set failed store the real error first.
    Error failure = Error::Unsupported;
    bool failed = false;
    {
      // Errors are noted inside the block and returned after it, so the iterator is destroyed
      // before the single abort ends the transaction it reads in.
      auto it = store->walkNumberIndex(*txn, label, key, fromHighest);
      if (!it) {
        failure = it.error();
        failed = true;
      }
      while (!failed) {
        auto next = (*it)->next();
        if (!next) {
          failure = next.error();
          failed = true;
        } else if (!*next) {
          break;
        } else {
          // form is the number held by the index row, which can differ from the stored value: 2^53
          // + 1 comes back as 2^53.
          rows.emplace_back((*next)->vertexId, (*next)->form);
        }
      }
    }
    store->abort(*txn);
    if (failed) return fail(failure);
    return rows;
  }

  std::map<std::string, std::string> table(const std::string& name) {
    // LMDB must not have one environment open twice in a process, so the store closes before the
    // raw read. reopen then creates a new store object, and a log attached to the old one has to
    // be attached again.
    store->close();
    auto rows = readRawTable(folder(), name);
    EXPECT_TRUE(rows);
    reopen();
    return rows.value_or(std::map<std::string, std::string>{});
  }

  void reopen() {
    // The old store has to be gone before openStore opens the same folder.
    store.reset();
    openStore();
  }
};

// The kind given here is stored with the value, yet numbers meet across kinds: a search for
// D(10.0) finds a vertex holding I(10).
PropertyValue I(std::int64_t v) { return PropertyValue::ofInteger(v); }
PropertyValue D(double v) { return PropertyValue::ofDouble(v); }
PropertyValue S(std::string v) { return PropertyValue::ofString(std::move(v)); }

TEST_F(LayoutBIndexTest, RegistrationWritesBothEntriesOnceAndBuilds) {
  const std::uint64_t ann = vertex("person", "name", S("ann"));
  auto wal = openWalForStore(*store, store->path());
  ASSERT_TRUE(wal);
  store->attachWal(wal->get());

  auto txn = store->beginWrite();
  ASSERT_TRUE(txn);
  ASSERT_TRUE(store->registerIndex(*txn, "vertex", "person", "name"));
  // Two logged catalog puts; the index rows are built, not logged.
  EXPECT_EQ(store->instructionCount(), 2u);
  ASSERT_TRUE(store->commit(*txn));

  auto catalog = table("b_catalog");
  // For a missing key operator[] yields an empty string, so an absent entry shows up as a failed
  // comparison.
  EXPECT_EQ(catalog["idx:vertex:person:name"], "\x01");
  EXPECT_EQ(catalog["idx:vertex::name"], "\x01");
  // Two registrations cover the vertex, but the index holds a single row for its value.
  EXPECT_EQ(table("b_v_idx").size(), 1u);
  EXPECT_EQ(find("name", PredicateKind::kEq, S("ann")).value(), Ids{ann});
  auto listed = store->listIndexes().value();
  // A labelled registration is listed twice under the same key, once for its label and once for
  // the label-less entry it brings along.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].propertyKey, "name");
  EXPECT_EQ(listed[1].propertyKey, "name");

  // Repeating it, or registering the key without a label, writes nothing.
  wal = openWalForStore(*store, store->path());
  ASSERT_TRUE(wal);
  store->attachWal(wal->get());
  // The labelled registration above wrote the label-less entry too, so neither round has anything
  // to add. With the log attached, a new entry would be counted, as the 2 above shows.
  for (std::string_view label : {"person", ""}) {
    txn = store->beginWrite();
    ASSERT_TRUE(txn);
    ASSERT_TRUE(store->registerIndex(*txn, "vertex", label, "name"));
    EXPECT_EQ(store->instructionCount(), 0u) << label;
    ASSERT_TRUE(store->commit(*txn));
  }
  // The store holds a plain pointer to the log, and the log belongs to a local of this test. It is
  // detached before that local goes away, since the fixture's store lives longer.
  store->attachWal(nullptr);
  EXPECT_EQ(store->listIndexes().value().size(), 2u);

  // A label-less registration lists its key once.
  registerIndex("edge", "", "since");
  // An edge registration without a label adds one entry to the two for "name".
  EXPECT_EQ(store->listIndexes().value().size(), 3u);
}

TEST_F(LayoutBIndexTest, RegistrationRefusesBadInput) {
  // One transaction serves the whole table of cases. A refusal leaves it usable, as the accepted
  // registration at the end shows, and the final abort keeps that one from being stored.
  auto txn = store->beginWrite();
  ASSERT_TRUE(txn);
  std::string e100;
  for (int i = 0; i < 100; ++i) e100 += "\xc3\xa9";  // 200 bytes, 100 code points
  // Names are measured in code points and the catalog key in bytes. The 200-byte label e100 passes
  // the name check that refuses 129 letters, but "idx:vertex:" (11) + 200 + ":" (1) + 45 makes 257
  // bytes, one too many. With a key of 44 the sum is 256 and fits. An empty label is allowed, an
  // empty key is not.
  struct Case {
    std::string element, label, key;
    Error error;
  } cases[] = {
      {"vertices", "", "name", Error::InvalidElementType},
      {"", "", "name", Error::InvalidElementType},
      {"vertex", "", std::string(129, 'k'), Error::NameTooLong},
      {"vertex", "", "bad\xff", Error::InvalidUtf8Name},
      {"vertex", std::string(129, 'l'), "name", Error::NameTooLong},
      {"vertex", "", "", Error::EmptyName},
      {"vertex", "", "next_id", Error::ReservedName},
      // "idx:vertex:" + label + ":" + key exceeds 256 bytes: label and key 245.
      {"vertex", e100, std::string(45, 'k'), Error::NoSpaceLeft},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.substr(0, 10) + "/" + c.element);
    auto done = store->registerIndex(*txn, c.element, c.label, c.key);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.error);
  }
  // 244 bytes of label and key fit exactly.
  EXPECT_TRUE(store->registerIndex(*txn, "vertex", e100, std::string(44, 'k')));
  store->abort(*txn);
}

TEST_F(LayoutBIndexTest, RangeLookupsMixIntegersAndDoubles) {
  const std::uint64_t v5 = vertex("a", "n", I(5));
  const std::uint64_t v10 = vertex("a", "n", I(10));
  const std::uint64_t v105 = vertex("b", "n", D(10.5));
  const std::uint64_t v11 = vertex("a", "n", D(11.0));
  const std::uint64_t text = vertex("a", "n", S("10"));
  // Since the label sorts first, a lookup can return 11.0 from "a" before 10.5 from "b", as the
  // "gt" case expects.
  registerIndex("vertex", "", "n");
  // Label "a" (id 1) before label "b" (id 2); inside a label, value then counter.
  const PropertyValue ten = I(10);
  const PropertyValue eleven = I(11);
  const PropertyValue tenHalf = D(10.5);
  // upper points at the locals above, or is null for no upper bound. kBetween includes the lower
  // bound and leaves out the upper, while kInside leaves out both: from 10 to 11 the first finds
  // 10 and 10.5, the second 10.5 alone.
  struct Case {
    const char* what;
    PredicateKind predicate;
    const PropertyValue* upper;
    Ids expected;
  } cases[] = {
      {"eq", PredicateKind::kEq, nullptr, {v10}},
      {"gt", PredicateKind::kGt, nullptr, {v11, v105}},
      {"gte", PredicateKind::kGte, nullptr, {v10, v11, v105}},
      {"lt", PredicateKind::kLt, nullptr, {v5}},
      {"lte", PredicateKind::kLte, nullptr, {v5, v10}},
      {"between", PredicateKind::kBetween, &eleven, {v10, v105}},
      {"inside", PredicateKind::kInside, &eleven, {v105}},
      {"inside without upper", PredicateKind::kInside, nullptr, {}},
      {"between without upper", PredicateKind::kBetween, nullptr, {}},
      {"between 10 and 10.5", PredicateKind::kBetween, &tenHalf, {v10}},
      {"neq", PredicateKind::kNeq, nullptr, {}},
      {"within", PredicateKind::kWithin, nullptr, {}},
      {"containing", PredicateKind::kContaining, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A predicate the index does not serve, or a range without its upper bound, gives an empty
    // result and no error.
    auto found = find("n", c.predicate, ten, c.upper);
    ASSERT_TRUE(found) << errorName(found.error());
    EXPECT_EQ(*found, c.expected);
  }
  EXPECT_EQ(find("n", PredicateKind::kEq, D(10.0)).value(), Ids{v10});
  EXPECT_EQ(find("n", PredicateKind::kEq, S("10")).value(), Ids{text});
  // Texts compare byte by byte, so "10" is less than "2". The numbers stay out because a lookup
  // keeps to the kind of its bound.
  EXPECT_EQ(find("n", PredicateKind::kLt, S("2")).value(), Ids{text});
}

TEST_F(LayoutBIndexTest, IntegersSharingADoubleAreToldApart) {
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  // A double has 53 bits of precision, so 2^53 + 1 rounds to 2^53 and both index rows carry the
  // same form. The larger integer is created first and has the lower id.
  const std::uint64_t above = vertex("a", "n", I(kTwo53 + 1));
  const std::uint64_t exact = vertex("a", "n", I(kTwo53));
  registerIndex("vertex", "", "n");
  // The form cannot tell the two rows apart, so the lookup has to compare the stored integers for
  // both inclusion and exclusion.
  EXPECT_EQ(find("n", PredicateKind::kEq, I(kTwo53)).value(), Ids{exact});
  EXPECT_EQ(find("n", PredicateKind::kEq, I(kTwo53 + 1)).value(), Ids{above});
  EXPECT_EQ(find("n", PredicateKind::kGt, I(kTwo53)).value(), Ids{above});
  EXPECT_EQ(find("n", PredicateKind::kLt, I(kTwo53 + 1)).value(), Ids{exact});
  // With a double as the bound the comparison must still be exact. Turning the integer into a
  // double first would make 2^53 + 1 equal to the bound and lose it.
  EXPECT_EQ(find("n", PredicateKind::kGt, D(static_cast<double>(kTwo53))).value(), Ids{above});
  EXPECT_EQ(find("n", PredicateKind::kEq, D(static_cast<double>(kTwo53))).value(), Ids{exact});

  EXPECT_EQ(comparePropertyValues(I(kTwo53 + 1), D(static_cast<double>(kTwo53))),
            std::partial_ordering::greater);
  // Cutting off the fraction would make 0.5 and -0.5 both equal to 0.
  EXPECT_EQ(comparePropertyValues(D(0.5), I(0)), std::partial_ordering::greater);
  EXPECT_EQ(comparePropertyValues(D(-0.5), I(0)), std::partial_ordering::less);
  // 9.3e18 lies above the largest 64-bit integer, about 9.22e18, so this pair cannot be compared
  // by converting the double to an integer.
  EXPECT_EQ(comparePropertyValues(I(std::numeric_limits<std::int64_t>::max()), D(9.3e18)),
            std::partial_ordering::less);
  // NaN has no order against a number, nor has a text against an integer, so less, equal and
  // greater are all false for them.
  EXPECT_EQ(comparePropertyValues(D(std::nan("")), I(1)), std::partial_ordering::unordered);
  EXPECT_EQ(comparePropertyValues(S("a"), I(1)), std::partial_ordering::unordered);
  // Vertex and edge ids are different kinds that do compare, by their number.
  EXPECT_EQ(comparePropertyValues(PropertyValue::ofVertexId(3), PropertyValue::ofEdgeId(3)),
            std::partial_ordering::equivalent);
  EXPECT_EQ(comparePropertyValues(PropertyValue::ofBoolean(false), PropertyValue::ofBoolean(true)),
            std::partial_ordering::less);
  EXPECT_EQ(comparePropertyValues(PropertyValue(), PropertyValue()),
            std::partial_ordering::equivalent);
}

TEST_F(LayoutBIndexTest, LongTextsAreJudgedByTheirWholeValue) {
  // The index row keeps the first 500 bytes of a text, so low, mid, high and cut share one form
  // and come back in id order. That is why kLt lists low before cut, although cut is the smaller
  // text.
  const std::string prefix(500, 'p');
  const std::uint64_t low = vertex("a", "t", S(prefix + std::string(100, 'a')));
  const std::uint64_t mid = vertex("a", "t", S(prefix + std::string(100, 'm')));
  const std::uint64_t high = vertex("a", "t", S(prefix + std::string(100, 'z')));
  // This text is exactly as long as the part a row keeps. Its row looks like those of the longer
  // texts, so the form alone cannot show that it is complete.
  const std::uint64_t cut = vertex("a", "t", S(prefix));
  const std::uint64_t other = vertex("a", "t", S(std::string(500, 'q') + "x"));
  registerIndex("vertex", "", "t");

  const PropertyValue bound = S(prefix + std::string(100, 'm'));
  const PropertyValue upper = S(prefix + std::string(100, 'y'));
  EXPECT_EQ(find("t", PredicateKind::kEq, bound).value(), Ids{mid});
  EXPECT_EQ(find("t", PredicateKind::kGt, bound).value(), (Ids{high, other}));
  EXPECT_EQ(find("t", PredicateKind::kGte, bound).value(), (Ids{mid, high, other}));
  EXPECT_EQ(find("t", PredicateKind::kLt, bound).value(), (Ids{low, cut}));
  EXPECT_EQ(find("t", PredicateKind::kLte, bound).value(), (Ids{low, mid, cut}));
  // mid equals the lower bound, which kInside leaves out, and high lies above the upper bound.
  // kBetween includes its lower bound and so finds mid.
  EXPECT_EQ(find("t", PredicateKind::kInside, bound, &upper).value(), Ids{});
  EXPECT_EQ(find("t", PredicateKind::kBetween, bound, &upper).value(), Ids{mid});
  const PropertyValue lowBound = S(prefix + "b");
  // low goes on with "a" after the prefix and falls below "b", which leaves mid.
  EXPECT_EQ(find("t", PredicateKind::kInside, lowBound, &upper).value(), Ids{mid});
  EXPECT_EQ(find("t", PredicateKind::kBetween, S(prefix), &upper).value(), (Ids{low, mid, cut}));
  // The prefix asked for has 501 bytes, one more than a row keeps, so the whole stored text must
  // be read to pick mid from the four candidates.
  EXPECT_EQ(find("t", PredicateKind::kStartingWith, S(prefix + "m")).value(), Ids{mid});
  EXPECT_EQ(find("t", PredicateKind::kStartingWith, S("pp")).value(), (Ids{low, mid, high, cut}));
}

TEST_F(LayoutBIndexTest, StartingWithAndEqualityAcrossLabels) {
  const std::uint64_t ann1 = vertex("person", "name", S("ann"));
  const std::uint64_t anna = vertex("person", "name", S("anna"));
  const std::uint64_t shortText = vertex("person", "name", S("a"));
  const std::uint64_t number = vertex("person", "name", I(7));
  const std::uint64_t ann2 = vertex("robot", "name", S("ann"));
  const std::uint64_t ann3 = vertex("person", "name", S("ann"));
  registerIndex("vertex", "", "name");
  // ann3 was created after ann2 but comes before it, because the rows of "person" precede those of
  // "robot".
  EXPECT_EQ(find("name", PredicateKind::kEq, S("ann")).value(), (Ids{ann1, ann3, ann2}));
  // "a" is shorter than the prefix and 7 is not a text, so neither is found.
  EXPECT_EQ(find("name", PredicateKind::kStartingWith, S("an")).value(),
            (Ids{ann1, ann3, anna, ann2}));
  // Kept to one label, the lookup reads that label's rows only.
  EXPECT_EQ(find("name", PredicateKind::kEq, S("ann"), nullptr, "person").value(),
            (Ids{ann1, ann3}));
  EXPECT_EQ(find("name", PredicateKind::kEq, S("ann"), nullptr, "robot").value(), Ids{ann2});
  EXPECT_EQ(find("name", PredicateKind::kGte, S("ann"), nullptr, "person").value(),
            (Ids{ann1, ann3, anna}));
  // An unknown label has no rows and gives an empty result, whereas a key without a registration
  // is an error even when the label exists.
  EXPECT_EQ(find("name", PredicateKind::kEq, S("ann"), nullptr, "nobody").value(), Ids{});
  EXPECT_EQ(find("other", PredicateKind::kEq, S("ann"), nullptr, "person").error(),
            Error::PropertyNotIndexed);
  (void)shortText;
  (void)number;
}

// Writers keep exactly one index row per indexed value, so a row whose form decides
// the answer is taken as it stands. Where the form is unsure (here: integers from 2^53
// up sharing one double) the live data decides, and a row whose vertex or value
// changed underneath it yields nothing.
TEST_F(LayoutBIndexTest, StaleRowsAndMissingDataYieldNothing) {
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  // The three values share the form of 2^53, so a lookup near it meets three rows and has to
  // consult the data behind them.
  const std::uint64_t gone = vertex("a", "n", I(kTwo53));
  const std::uint64_t changed = vertex("a", "n", I(kTwo53));
  const std::uint64_t kept = vertex("a", "n", I(kTwo53 + 1));
  registerIndex("vertex", "", "n");
  registerIndex("vertex", "", "never");

  // Change data underneath the index rows, as a stale row would find it.
  auto txn = store->beginWrite();
  ASSERT_TRUE(txn);
  // walDel and walPut change the tables directly and leave the index alone, so the three rows stay
  // as they were built.
  ASSERT_TRUE(store->walDel(*txn, Table::kVertices, u64Key(gone)));
  // The first value() unwraps the Result, the second the optional id inside it.
  auto propertyId = store->dictLookup(*txn, Table::kVertexPropertyDict, "n").value().value();
  ASSERT_TRUE(store->walPut(*txn, Table::kVertexProperties, propertyRowKey(changed, propertyId),
                            sortableValue(I(std::int64_t{1} << 60))));
  ASSERT_TRUE(store->commit(*txn));

  // The forms let in three rows, but one vertex is gone and the changed one now holds 2^60, above
  // the bound.
  EXPECT_EQ(find("n", PredicateKind::kLte, I(kTwo53 + 1)).value(), Ids{kept});
  EXPECT_EQ(find("n", PredicateKind::kEq, I(kTwo53)).value(), Ids{});
  // The changed vertex does hold 2^60, but its index row still has the form of 2^53, which this
  // search does not reach.
  EXPECT_EQ(find("n", PredicateKind::kEq, I(std::int64_t{1} << 60)).value(), Ids{});
  // A registered key that no vertex has used gives an empty result, unlike the unregistered key
  // below.
  EXPECT_EQ(find("never", PredicateKind::kEq, I(1)).value(), Ids{});

  auto missing = find("unregistered", PredicateKind::kEq, I(1));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::PropertyNotIndexed);
  // Even a predicate the index never serves names the missing registration.
  EXPECT_EQ(find("unregistered", PredicateKind::kNeq, I(1)).error(), Error::PropertyNotIndexed);
}

TEST_F(LayoutBIndexTest, LookupWithoutAnyVertexLabel) {
  registerIndex("vertex", "", "name");
  // The store has no vertex, so there is no label section to search. That counts as nothing found,
  // not as an error.
  EXPECT_EQ(find("name", PredicateKind::kEq, S("x")).value(), Ids{});
}

TEST_F(LayoutBIndexTest, FindVertexByKeyWithAndWithoutIndex) {
  // a and b hold equal numbers of different kinds, so both match a search for 4 and the lower id
  // decides.
  const std::uint64_t a = vertex("a", "k", I(4));
  const std::uint64_t b = vertex("a", "k", D(4.0));
  const std::uint64_t c = vertex("a", "k", S("x"));
  auto txn = store->beginRead();
  ASSERT_TRUE(txn);
  // Unindexed: the first match in vertex order; integers and doubles meet.
  EXPECT_EQ(store->findVertexByKey(*txn, "k", I(4)).value(), std::optional<std::uint64_t>(a));
  EXPECT_EQ(store->findVertexByKey(*txn, "k", D(4.0)).value(), std::optional<std::uint64_t>(a));
  EXPECT_EQ(store->findVertexByKey(*txn, "k", S("x")).value(), std::optional<std::uint64_t>(c));
  // No match, an unknown key and NaN each give an empty optional. Unlike findVerticesByProperty,
  // this lookup does not require a registration.
  EXPECT_EQ(store->findVertexByKey(*txn, "k", S("y")).value(), std::nullopt);
  EXPECT_EQ(store->findVertexByKey(*txn, "nokey", I(4)).value(), std::nullopt);
  EXPECT_EQ(store->findVertexByKey(*txn, "k", D(std::nan(""))).value(), std::nullopt);
  store->abort(*txn);

  registerIndex("vertex", "", "k");
  // An LMDB read transaction keeps the snapshot it began with, so a new one is needed to see the
  // index just built.
  txn = store->beginRead();
  ASSERT_TRUE(txn);
  // The answers match those of the unindexed scan. 4 and 4.0 share a form, and within a form the
  // lower id comes first.
  EXPECT_EQ(store->findVertexByKey(*txn, "k", I(4)).value(), std::optional<std::uint64_t>(a));
  EXPECT_EQ(store->findVertexByKey(*txn, "k", S("x")).value(), std::optional<std::uint64_t>(c));
  EXPECT_EQ(store->findVertexByKey(*txn, "k", S("y")).value(), std::nullopt);
  store->abort(*txn);
  (void)b;
}

// The walk a top-n selection reads: index forms from either end, each run of one
// form in ascending id order, label sections merged by form, and only over numbers.
TEST_F(LayoutBIndexTest, NumberWalkGoesFromEitherEndInIdOrderWithinAForm) {
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  const double inf = std::numeric_limits<double>::infinity();
  const double two53 = static_cast<double>(kTwo53);
  // The order of creation sets the ids that break ties: five before fiveReal, above before exact,
  // negZero before zero.
  const std::uint64_t five = vertex("p", "n", I(5));
  const std::uint64_t above = vertex("p", "n", I(kTwo53 + 1));
  const std::uint64_t three = vertex("p", "n", I(3));
  const std::uint64_t nan = vertex("p", "n", D(std::nan("")));
  const std::uint64_t fiveReal = vertex("p", "n", D(5.0));
  const std::uint64_t exact = vertex("p", "n", I(kTwo53));
  const std::uint64_t low = vertex("p", "n", D(-inf));
  const std::uint64_t negZero = vertex("p", "n", D(-0.0));
  const std::uint64_t zero = vertex("p", "n", I(0));
  const std::uint64_t six = vertex("q", "n", I(6));
  const std::uint64_t fiveQ = vertex("q", "n", PropertyValue::ofFloat(5.0));
  const std::uint64_t high = vertex("p", "n", D(inf));
  registerIndex("vertex", "", "n");
  using Rows = std::vector<std::pair<std::uint64_t, double>>;

  auto down = walk("n", true, "p");
  ASSERT_TRUE(down) << errorName(down.error());
  ASSERT_EQ(down->size(), 10u);
  // The positive NaN sorts above infinity, so it leads the descending walk and ends the ascending
  // one. It equals nothing, itself included, so isnan checks it and the comparison of pairs leaves
  // it out.
  EXPECT_EQ((*down)[0].first, nan);
  EXPECT_TRUE(std::isnan((*down)[0].second));
  const Rows rest(down->begin() + 1, down->end());
  // 2^53 + 1 shares the form of 2^53; -0.0 the form of 0.
  EXPECT_EQ(rest, (Rows{{high, inf},
                        {above, two53},
                        {exact, two53},
                        {five, 5},
                        {fiveReal, 5},
                        {three, 3},
                        {negZero, 0},
                        {zero, 0},
                        {low, -inf}}));

  auto up = walk("n", false, "p");
  ASSERT_TRUE(up) << errorName(up.error());
  ASSERT_EQ(up->size(), 10u);
  // This is not the descending list reversed: above still precedes exact, and five still precedes
  // fiveReal. Reversing the rows one by one would swap such pairs.
  EXPECT_EQ(Rows(up->begin(), up->begin() + 9), (Rows{{low, -inf},
                                                      {negZero, 0},
                                                      {zero, 0},
                                                      {three, 3},
                                                      {five, 5},
                                                      {fiveReal, 5},
                                                      {above, two53},
                                                      {exact, two53},
                                                      {high, inf}}));
  EXPECT_EQ(up->back().first, nan);

  // Every label: q's rows merge in by form, after p's of an equal form.
  auto all = walk("n", true);
  ASSERT_TRUE(all) << errorName(all.error());
  Ids order;
  for (const auto& row : *all) order.push_back(row.first);
  // six falls between 2^53 and 5 although it belongs to the second label. At form 5 the two rows
  // of p come first, then fiveQ, because p has the lower label id.
  EXPECT_EQ(order,
            (Ids{nan, high, above, exact, six, five, fiveReal, fiveQ, three, negZero, zero, low}));
  auto allUp = walk("n", false);
  ASSERT_TRUE(allUp);
  order.clear();
  for (const auto& row : *allUp) order.push_back(row.first);
  EXPECT_EQ(order,
            (Ids{low, negZero, zero, three, five, fiveReal, fiveQ, six, above, exact, high, nan}));

  // As with the lookups, an unknown label gives no rows and an unregistered key gives an error.
  EXPECT_EQ(walk("n", true, "none").value(), Rows{});
  EXPECT_EQ(walk("never", true).error(), Error::PropertyNotIndexed);
}

// A form of another kind anywhere in a walked section (texts long or short,
// booleans, null) or a NaN at its low end orders rows apart from their values: the
// walk refuses, and a section of numbers alone still walks.
TEST_F(LayoutBIndexTest, NumberWalkRefusesSectionsWithOtherKinds) {
  // Each case uses a key of its own, so one store can serve them all. The odd value sits under "r"
  // while "p" holds just 1 and 9, which puts them in separate sections of the index. The last case
  // is a NaN with its sign bit set, which sorts below negative infinity, unlike the positive NaN
  // that the test above walks.
  const struct {
    const char* key;
    PropertyValue odd;
  } cases[] = {
      {"text", S("x")},
      {"long", S(std::string(700, 'l'))},
      {"flag", PropertyValue::ofBoolean(false)},
      {"null", PropertyValue::ofNull()},
      {"negnan", D(std::copysign(std::nan(""), -1.0))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    vertex("p", c.key, I(1));
    vertex("p", c.key, I(9));
    const std::uint64_t other = vertex("r", c.key, c.odd);
    registerIndex("vertex", "", c.key);
    // Both directions must refuse, wherever the odd form sorts relative to the numbers.
    EXPECT_EQ(walk(c.key, true).error(), Error::Unsupported);
    EXPECT_EQ(walk(c.key, false).error(), Error::Unsupported);
    EXPECT_EQ(walk(c.key, true, "r").error(), Error::Unsupported);
    // Kept to "p", the walk does not touch the section of "r" and returns 9 before 1.
    auto numbers = walk(c.key, true, "p");
    ASSERT_TRUE(numbers) << errorName(numbers.error());
    ASSERT_EQ(numbers->size(), 2u);
    EXPECT_EQ((*numbers)[0].second, 9);
    EXPECT_NE((*numbers)[0].first, other);
  }
}

}  // namespace
}  // namespace korvane::storage::layout_b
