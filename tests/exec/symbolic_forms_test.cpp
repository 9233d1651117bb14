// The stored form and the graph form of symbolic expressions.

#include "engine/exec/symbolic_forms.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "exec/exec_session.h"
#include "exec/symbolic_builders.h"

namespace korvane::exec::testing {
namespace {

using values::SymbolicExpr;

// Two lowercase digits per byte, with a space between bytes and none at the ends: the bytes 0x01
// and 0x78 give "01 78", and empty input gives an empty string.
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  // Unsigned is needed because a plain char may be negative for bytes from 0x80 up, and the shift
  // would then index before the digit table.
  for (unsigned char c : bytes) {
    if (!out.empty()) out.push_back(' ');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// Fixed bytes pin the layout that stored data depends on; a round trip alone would still pass if
// writer and reader changed together.
TEST(SymbolicStoredForm, BytesAndRoundTrip) {
  auto gt = writeStoredSymbolicExpr(binary("gt", var("x"), lit(I(3))));
  ASSERT_TRUE(gt);
  // The run 02 00 01 78 is var("x"), and it appears unchanged in the unary case below, so an
  // operand is encoded the same way under either parent. The integer 3 ends in 03, its low byte
  // last.
  EXPECT_EQ(hex(*gt), "04 02 02 00 01 78 01 00 00 00 00 03");
  auto neg = writeStoredSymbolicExpr(unary("neg", var("x")));
  ASSERT_TRUE(neg);
  EXPECT_EQ(hex(*neg), "03 01 02 00 01 78");

  // The mix covers both operator shapes, a text with a quote inside, a double, a negative long, a
  // bool, a null, and calls with three arguments and with none.
  const SymbolicExpr samples[] = {
      binary("gt", var("x"), lit(I(3))),
      unary("neg", var("x")),
      binary("and_op", binary("eq", var("s"), lit(S("a\"b"))),
             binary("lt", lit(D(2.5)), lit(L(-7)))),
      call("f",
           {var("x"), lit(values::GremlinValue::ofBool(true)), lit(values::GremlinValue::null())}),
      call("g", {}),
  };
  for (const auto& expr : samples) {
    auto bytes = writeStoredSymbolicExpr(expr);
    ASSERT_TRUE(bytes);
    auto back = readStoredSymbolicExpr(*bytes);
    ASSERT_TRUE(back) << errorName(back.error());
    EXPECT_TRUE(*back == expr);
  }
}

TEST(SymbolicStoredForm, RefusesMalformedInput) {
  // The explicit lengths matter: several inputs contain zero bytes, and a std::string built from
  // the bare literal would stop at the first one. "\x02\x00\x05xy" would shrink from five bytes to
  // one and test something else.
  const struct {
    std::string bytes;
    Error error;
  } cases[] = {
      {std::string("\x09", 1), Error::InvalidSymbolicTag},
      {std::string("\x03\x03\x02\x00\x01x", 6), Error::InvalidSymbolicTag},
      {std::string("\x04\x0f\x02\x00\x01x\x02\x00\x01x", 10), Error::InvalidSymbolicTag},
      {std::string("\x01\x05", 2), Error::UnsupportedSymbolicLiteral},
      {std::string("\x02\x00\x05xy", 5), Error::EndOfStream},
      {std::string("\x01\x00\x00\x00", 4), Error::EndOfStream},
      {std::string(), Error::EndOfStream},
  };
  for (const auto& c : cases) {
    auto read = readStoredSymbolicExpr(c.bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error) << hex(c.bytes);
  }
  // A deeply nested value is refused, not walked until the stack runs out.
  std::string deep;
  // Each pair of bytes opens one more unary level, and the four bytes added after the loop are the
  // variable x. The 200004 bytes are thus complete, and depth alone is the reason to refuse them.
  for (int i = 0; i < 100000; ++i) deep += std::string("\x03\x00", 2);
  deep += std::string("\x02\x00\x01x", 4);
  auto read = readStoredSymbolicExpr(deep);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), Error::NestingTooDeep);

  auto unsupported = writeStoredSymbolicExpr(lit(values::GremlinValue::ofList({})));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), Error::UnsupportedSymbolicLiteral);
}

// x occurs at two depths, so the walk has to go into nested operands and still report it once.
TEST(SymbolicVars, CollectsEachNameOnce) {
  std::set<std::string> names;
  collectSymbolicVars(binary("add", var("x"), binary("mul", var("y"), var("x"))), names);
  EXPECT_EQ(names, (std::set<std::string>{"x", "y"}));
}

class SymbolicGraphForm : public ::testing::Test {
 protected:
  // Runs fn inside one write transaction and commits it, so later queries through session see the
  // result. A failed ASSERT in fn returns from fn alone; the commit below still runs.
  template <class Fn>
  void inWrite(Fn&& fn) {
    auto access = session.service().beginWriteAccess();
    ASSERT_TRUE(access);
    fn(access->graph(), access->txn());
    ASSERT_TRUE(access->commit());
  }
  ExecSession session;
};

