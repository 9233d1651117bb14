#include "engine/values/gremlin_value.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>

#include "base/clock.h"
#include "engine/values/nesting.h"
#include "engine/values/query_budget.h"
#include "engine/values/step.h"
#include "engine/values/symbolic_expr.h"
#include "engine/values/value_size.h"
#include "query/query_test_util.h"

namespace korvane::values {
namespace {

using query::testing::i32;
using query::testing::pred;
using query::testing::str;

TEST(GremlinValueTest, KindNamesInKindOrder) {
  const char* want[] = {"int",      "long",      "string",          "list",
                        "set",      "map",       "bytecode",        "symbolic",
                        "vertex",   "edge",      "boolean",         "double",
                        "uuid",     "null_val",  "predicate",       "path",
                        "bulk_set", "traverser", "vertex_property", "date"};
  static_assert(std::size(want) == kValueKindCount);
  for (int k = 0; k < kValueKindCount; ++k) {
    EXPECT_EQ(valueTypeName(static_cast<ValueKind>(k)), want[k]);
  }
  // Each payload type sits at the index of its kind number.
  EXPECT_EQ(GremlinValue::ofDouble(1).kind(), ValueKind::kDouble);
  EXPECT_EQ(GremlinValue::ofBool(true).kind(), ValueKind::kBoolean);
  EXPECT_EQ(GremlinValue::ofDate(0).kind(), ValueKind::kDate);
  EXPECT_EQ(GremlinValue(Uuid{}).kind(), ValueKind::kUuid);
  EXPECT_EQ(GremlinValue().kind(), ValueKind::kNullVal);
  EXPECT_EQ(GremlinValue(VertexProperty{}).kind(), ValueKind::kVertexProperty);
}

TEST(GremlinValueTest, MapKeepsInsertionOrderThroughCopies) {
  ValueMap map;
  map.insert("b", i32(1));
  map.insert("a", i32(2));
  map.insert("c", i32(3));
  map.insert("a", i32(9));  // replaces, keeps its place
  GremlinValue value(map);
  GremlinValue copy = value;
  std::vector<std::string> keys;
  for (const auto& [key, item] : copy.get<ValueKind::kMap>()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_EQ(*copy.get<ValueKind::kMap>().find("a"), i32(9));
}

TEST(GremlinValueTest, LargeMapLooksUpThroughItsIndex) {
  ValueMap map;
  for (int i = 0; i < 100; ++i) map.insert("k" + std::to_string(i), i32(i));
  map.insert("k42", i32(-1));
  ValueMap copy = map;
  map.insert("late", i32(7));
  EXPECT_EQ(map.size(), 101u);
  EXPECT_EQ(copy.size(), 100u);
  EXPECT_EQ(*copy.find("k42"), i32(-1));
  EXPECT_EQ(copy.entries()[42].first, "k42");
  EXPECT_EQ(copy.find("late"), nullptr);
  EXPECT_EQ(*map.find("late"), i32(7));
  EXPECT_EQ(*map.find("k99"), i32(99));
}

// Copies own their contents: changing or destroying one never touches the other.
TEST(GremlinValueTest, CopiesAreIndependent) {
  Vertex v{7, "person", {}};
  v.properties.insert("name", str("ann"));
  Edge e;
  e.id = 3;
  e.label = "knows";
  e.outVLabel = "person";  // inVLabel stays absent
  VertexProperty vp{"name", Box<GremlinValue>(str("ann")), 5, "x"};
  BulkSet bulk;
  bulk.entries.push_back(BulkEntry{Box<GremlinValue>(GremlinValue(v)), 2});
  Path path{{{"a"}, {}}, {GremlinValue(v), GremlinValue(e)}};
  values::SymbolicExpr sum{
      values::SymbolicBinaryOp{1, values::SymbolicExpr{values::SymbolicLit{i32(2)}},
                               values::SymbolicExpr{values::SymbolicCall{
                                   "f", {values::SymbolicExpr{values::SymbolicVar{"x"}}}}}}};

  std::vector<GremlinValue> originals = {
      GremlinValue(v),
      GremlinValue(e),
      GremlinValue(vp),
      GremlinValue(bulk),
      GremlinValue(path),
      GremlinValue(TraverserValue{3, Box<GremlinValue>(GremlinValue(v))}),
      GremlinValue(SymbolicRef(sum)),
      pred("within", {str("a"), GremlinValue::ofList({i32(1)})}),
      GremlinValue(Set{{str("s")}}),
  };
  for (const auto& original : originals) {
    auto* copy = new GremlinValue(original);
    EXPECT_EQ(*copy, original) << valueTypeName(original.kind());
    GremlinValue again = *copy;
    delete copy;  // the original and `again` must not be touched
    EXPECT_EQ(again, original) << valueTypeName(original.kind());
  }

  GremlinValue edgeCopy = GremlinValue(e);
  EXPECT_FALSE(edgeCopy.get<ValueKind::kEdge>().inVLabel.has_value());
  EXPECT_EQ(edgeCopy.get<ValueKind::kEdge>().outVLabel, std::optional<std::string>("person"));

  GremlinValue symbolic{SymbolicRef(sum)};
  GremlinValue symbolicCopy = symbolic;
  EXPECT_NE(&symbolic.get<ValueKind::kSymbolic>().expr(),
            &symbolicCopy.get<ValueKind::kSymbolic>().expr());
  EXPECT_EQ(symbolicCopy.get<ValueKind::kSymbolic>().expr().kind(),
            values::SymbolicKind::kBinaryOp);
}

// A bytecode's steps are immutable and shared by its copies, so any copy may
// outlive the others.
TEST(GremlinValueTest, BytecodeCopiesShareImmutableSteps) {
  Bytecode bc;
  bc.steps.emplace_back("out", std::vector<GremlinValue>{str("x")});
  auto* original = new GremlinValue(GremlinValue::ofBytecode(std::move(bc)));
  GremlinValue copy = *original;
  EXPECT_EQ(&copy.asBytecode(), &original->asBytecode());
  StepListRef steps = stepListOf(copy.get<ValueKind::kBytecode>());
  delete original;
  ASSERT_EQ(steps->size(), 1u);
  EXPECT_EQ((*steps)[0].name, "out");
  EXPECT_EQ(copy.asBytecode().steps[0].args[0], str("x"));
}

TEST(GremlinValueTest, AMovedFromValueIsNullAndSafeToCopy) {
  // A value moved out of a list leaves null_val behind, safe to copy and free.
  GremlinValue vertices = GremlinValue::ofList({GremlinValue(Vertex{1, "v", {}})});
  auto& source = vertices.get<ValueKind::kList>().items;
  std::vector<GremlinValue> moved;
  moved.push_back(std::move(source[0]));
  EXPECT_EQ(source[0], GremlinValue());
  GremlinValue copy = vertices;
  EXPECT_EQ(copy, GremlinValue::ofList({GremlinValue()}));
}

TEST(GremlinValueTest, CopyLiteralValue) {
  for (const GremlinValue& literal :
       {i32(1), GremlinValue::ofLong(2), GremlinValue::ofBool(true), GremlinValue::ofDouble(0.5),
        GremlinValue(Uuid{1, 2}), GremlinValue::ofDate(-1), GremlinValue(), str("x"),
        GremlinValue::ofList({i32(1), GremlinValue::ofList({str("y")})})}) {
    auto copy = copyLiteralValue(literal);
    ASSERT_TRUE(copy.has_value()) << valueTypeName(literal.kind());
    EXPECT_EQ(*copy, literal);
  }
  for (const GremlinValue& refused :
       {GremlinValue(Set{}), GremlinValue(ValueMap{}), GremlinValue::ofBytecode(Bytecode{}),
        GremlinValue(Vertex{}), GremlinValue(Edge{}), pred("eq"), GremlinValue(Path{}),
        GremlinValue(BulkSet{}), GremlinValue(TraverserValue{}), GremlinValue(VertexProperty{}),
        GremlinValue::ofList({i32(1), GremlinValue(ValueMap{})})}) {
    auto copy = copyLiteralValue(refused);
    ASSERT_FALSE(copy.has_value()) << valueTypeName(refused.kind());
    EXPECT_EQ(copy.error(), Error::UnsupportedBindingType);
  }
}

// A map keyed by values (what group() and tree() build) holds each key beside its
// text: both count, in bytes and in depth, so a value cannot grow or nest unseen
// through its keys.
TEST(ValueSizeTest, MapKeysOfOtherKindsCountInBytesAndDepth) {
  GremlinValue deep = i32(1);
  for (int i = 0; i < 10; ++i) deep = GremlinValue::ofList({deep});
  ValueMap byText;
  byText.insert("k", GremlinValue(ValueMap()));
  ValueMap byValue;
  byValue.appendKeyed(deep, "k", GremlinValue(ValueMap()));
  const GremlinValue keyed(byValue);
  EXPECT_GE(approximateValueBytes(keyed),
            approximateValueBytes(GremlinValue(byText)) + approximateValueBytes(deep));
  EXPECT_TRUE(nestsDeeperThan(keyed, 10));
  EXPECT_FALSE(nestsDeeperThan(keyed, 11));
  EXPECT_TRUE(measureValue(keyed, 10).tooDeep);
  const ValueMeasure within = measureValue(keyed, 11);
  EXPECT_FALSE(within.tooDeep);
  EXPECT_EQ(within.bytes, approximateValueBytes(keyed));
  // Texts count their bytes; elements their stored properties, which never nest.
  EXPECT_GE(approximateValueBytes(str(std::string(1000, 'x'))),
            approximateValueBytes(str("")) + 1000);
  Vertex vertex;
  vertex.properties.insert("name", str(std::string(500, 'n')));
  EXPECT_FALSE(measureValue(GremlinValue(vertex), 0).tooDeep);
  EXPECT_GT(approximateValueBytes(GremlinValue(vertex)), 500u);
}

TEST(QueryBudgetTest, HoldersChargeUpToTheLimitAndCreditWhenTheyLetGo) {
  QueryBudget budget(1000);
  {
    HeldBytes first;
    ASSERT_TRUE(first.add(budget, 600));
    HeldBytes second;
    // A charge past the limit counts nothing.
    auto refused = second.add(budget, 401);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), Error::QueryResultTooLarge);
    EXPECT_EQ(budget.held(), 600u);
    ASSERT_TRUE(second.add(budget, 400));
    EXPECT_EQ(budget.held(), 1000u);
    // A moved charge is credited once, by its new holder.
    HeldBytes moved = std::move(second);
    EXPECT_EQ(second.bytes(), 0u);
    moved.clear();
    EXPECT_EQ(budget.held(), 600u);
    ASSERT_TRUE(moved.add(budget, 100));
  }
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_EQ(budget.peak(), 1000u);
  // A path object's charge lives with the budget it keeps alive; a copy holds none.
  auto shared = std::make_shared<QueryBudget>(0);
  {
    SharedCharge charge;
    ASSERT_TRUE(charge.add(shared, 50));
    SharedCharge copy = charge;
    EXPECT_EQ(shared->held(), 50u);
  }
  EXPECT_EQ(shared->held(), 0u);
}

// A build that charges a great deal within one pass looks at the clock and the stop
// flag itself, so it ends on time without waiting for the next traverser.
TEST(QueryBudgetTest, LongBuildsWatchTheDeadlineAndTheStopFlag) {
  QueryBudget late(0);
  late.setDeadline(monotonicMillis() - 1000, 10, nullptr);
  auto big = late.charge(2u << 20);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(), Error::TraversalTimeout);
  Result<void> many;
  for (int i = 0; i < 2000 && many; ++i) many = late.charge(1);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error(), Error::TraversalTimeout);

  std::atomic<bool> stop{true};
  QueryBudget stopped(0);
  stopped.setDeadline(monotonicMillis(), 60000, &stop);
  auto refused = stopped.charge(2u << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::ShuttingDown);

  // Within its time a budget charges as usual.
  QueryBudget onTime(0);
  onTime.setDeadline(monotonicMillis(), 60000, nullptr);
  EXPECT_TRUE(onTime.charge(2u << 20));
}

}  // namespace
}  // namespace korvane::values
