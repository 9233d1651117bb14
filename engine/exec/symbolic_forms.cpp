/*
 * Converts symbolic expression trees to and from two stored forms: a compact byte string and a
 * subgraph of labelled vertices joined by edges. Each form has a recursive writer and a matching
 * recursive reader, started at depth 0 by the functions after the unnamed namespace. The byte form
 * records an operator as its index in the name tables, the graph form as the name found there, so
 * both depend on those tables. Variable sorts travel only with the graph form. A failure comes
 * back as a Result error and ends the walk at once.
 */
#include "engine/exec/symbolic_forms.h"

#include <bit>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "engine/values/step.h"

// Binds `name` to the value of a Result, or returns its error.
#define SYMBOLIC_TRY(name, expr)                          \
  auto name##_result = (expr);                            \
  if (!name##_result) return fail(name##_result.error()); \
  auto name = std::move(*name##_result)

namespace korvane::exec {

using storage::PropertyKind;
using storage::PropertyValue;
using values::GremlinValue;
using values::SymbolicExpr;
using values::ValueKind;

namespace {

// The position of a name is the operator code held in expressions and in the byte form, and the
// name itself is what the graph form stores. Reordering would change the meaning of stored bytes,
// and renaming would make stored vertices unreadable.
constexpr std::string_view kUnaryNames[] = {"not", "neg", "abs"};
// Same contract as the unary table: "eq" is code 0, "add" is 6 and "implies" is 14. A new operator
// has to go at the end to leave the existing codes alone.
constexpr std::string_view kBinaryNames[] = {"eq",  "neq",    "gt",    "gte", "lt",
                                             "lte", "add",    "sub",   "mul", "div",
                                             "mod", "and_op", "or_op", "xor", "implies"};

// First byte of each node in the byte form. The numbers are stored, so they must stay fixed; 0 is
// not used, and a reader meeting it answers InvalidSymbolicTag.
enum NodeByte : std::uint8_t {
  kLitByte = 1,
  kVarByte = 2,
  kUnaryByte = 3,
  kBinaryByte = 4,
  kCallByte = 5
};

// Appends the low `bytes` bytes of value, most significant first: 258 in 4 bytes becomes 00 00 01
// 02. Higher bytes are dropped without an error, so callers check the range of sizes beforehand.
void putBig(std::string& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// A name is a 2-byte length followed by its bytes, so 65535 bytes is the longest. The check comes
// before anything is appended, since a cut-off length would make the reader lose its place.
Result<void> putName(std::string& out, const std::string& name) {
  if (name.size() > std::numeric_limits<std::uint16_t>::max()) return fail(Error::Overflow);
  putBig(out, name.size(), 2);
  out += name;
  return {};
}

// Appends a node in prefix order: tag byte, then operator or name, then children. With x a
// variable, eq(x, 5) gives 4 0, then 2 00 01 'x', then 1, the int kind byte and 00 00 00 05: 12
// bytes. There is no node length or end mark, so readNode must consume exactly the same fields in
// the same order.
Result<void> writeNode(const SymbolicExpr& expr, std::string& out, int depth) {
  if (depth > kMaxSymbolicDepth) return fail(Error::NestingTooDeep);
  switch (expr.kind()) {
    case values::SymbolicKind::kLit: {
      const GremlinValue& value = std::get<values::SymbolicLit>(expr.node).value;
      out.push_back(static_cast<char>(kLitByte));
      // The numeric value of ValueKind goes into the stored bytes, so renumbering that enum would
      // change how existing literals are read.
      out.push_back(static_cast<char>(value.kind()));
      switch (value.kind()) {
        // Negative ints keep their two's complement bits: -2 is written as ff ff ff fe, and the
        // reader casts back through uint32 to int32.
        case ValueKind::kInt: putBig(out, static_cast<std::uint32_t>(value.asInt()), 4); return {};
        case ValueKind::kLong:
          putBig(out, static_cast<std::uint64_t>(value.asLong()), 8);
          return {};
        case ValueKind::kString: {
          const std::string& text = value.asString();
          if (text.size() > std::numeric_limits<std::uint32_t>::max()) return fail(Error::Overflow);
          putBig(out, text.size(), 4);
          out += text;
          return {};
        }
        case ValueKind::kBoolean: out.push_back(value.asBool() ? 1 : 0); return {};
        case ValueKind::kDouble:
          // The bit pattern is stored rather than a decimal text, so nothing is rounded: 1.0 is
          // written as 3f f0 followed by six zero bytes.
          putBig(out, std::bit_cast<std::uint64_t>(value.asDouble()), 8);
          return {};
        // The kind byte alone says null; no payload follows.
        case ValueKind::kNullVal: return {};
        default: return fail(Error::UnsupportedSymbolicLiteral);
      }
    }
    case values::SymbolicKind::kVar:
      out.push_back(static_cast<char>(kVarByte));
      return putName(out, std::get<values::SymbolicVar>(expr.node).name);
    case values::SymbolicKind::kUnaryOp: {
      const auto& op = std::get<values::SymbolicUnaryOp>(expr.node);
      out.push_back(static_cast<char>(kUnaryByte));
      out.push_back(static_cast<char>(op.op));
      return writeNode(*op.operand, out, depth + 1);
    }
    case values::SymbolicKind::kBinaryOp: {
      const auto& op = std::get<values::SymbolicBinaryOp>(expr.node);
      out.push_back(static_cast<char>(kBinaryByte));
      out.push_back(static_cast<char>(op.op));
      // Left goes before right, with nothing marking which is which. Swapping the two would turn
      // sub(a, b) into sub(b, a) on reading.
      KORVANE_TRY_VOID(writeNode(*op.left, out, depth + 1));
      return writeNode(*op.right, out, depth + 1);
    }
    case values::SymbolicKind::kCall: {
      const auto& call = std::get<values::SymbolicCall>(expr.node);
      out.push_back(static_cast<char>(kCallByte));
      KORVANE_TRY_VOID(putName(out, call.name));
      if (call.args.size() > std::numeric_limits<std::uint16_t>::max())
        return fail(Error::Overflow);
      // The argument count has to precede the arguments, because it is the only thing telling the
      // reader where the call ends.
      putBig(out, call.args.size(), 2);
      for (const auto& arg : call.args) KORVANE_TRY_VOID(writeNode(arg, out, depth + 1));
      return {};
    }
  }
  // Reached only if the kind matches none of the cases, as each of them returns.
  return fail(Error::InvalidSymbolicTag);
}

// A cursor over borrowed bytes. Both read methods check what is left before they advance, so at_
// never passes the end and a failed read leaves the position unchanged.
class ByteReader {
 public:
  explicit ByteReader(std::string_view bytes) : bytes_(bytes) {}
  Result<std::uint64_t> big(int count) {
    // Subtracting from the size cannot wrap, since at_ is at most the size; adding count to at_ is
    // avoided in the same way in text().
    if (bytes_.size() - at_ < static_cast<std::size_t>(count)) return fail(Error::EndOfStream);
    std::uint64_t value = 0;
    // Undoes putBig: bytes 01 02 give 1, then 1 * 256 + 2 = 258. The cast to uint8 matters where
    // char is signed, as a byte of ff would otherwise fill all the upper bits with ones.
    for (int i = 0; i < count; ++i) value = (value << 8) | static_cast<std::uint8_t>(bytes_[at_++]);
    return value;
  }
  // The length is compared with the remaining bytes before the string is built, so a large length
  // in a short input fails without allocating that much.
  Result<std::string> text(std::size_t length) {
    if (bytes_.size() - at_ < length) return fail(Error::EndOfStream);
    std::string out(bytes_.substr(at_, length));
    at_ += length;
    return out;
  }
  bool atEnd() const { return at_ == bytes_.size(); }

 private:
  // Not owned: the caller's buffer has to outlive the reader. Strings handed out by text() are
  // copies and do not depend on it.
  std::string_view bytes_;
  std::size_t at_ = 0;
};

// Reads one node and its children from the cursor, mirroring writeNode field by field. The root is
// depth 0 and a node at exactly kMaxSymbolicDepth is still accepted. The check runs before any
// byte is read, which bounds the recursion whatever the input holds.
Result<SymbolicExpr> readNode(ByteReader& in, int depth) {
  if (depth > kMaxSymbolicDepth) return fail(Error::NestingTooDeep);
  SYMBOLIC_TRY(kind, in.big(1));
  SymbolicExpr expr;
  switch (kind) {
    case kLitByte: {
      SYMBOLIC_TRY(literalKind, in.big(1));
      GremlinValue value;
      switch (static_cast<ValueKind>(literalKind)) {
        // These cases need their braces: SYMBOLIC_TRY declares variables, and C++ does not let a
        // later case label jump past their initialisation.
        case ValueKind::kInt: {
          SYMBOLIC_TRY(raw, in.big(4));
          value = GremlinValue::ofInt(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
          break;
        }
        case ValueKind::kLong: {
          SYMBOLIC_TRY(raw, in.big(8));
          value = GremlinValue::ofLong(static_cast<std::int64_t>(raw));
          break;
        }
        case ValueKind::kString: {
          SYMBOLIC_TRY(length, in.big(4));
          SYMBOLIC_TRY(text, in.text(length));
          value = GremlinValue::ofString(std::move(text));
          break;
        }
        case ValueKind::kBoolean: {
          SYMBOLIC_TRY(raw, in.big(1));
          // The writer produces 0 or 1, but any non-zero byte reads as true.
          value = GremlinValue::ofBool(raw != 0);
          break;
        }
        case ValueKind::kDouble: {
          SYMBOLIC_TRY(raw, in.big(8));
          value = GremlinValue::ofDouble(std::bit_cast<double>(raw));
          break;
        }
        case ValueKind::kNullVal: break;
        default: return fail(Error::UnsupportedSymbolicLiteral);
      }
      expr.node = values::SymbolicLit{std::move(value)};
      return expr;
    }
    case kVarByte: {
      SYMBOLIC_TRY(length, in.big(2));
      SYMBOLIC_TRY(name, in.text(length));
      expr.node = values::SymbolicVar{std::move(name)};
      return expr;
    }
    case kUnaryByte: {
      SYMBOLIC_TRY(op, in.big(1));
      // Checked here so that a decoded code is always a valid index into the name table. The value
      // came from one byte, so the later cast to uint8 loses nothing.
      if (op >= std::size(kUnaryNames)) return fail(Error::InvalidSymbolicTag);
      SYMBOLIC_TRY(operand, readNode(in, depth + 1));
      expr.node = values::SymbolicUnaryOp{static_cast<std::uint8_t>(op),
                                          values::Box<SymbolicExpr>(std::move(operand))};
      return expr;
    }
    case kBinaryByte: {
      SYMBOLIC_TRY(op, in.big(1));
      if (op >= std::size(kBinaryNames)) return fail(Error::InvalidSymbolicTag);
      // These two statements must stay in this order, because each one moves the shared cursor
      // past its own subtree.
      SYMBOLIC_TRY(left, readNode(in, depth + 1));
      SYMBOLIC_TRY(right, readNode(in, depth + 1));
      expr.node = values::SymbolicBinaryOp{static_cast<std::uint8_t>(op),
                                           values::Box<SymbolicExpr>(std::move(left)),
                                           values::Box<SymbolicExpr>(std::move(right))};
      return expr;
    }
    case kCallByte: {
      SYMBOLIC_TRY(length, in.big(2));
      SYMBOLIC_TRY(name, in.text(length));
      SYMBOLIC_TRY(count, in.big(2));
      values::SymbolicCall call{std::move(name), {}};
      // Arguments are appended as they are decoded instead of being reserved from count, so memory
      // grows with nodes actually read. Any bad argument fails the whole call.
      for (std::uint64_t i = 0; i < count; ++i) {
        SYMBOLIC_TRY(arg, readNode(in, depth + 1));
        call.args.push_back(std::move(arg));
      }
      expr.node = std::move(call);
      return expr;
    }
    default: return fail(Error::InvalidSymbolicTag);
  }
}

// ---- graph form ----

Result<std::uint64_t> writeGraphNode(storage::GraphStore& graph, storage::Transaction txn,
                                     const SymbolicExpr& expr, const SymbolicSortTable& sorts,
                                     int depth) {
  // Adds one vertex for this node, writes its children, then links them, and returns the vertex id
  // for the parent to link to. Nothing is shared: a variable used twice gets two SymbolicVar
  // vertices.
  if (depth > kMaxSymbolicDepth) return fail(Error::NestingTooDeep);
  auto vertexWith = [&](std::string_view label) { return graph.addVertex(txn, label); };
  auto set = [&](std::uint64_t id, std::string_view key, const PropertyValue& value) {
    return graph.setProperty(txn, id, key, value);
  };
  // Drops the new edge's own result and keeps only success or the error, which is the shape
  // KORVANE_TRY_VOID takes at the call sites.
  auto edge = [&](std::uint64_t from, std::uint64_t to, std::string_view label) -> Result<void> {
    auto made = graph.addEdge(txn, from, to, label, {});
    if (!made) return fail(made.error());
    return {};
  };
  switch (expr.kind()) {
    case values::SymbolicKind::kLit: {
      SYMBOLIC_TRY(id, vertexWith("SymbolicLit"));
      const GremlinValue& value = std::get<values::SymbolicLit>(expr.node).value;
      PropertyValue stored;
      std::string_view type;
      switch (value.kind()) {
        case ValueKind::kInt:
          // Ints and longs are both stored as integer properties, so lit_type is what tells them
          // apart: long 5 is stored as 5 with "long" and comes back as a long, int 5 as an int.
          stored = PropertyValue::ofInteger(value.asInt());
          type = "int";
          break;
        case ValueKind::kLong:
          stored = PropertyValue::ofInteger(value.asLong());
          type = "long";
          break;
        case ValueKind::kString:
          stored = PropertyValue::ofString(value.asString());
          type = "string";
          break;
        case ValueKind::kBoolean:
          stored = PropertyValue::ofBoolean(value.asBool());
          type = "boolean";
          break;
        case ValueKind::kDouble:
          stored = PropertyValue::ofFloat(value.asDouble());
          type = "double";
          break;
        // Null lands here as well: the byte form can hold a null literal, the graph form cannot.
        default: return fail(Error::UnsupportedLiteral);
      }
      KORVANE_TRY_VOID(set(id, "value", stored));
      KORVANE_TRY_VOID(set(id, "lit_type", PropertyValue::ofString(std::string(type))));
      return id;
    }
    case values::SymbolicKind::kVar: {
      const std::string& name = std::get<values::SymbolicVar>(expr.node).name;
      SYMBOLIC_TRY(id, vertexWith("SymbolicVar"));
      KORVANE_TRY_VOID(set(id, "name", PropertyValue::ofString(name)));
      // A variable absent from the table is written with sort "Int", the same default
      // readGraphNode uses when the property is absent.
      auto sort = sorts.find(name);
      KORVANE_TRY_VOID(
          set(id, "sort", PropertyValue::ofString(sort != sorts.end() ? sort->second : "Int")));
      return id;
    }
    case values::SymbolicKind::kUnaryOp: {
      const auto& op = std::get<values::SymbolicUnaryOp>(expr.node);
      SYMBOLIC_TRY(id, vertexWith("SymbolicOp"));
      KORVANE_TRY_VOID(
          set(id, "op", PropertyValue::ofString(std::string(unaryOperatorName(op.op)))));
      KORVANE_TRY_VOID(set(id, "arity", PropertyValue::ofInteger(1)));
      // The child is written first because the edge needs its id. The edge label, not the order of
      // creation, is what the reader goes by.
      SYMBOLIC_TRY(operand, writeGraphNode(graph, txn, *op.operand, sorts, depth + 1));
      KORVANE_TRY_VOID(edge(id, operand, "operand"));
      return id;
    }
    case values::SymbolicKind::kBinaryOp: {
      const auto& op = std::get<values::SymbolicBinaryOp>(expr.node);
      SYMBOLIC_TRY(id, vertexWith("SymbolicOp"));
      KORVANE_TRY_VOID(
          set(id, "op", PropertyValue::ofString(std::string(binaryOperatorName(op.op)))));
      KORVANE_TRY_VOID(set(id, "arity", PropertyValue::ofInteger(2)));
      SYMBOLIC_TRY(left, writeGraphNode(graph, txn, *op.left, sorts, depth + 1));
      SYMBOLIC_TRY(right, writeGraphNode(graph, txn, *op.right, sorts, depth + 1));
      KORVANE_TRY_VOID(edge(id, left, "left"));
      KORVANE_TRY_VOID(edge(id, right, "right"));
      return id;
    }
    case values::SymbolicKind::kCall: {
      const auto& call = std::get<values::SymbolicCall>(expr.node);
      SYMBOLIC_TRY(id, vertexWith("SymbolicCall"));
      KORVANE_TRY_VOID(set(id, "name", PropertyValue::ofString(call.name)));
      KORVANE_TRY_VOID(set(id, "arg_count",
                           PropertyValue::ofInteger(static_cast<std::int64_t>(call.args.size()))));
      for (std::size_t i = 0; i < call.args.size(); ++i) {
        SYMBOLIC_TRY(arg, writeGraphNode(graph, txn, call.args[i], sorts, depth + 1));
        // The position is part of the label, "arg_0", "arg_1" and so on, so argument order
        // survives whatever order the store lists edges in.
        KORVANE_TRY_VOID(edge(id, arg, "arg_" + std::to_string(i)));
      }
      return id;
    }
  }
  return fail(Error::UnsupportedLiteral);
}

// Follows the first out-edge with exactly this label and returns the vertex it enters, or an empty
// optional if there is none. Further edges with the same label are ignored. Store errors come back
// as errors, so callers can tell them from a missing edge.
Result<std::optional<std::uint64_t>> firstOutNeighbour(storage::GraphStore& graph,
                                                       storage::Transaction txn, std::uint64_t id,
                                                       std::string_view label) {
  SYMBOLIC_TRY(edges, graph.outEdges(txn, id, label, nullptr));
  for (;;) {
    SYMBOLIC_TRY(entry, edges->next());
    if (!entry) return std::optional<std::uint64_t>();
    // An empty filter means any label to the store: compare again.
    if (entry->label == label) return std::optional<std::uint64_t>(entry->inVertexId);
  }
}

// Turns an absent property into MissingProperty. Properties that may be absent are read straight
// from the store instead, so that a default can be applied.
Result<PropertyValue> requiredProperty(storage::GraphStore& graph, storage::Transaction txn,
                                       std::uint64_t id, std::string_view key) {
  SYMBOLIC_TRY(stored, graph.getVertexProperty(txn, id, key));
  if (!stored) return fail(Error::MissingProperty);
  // The move is needed because *stored is not a plain local name, so returning it would otherwise
  // copy.
  return std::move(*stored);
}

Result<std::string> requiredText(storage::GraphStore& graph, storage::Transaction txn,
                                 std::uint64_t id, std::string_view key) {
  SYMBOLIC_TRY(stored, requiredProperty(graph, txn, id, key));
  if (!stored.isText()) return fail(Error::InvalidPropertyType);
  // Copied into a string because stored ends with this function, and a view of its bytes would not
  // outlast it.
  return std::string(values::skipTextMarker(stored.bytes()));
}

// Rebuilds the expression rooted at a vertex, choosing the node type by vertex label and following
// labelled edges to the children. The depth limit also ends the walk when the edges form a cycle.
// Sorts are recorded as variables are met, so after a failure the table may hold some of them.
Result<SymbolicExpr> readGraphNode(storage::GraphStore& graph, storage::Transaction txn,
                                   std::uint64_t id, SymbolicSortTable& sorts, int depth) {
  if (depth > kMaxSymbolicDepth) return fail(Error::NestingTooDeep);
  SYMBOLIC_TRY(record, graph.getVertex(txn, id));
  // May be a view into record, which therefore has to stay alive for the comparisons below.
  const std::string_view label = values::skipTextMarker(record.label);
  SymbolicExpr expr;
  if (label == "SymbolicLit") {
    SYMBOLIC_TRY(stored, requiredProperty(graph, txn, id, "value"));
    // Optional, and consulted only for integers: without it 5 reads as an int, while 3000000000 is
    // past the int range and reads as a long.
    SYMBOLIC_TRY(type, graph.getVertexProperty(txn, id, "lit_type"));
    const bool wantsLong =
        type && type->isText() && values::skipTextMarker(type->bytes()) == "long";
    GremlinValue value;
    switch (stored.kind()) {
      case PropertyKind::kString:
        value = GremlinValue::ofString(std::string(values::skipTextMarker(stored.bytes())));
        break;
      case PropertyKind::kInteger:
      case PropertyKind::kLong: {
        // A long literal stays a long; an integer past the int range cannot be an int.
        const std::int64_t n = stored.asInt();
        const bool fitsInt = n >= std::numeric_limits<std::int32_t>::min() &&
                             n <= std::numeric_limits<std::int32_t>::max();
        value = wantsLong || !fitsInt ? GremlinValue::ofLong(n)
                                      : GremlinValue::ofInt(static_cast<std::int32_t>(n));
        break;
      }
      case PropertyKind::kFloat:
      case PropertyKind::kDouble: value = GremlinValue::ofDouble(stored.asDouble()); break;
      case PropertyKind::kBoolean: value = GremlinValue::ofBool(stored.asBool()); break;
      default: return fail(Error::UnsupportedLiteral);
    }
    expr.node = values::SymbolicLit{std::move(value)};
    return expr;
  }
  if (label == "SymbolicVar") {
    SYMBOLIC_TRY(name, requiredText(graph, txn, id, "name"));
    SYMBOLIC_TRY(sort, graph.getVertexProperty(txn, id, "sort"));
    std::string sortName = "Int";
    // An absent, non-text or empty sort leaves "Int" in place rather than failing.
    if (sort && sort->isText() && !values::skipTextMarker(sort->bytes()).empty()) {
      sortName = std::string(values::skipTextMarker(sort->bytes()));
    }
    // Must come before name is moved into the node. An entry already in the table is overwritten,
    // so if one variable appears with different sorts, the last one read stays.
    sorts[name] = std::move(sortName);
    expr.node = values::SymbolicVar{std::move(name)};
    return expr;
  }
  if (label == "SymbolicOp") {
    SYMBOLIC_TRY(op, requiredText(graph, txn, id, "op"));
    SYMBOLIC_TRY(arity, graph.getVertexProperty(txn, id, "arity"));
    // Only an integral arity of 1 selects the unary table. A missing arity, or any other value, is
    // taken as binary, and the name must then be in that table.
    if (arity && arity->isIntegral() && arity->asInt() == 1) {
      auto code = unaryOperatorByName(op);
      if (!code) return fail(Error::InvalidOperator);
      SYMBOLIC_TRY(target, firstOutNeighbour(graph, txn, id, "operand"));
      if (!target) return fail(Error::MissingOperand);
      SYMBOLIC_TRY(operand, readGraphNode(graph, txn, *target, sorts, depth + 1));
      expr.node = values::SymbolicUnaryOp{*code, values::Box<SymbolicExpr>(std::move(operand))};
      return expr;
    }
    auto code = binaryOperatorByName(op);
    if (!code) return fail(Error::InvalidOperator);
    // Both edges are looked up before either subtree is read, so a missing right operand is
    // reported without walking the left one.
    SYMBOLIC_TRY(leftId, firstOutNeighbour(graph, txn, id, "left"));
    if (!leftId) return fail(Error::MissingLeftOperand);
    SYMBOLIC_TRY(rightId, firstOutNeighbour(graph, txn, id, "right"));
    if (!rightId) return fail(Error::MissingRightOperand);
    SYMBOLIC_TRY(left, readGraphNode(graph, txn, *leftId, sorts, depth + 1));
    SYMBOLIC_TRY(right, readGraphNode(graph, txn, *rightId, sorts, depth + 1));
    expr.node = values::SymbolicBinaryOp{*code, values::Box<SymbolicExpr>(std::move(left)),
                                         values::Box<SymbolicExpr>(std::move(right))};
    return expr;
  }
  if (label == "SymbolicCall") {
    SYMBOLIC_TRY(name, requiredText(graph, txn, id, "name"));
    SYMBOLIC_TRY(count, requiredProperty(graph, txn, id, "arg_count"));
    if (!count.isIntegral()) return fail(Error::InvalidPropertyType);
    values::SymbolicCall call{std::move(name), {}};
    for (std::int64_t i = 0; i < count.asInt(); ++i) {
      if (i > std::numeric_limits<std::uint16_t>::max()) return fail(Error::Overflow);
      // Each argument is found by its numbered label, so a gap, such as arg_0 and arg_2 with a
      // count of 3, fails with MissingCallArg at index 1.
      SYMBOLIC_TRY(argId, firstOutNeighbour(graph, txn, id, "arg_" + std::to_string(i)));
      if (!argId) return fail(Error::MissingCallArg);
      SYMBOLIC_TRY(arg, readGraphNode(graph, txn, *argId, sorts, depth + 1));
      call.args.push_back(std::move(arg));
    }
    expr.node = std::move(call);
    return expr;
  }
  return fail(Error::UnknownSymbolicVertexLabel);
}

}  // namespace

// The buffer is local, so bytes written before a failure are dropped and the caller gets either a
// whole expression or an error.
Result<std::string> writeStoredSymbolicExpr(const SymbolicExpr& expr) {
  std::string out;
  KORVANE_TRY_VOID(writeNode(expr, out, 0));
  return out;
}

Result<SymbolicExpr> readStoredSymbolicExpr(std::string_view bytes) {
  ByteReader in(bytes);
  SYMBOLIC_TRY(expr, readNode(in, 0));
  // The input must be exactly one expression. Leftover bytes are refused with the same error as
  // input that ends early.
  if (!in.atEnd()) return fail(Error::EndOfStream);
  return expr;
}

// Returns the id of the root vertex, which is what readSymbolicExprMap needs to find the
// expression again. All writes go through the caller's transaction; nothing is committed here.
Result<std::uint64_t> writeSymbolicExprMap(storage::GraphStore& graph, storage::Transaction txn,
                                           const SymbolicExpr& expr,
                                           const SymbolicSortTable& sorts) {
  return writeGraphNode(graph, txn, expr, sorts, 0);
}

// Adds to the caller's sort table without clearing it, so entries for variables not in this
// expression remain.
Result<SymbolicExpr> readSymbolicExprMap(storage::GraphStore& graph, storage::Transaction txn,
                                         std::uint64_t vertexId, SymbolicSortTable& sorts) {
  return readGraphNode(graph, txn, vertexId, sorts, 0);
}

// Inserts into names without clearing it, so one set can gather the variables of several
// expressions. Repeated names collapse in the set.
void collectSymbolicVars(const SymbolicExpr& expr, std::set<std::string>& names) {
  // An explicit stack: expressions are as deep as their readers allow.
  std::vector<const SymbolicExpr*> pending{&expr};
  while (!pending.empty()) {
    const SymbolicExpr* node = pending.back();
    pending.pop_back();
    switch (node->kind()) {
      case values::SymbolicKind::kLit: break;
      case values::SymbolicKind::kVar:
        names.insert(std::get<values::SymbolicVar>(node->node).name);
        break;
      case values::SymbolicKind::kUnaryOp:
        pending.push_back(&*std::get<values::SymbolicUnaryOp>(node->node).operand);
        break;
      case values::SymbolicKind::kBinaryOp: {
        const auto& op = std::get<values::SymbolicBinaryOp>(node->node);
        // The stack is last in, first out, so pushing right before left visits left first. The
        // pointers refer into expr, which is not modified during the walk.
        pending.push_back(&*op.right);
        pending.push_back(&*op.left);
        break;
      }
      case values::SymbolicKind::kCall: {
        const auto& args = std::get<values::SymbolicCall>(node->node).args;
        // Pushed in reverse for the same reason: for f(a, b), b goes on first and a is visited
        // first.
        for (auto it = args.rbegin(); it != args.rend(); ++it) pending.push_back(&*it);
        break;
      }
    }
  }
}

// Gives the table index as the operator code: "neg" gives 1. The match is exact and
// case-sensitive, and an unknown name gives nullopt, which readGraphNode reports as
// InvalidOperator.
std::optional<std::uint8_t> unaryOperatorByName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kUnaryNames); ++i) {
    if (kUnaryNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// Separate from the unary lookup because the codes overlap: 0 is "not" there and "eq" here, so a
// code means nothing without its arity.
std::optional<std::uint8_t> binaryOperatorByName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kBinaryNames); ++i) {
    if (kBinaryNames[i] == name) return static_cast<std::uint8_t>(i);
  }
  return std::nullopt;
}

// The view refers to a string literal and stays valid for the whole program. A code past the table
// gives "?", which no table contains, so a vertex written with it is refused on reading.
std::string_view unaryOperatorName(std::uint8_t op) {
  return op < std::size(kUnaryNames) ? kUnaryNames[op] : std::string_view("?");
}

// Inverse of binaryOperatorByName for codes 0 to 14; larger codes give "?" instead of indexing
// past the table.
std::string_view binaryOperatorName(std::uint8_t op) {
  return op < std::size(kBinaryNames) ? kBinaryNames[op] : std::string_view("?");
}

}  // namespace korvane::exec
