/*
 * Reads a cardinality out of step arguments and applies it to a vertex property write.
 * cardinalityWord handles a word standing alone and cardinalValueOf a call wrapped around a value;
 * both match names through cardinalityNamed, so they accept the same exact, lower-case words. The
 * cardinality chosen from them is what writeVertexProperty acts on.
 */
#include "engine/exec/cardinality.h"

#include "engine/exec/predicates.h"
#include "engine/exec/value_keys.h"

namespace korvane::exec {

using values::GremlinValue;
using values::ValueKind;

namespace {

std::optional<Cardinality> cardinalityNamed(std::string_view word) {
  if (word == "single") return Cardinality::kSingle;
  if (word == "list") return Cardinality::kList;
  if (word == "set") return Cardinality::kSet;
  return std::nullopt;
}

}  // namespace

std::optional<Cardinality> cardinalityWord(const GremlinValue& arg) {
  if (arg.is(ValueKind::kString)) return cardinalityNamed(arg.asString());
  // Written bare, the word arrives as an argument-less call.
  if (const auto* call = arg.getIf<ValueKind::kPredicate>(); call && call->args.empty()) {
    return cardinalityNamed(call->name);
  }
  return std::nullopt;
}

CardinalValue cardinalValueOf(const GremlinValue& value) {
  if (const auto* call = value.getIf<ValueKind::kPredicate>(); call && call->args.size() == 1) {
    // A one-argument call with another name, such as gt(5), is left whole as the value. The
    // returned pointer refers into the caller's value, which must outlive the result.
    if (auto cardinality = cardinalityNamed(call->name)) return {cardinality, &call->args[0]};
  }
  return {std::nullopt, &value};
}

Result<void> writeVertexProperty(storage::GraphStore& graph, storage::Transaction txn,
                                 std::uint64_t vertexId, const std::string& key,
                                 Cardinality cardinality, const GremlinValue& value) {
  // Encoding comes first, so a value that cannot be stored fails before the graph is read or
  // changed.
  auto stored = encodePropertyValue(value);
  if (!stored) return fail(stored.error());
  if (cardinality == Cardinality::kSingle) return graph.setProperty(txn, vertexId, key, *stored);
  auto existing = graph.getVertexProperty(txn, vertexId, key);
  if (!existing) return fail(existing.error());
  if (!existing->has_value()) return graph.setProperty(txn, vertexId, key, *stored);
  // With 5 already stored, set of 5 succeeds without a write, while list of 5 is refused like any
  // second value.
  if (cardinality == Cardinality::kSet && propertyEqualsValue(**existing, value)) return {};
  return fail(Error::UnsupportedCardinality);
}

}  // namespace korvane::exec