TEST_F(SymbolicGraphForm, WritesAndReadsBack) {
  const SymbolicExpr expr = binary("gt", binary("add", var("a"), lit(I(1))), var("b"));
  // Declared outside the lambda because a lambda holding ASSERT macros must return void and cannot
  // hand the id back.
  std::uint64_t root = 0;
  inWrite([&](storage::GraphStore& graph, storage::Transaction txn) {
    auto written = writeSymbolicExprMap(graph, txn, expr, {{"a", "Real"}});
    ASSERT_TRUE(written) << errorName(written.error());
    root = *written;
    SymbolicSortTable sorts;
    auto back = readSymbolicExprMap(graph, txn, root, sorts);
    ASSERT_TRUE(back) << errorName(back.error());
    EXPECT_TRUE(*back == expr);
    // Only a was given a sort when writing. b comes back as "Int", the sort the reader reports for
    // a variable written without one.
    EXPECT_EQ(sorts, (SymbolicSortTable{{"a", "Real"}, {"b", "Int"}}));

    // Long literals stay long; doubles stay doubles.
    const SymbolicExpr literals = binary("eq", lit(L(5)), lit(D(1.5)));
    auto second = writeSymbolicExprMap(graph, txn, literals, {});
    ASSERT_TRUE(second);
    auto read = readSymbolicExprMap(graph, txn, *second, sorts);
    ASSERT_TRUE(read);
    EXPECT_TRUE(*read == literals);

    // The graph form refuses a null literal, although the stored byte form round-trips one.
    auto bad = writeSymbolicExprMap(graph, txn, lit(values::GremlinValue::null()), {});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), Error::UnsupportedLiteral);
  });
  // gt and add, then the eq of the literals.
  EXPECT_EQ(valueText(session.values("g.V().hasLabel('SymbolicOp').count()")[0]), "3L");
  EXPECT_EQ(valueText(session.values("g.V().hasLabel('SymbolicVar').values('name')")[0]), "'a'");
  auto litType = session.values("g.V().hasLabel('SymbolicLit').values('lit_type')");
  ASSERT_GE(litType.size(), 1u);
  EXPECT_EQ(valueText(litType[0]), "'int'");
}

// The steps build on each other: the same op vertex gains one piece at a time, and each piece
// moves the reader on to the next thing it misses. Reordering them changes which error comes
// first.
TEST_F(SymbolicGraphForm, ReaderErrors) {
  inWrite([&](storage::GraphStore& graph, storage::Transaction txn) {
    // A fresh sort table per read keeps one attempt from influencing the next.
    auto expectRead = [&](std::uint64_t id, Error error) {
      SymbolicSortTable sorts;
      auto read = readSymbolicExprMap(graph, txn, id, sorts);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error(), error);
    };
    auto note = graph.addVertex(txn, "SymbolicNote");
    expectRead(*note, Error::UnknownSymbolicVertexLabel);
    auto op = graph.addVertex(txn, "SymbolicOp");
    expectRead(*op, Error::MissingProperty);
    ASSERT_TRUE(graph.setProperty(txn, *op, "op", storage::PropertyValue::ofString("gt")));
    expectRead(*op, Error::MissingLeftOperand);
    // Overwrites "gt", so the property is present with the right type and only its value is wrong.
    ASSERT_TRUE(graph.setProperty(txn, *op, "op", storage::PropertyValue::ofString("zz")));
    expectRead(*op, Error::InvalidOperator);
    // "not" with arity 1 makes the vertex a unary operation, so the reader now asks for a single
    // operand instead of a left one.
    ASSERT_TRUE(graph.setProperty(txn, *op, "op", storage::PropertyValue::ofString("not")));
    ASSERT_TRUE(graph.setProperty(txn, *op, "arity", storage::PropertyValue::ofInteger(1)));
    expectRead(*op, Error::MissingOperand);
    // An operand edge back to itself: a loop, refused rather than followed forever.
    ASSERT_TRUE(graph.addEdge(txn, *op, *op, "operand", {}));
    expectRead(*op, Error::NestingTooDeep);
    auto callVertex = graph.addVertex(txn, "SymbolicCall");
    ASSERT_TRUE(graph.setProperty(txn, *callVertex, "name", storage::PropertyValue::ofString("f")));
    ASSERT_TRUE(
        graph.setProperty(txn, *callVertex, "arg_count", storage::PropertyValue::ofInteger(1)));
    expectRead(*callVertex, Error::MissingCallArg);
    // The name exists but holds an integer, which separates a wrong type from the missing property
    // tested above.
    auto varVertex = graph.addVertex(txn, "SymbolicVar");
    ASSERT_TRUE(graph.setProperty(txn, *varVertex, "name", storage::PropertyValue::ofInteger(1)));
    expectRead(*varVertex, Error::InvalidPropertyType);
  });
}

}  // namespace
}  // namespace korvane::exec::testing
