#include "engine/values/gremlin_value.h"

#include <gtest/gtest.h>

#include "engine/values/step.h"
#include "engine/values/symbolic_expr.h"
#include "query/query_test_util.h"

namespace korvane::values {
namespace {

using query::testing::i32;
using query::testing::pred;
using query::testing::str;

TEST(GremlinValueTest, KindNamesInKindOrder) {
  const char* want[] = {"int",     "long",     "string",    "list",           "set",
                        "map",     "bytecode", "symbolic",  "vertex",         "edge",
                        "boolean", "double",   "uuid",      "null_val",       "predicate",
                        "path",    "bulk_set", "traverser", "vertex_property"};
  for (int k = 0; k < kValueKindCount; ++k) {
    EXPECT_EQ(valueTypeName(static_cast<ValueKind>(k)), want[k]);
  }
  // Each payload type sits at the index of its kind number.
  EXPECT_EQ(GremlinValue::ofDouble(1).kind(), ValueKind::kDouble);
  EXPECT_EQ(GremlinValue::ofBool(true).kind(), ValueKind::kBoolean);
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
        GremlinValue(Uuid{1, 2}), GremlinValue(), str("x"),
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

}  // namespace
}  // namespace korvane::values
