// Element map steps: valueMap, elementMap and propertyMap turn one vertex or edge
// into one map of its stored properties. Values of other kinds are dropped.

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/steps/side_effects.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

namespace {

// The text arguments of the step: the keys it is restricted to (none: every key).
std::vector<std::string_view> keyFilter(const values::Step& step) {
  std::vector<std::string_view> keys;
  for (const auto& arg : step.args) {
    if (arg.is(ValueKind::kString)) keys.push_back(arg.asString());
  }
  return keys;
}

// The number of by() and with() steps after valueMap, which it consumes.
std::uint32_t modulatorCount(const StepCall& call) {
  std::uint32_t count = 0;
  for (std::uint64_t i = call.index + 1; i < call.traversal.size(); ++i) {
    const gremlin::StepId id = call.traversal[i].id;
    if (id != gremlin::StepId::kBy && id != gremlin::StepId::kWith) break;
    ++count;
  }
  return count;
}

// tokens, written as a text, bare or as WithOptions.tokens (which a driver's bytecode
// carries as the text of its key).
bool namesTokens(const GremlinValue& value) {
  if (value.is(ValueKind::kString)) {
    return value.asString() == "tokens" || value.asString() == "~tinkerpop.valueMap.tokens";
  }
  if (const auto* call = value.getIf<ValueKind::kPredicate>()) return call->name == "tokens";
  if (const auto* bytecode = value.getIf<ValueKind::kBytecode>()) {
    const auto& steps = (*bytecode)->steps;
    return !steps.empty() && steps.back().name == "tokens";
  }
  return false;
}

// Which tokens with(WithOptions.tokens, which) asks for: WithOptions.ids (1),
// labels (2), all (15, also the default) or none (0), written as the name or as the
// number a driver sends. Bit 1 is the id, bit 2 the label.
constexpr unsigned kTokenId = 1;
constexpr unsigned kTokenLabel = 2;

Result<unsigned> tokenMask(const values::Step& with) {
  if (with.args.size() < 2) return kTokenId | kTokenLabel;
  const GremlinValue& which = with.args[1];
  if (which.is(ValueKind::kInt)) return static_cast<unsigned>(which.asInt()) & 3u;
  std::string_view name;
  if (which.is(ValueKind::kString)) name = which.asString();
  if (const auto* call = which.getIf<ValueKind::kPredicate>()) name = call->name;
  if (name == "ids") return kTokenId;
  if (name == "labels") return kTokenLabel;
  if (name == "all") return kTokenId | kTokenLabel;
  if (name == "none") return 0u;
  setErrorDetail("with(WithOptions.tokens) takes ids, labels, all or none");
  return fail(Error::UnsupportedGremlinArgument);
}

// T.id and T.label as the keys of an element map: the tokens themselves (what
// GraphBinary carries), reading as "t.id" and "t.label" where only text fits.
void insertToken(ValueMap& map, std::string_view token, GremlinValue value) {
  map.appendKeyed(GremlinValue(values::Predicate{std::string(token), {}}),
                  "t." + std::string(token), std::move(value));
}

// An edge end in an edge's element map: its id and its label (read from the store
// when the edge value does not carry it).
Result<GremlinValue> endpointMap(Frame& frame, std::uint64_t id,
                                 const std::optional<std::string>& label) {
  ValueMap map;
  insertToken(map, "id", GremlinValue::ofLong(static_cast<std::int64_t>(id)));
  if (label) {
    insertToken(map, "label", GremlinValue::ofString(*label));
  } else {
    auto stored = frame.graph().neighbourVertexLabel(frame.txn, id);
    if (!stored) return fail(stored.error());
    if (*stored) insertToken(map, "label", GremlinValue::ofString(**stored));
  }
  return GremlinValue(std::move(map));
}

// How the three steps list an element: which tokens lead, whether an edge's ends
// follow them, and what stands for each property.
struct MapForm {
  unsigned tokens = 0;
  bool edgeEnds = false;
  // valueMap: a list of the value; elementMap: the value itself (unfolded);
  // propertyMap: a list of the property.
  enum class Entry { kValueList, kValue, kPropertyList } entry = Entry::kValueList;
  // valueMap's by(), which rewrites each entry (an entry it gives nothing for is left out).
  const gremlin::CompiledStep* by = nullptr;
};

// The element map of the popped traverser's vertex or edge, in the order every answer
// lists an element: the tokens, then the ends, then its properties in the store's order
// of its keys (only those the step names, when it names some).
Result<ValueMap> elementMap(StepCall& call, const ElementRef& element, const MapForm& form) {
  Frame& frame = call.frame;
  const GremlinValue& value = call.popped.traverser.value;
  ValueMap map;
  if ((form.tokens & kTokenId) != 0) {
    insertToken(map, "id", GremlinValue::ofLong(static_cast<std::int64_t>(element.id)));
  }
  if ((form.tokens & kTokenLabel) != 0) {
    insertToken(map, "label", GremlinValue::ofString(*element.label));
  }
  const auto* edge = value.getIf<ValueKind::kEdge>();
  if (form.edgeEnds && edge != nullptr) {
    // The ends are keyed by Direction.IN and Direction.OUT; the edge's own entries
    // are only the properties it has.
    for (const auto& [direction, id, label] : {std::tuple{"IN", edge->inVId, &edge->inVLabel},
                                               std::tuple{"OUT", edge->outVId, &edge->outVLabel}}) {
      auto end = endpointMap(frame, id, *label);
      if (!end) return fail(end.error());
      map.appendKeyed(GremlinValue(values::Predicate{direction, {}}), direction, std::move(*end));
    }
  }
  const auto keys = keyFilter(call.step);
  KORVANE_TRY_VOID(forEachProperty(
      frame.graph(), frame.txn, element, keys,
      [&](std::string key, GremlinValue property) -> Result<void> {
        GremlinValue entry;
        switch (form.entry) {
          case MapForm::Entry::kValue: entry = std::move(property); break;
          case MapForm::Entry::kValueList:
            entry = GremlinValue::ofList({std::move(property)});
            break;
          case MapForm::Entry::kPropertyList:
            entry = GremlinValue::ofList({propertyOf(value, key, std::move(property))});
            break;
        }
        if (form.by != nullptr) {
          // by() rewrites each property's list (by(unfold()) gives the plain value).
          auto mapped = byValue(frame, *form.by, call.popped.traverser, entry);
          if (!mapped) return fail(mapped.error());
          if (!*mapped) return {};
          entry = std::move(**mapped);
        }
        map.insert(std::move(key), std::move(entry));
        return {};
      }));
  return map;
}

}  // namespace

Result<void> valueMapStep(StepCall& call) {
  Frame& frame = call.frame;
  auto element = elementOf(call.popped.traverser.value);
  if (!element) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  MapForm form;
  for (const auto& arg : call.step.args) {
    if (arg.is(ValueKind::kBoolean) && arg.asBool()) form.tokens = kTokenId | kTokenLabel;
  }
  const std::uint32_t modulators = modulatorCount(call);
  for (std::uint32_t i = 0; i < modulators; ++i) {
    const gremlin::CompiledStep& step = call.traversal[call.index + 1 + i];
    if (step.id == gremlin::StepId::kBy && form.by == nullptr) form.by = &step;
    // with(WithOptions.tokens) asks for the tokens as valueMap(true) does.
    if (step.id == gremlin::StepId::kWith && !step.step->args.empty() &&
        namesTokens(step.step->args[0])) {
      auto mask = tokenMask(*step.step);
      if (!mask) return fail(mask.error());
      form.tokens = *mask;
    }
  }
  auto map = elementMap(call, *element, form);
  if (!map) return fail(map.error());
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(*map))),
                    call.index + 1 + modulators);
}

Result<void> elementMapStep(StepCall& call) {
  Frame& frame = call.frame;
  auto element = elementOf(call.popped.traverser.value);
  if (!element) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  // Keys given as arguments keep only those properties; the id, the label and an
  // edge's ends are always there.
  auto map = elementMap(
      call, *element,
      {.tokens = kTokenId | kTokenLabel, .edgeEnds = true, .entry = MapForm::Entry::kValue});
  if (!map) return fail(map.error());
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(*map))),
                    call.index + 1);
}

Result<void> propertyMapStep(StepCall& call) {
  Frame& frame = call.frame;
  auto element = elementOf(call.popped.traverser.value);
  if (!element) return {};
  KORVANE_TRY_VOID(frame.requireGraph());
  auto map = elementMap(call, *element, {.entry = MapForm::Entry::kPropertyList});
  if (!map) return fail(map.error());
  return frame.push(frame.derive(call.popped.traverser, GremlinValue(std::move(*map))),
                    call.index + 1);
}

}  // namespace korvane::exec::steps
