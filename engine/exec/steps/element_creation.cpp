// Element creation: addV, addE with its endpoint steps to and from, and property.
//
// addE opens a pending edge on the traverser; the endpoint steps that follow fill in
// its ends and the last of them creates it. As in Gremlin, property steps met while
// the edge is pending belong to the edge, a missing from end is the traverser's own
// vertex, and so is a missing to end. An edge that cannot get both ends is an error,
// never a silent success: a write the user asked for is not dropped.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error_detail.h"
#include "base/str_cat.h"
#include "engine/exec/cardinality.h"
#include "engine/exec/child_traversal.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/predicates.h"
#include "engine/exec/source_ids.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/value_keys.h"
#include "engine/gremlin/steps_of_argument.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using exec::Traverser;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

namespace {

Result<storage::GraphStore*> graphOf(StepCall& call) {
  KORVANE_TRY_VOID(call.frame.requireGraph());
  return &call.frame.graph();
}

// The value a traversal argument gives for `input` (the popped traverser unless
// given): its first result. A traversal that yields nothing gives no value, which
// Gremlin refuses.
Result<GremlinValue> firstResultOf(StepCall& call, std::size_t argument,
                                   const Traverser* input = nullptr) {
  const gremlin::CompiledTraversal* child = call.compiled.argumentTraversal(argument);
  if (child == nullptr) return fail(Error::UnsupportedGremlinArgument);
  auto results = korvane::exec::runChild(call.frame, *child,
                                         {input != nullptr ? *input : call.popped.traverser}, 1);
  if (!results) return fail(results.error());
  if (results->empty()) {
    setErrorDetail("the traversal gave no value");
    return fail(Error::UnsupportedGremlinArgument);
  }
  return std::move(results->front().value);
}

// The label addV and addE take: a text, or the first result of a traversal
// (addV(constant('animal')), addV(__.select('a').label())).
Result<std::string> labelArgument(StepCall& call, std::string_view fallback) {
  const auto& args = call.step.args;
  if (args.empty() || args[0].is(ValueKind::kNullVal)) return std::string(fallback);
  if (args[0].is(ValueKind::kString)) return args[0].asString();
  auto label = firstResultOf(call, 0);
  if (!label) return fail(label.error());
  if (!label->is(ValueKind::kString)) {
    setErrorDetail(strCat(call.step.name, "() takes a text label, not a ",
                          values::valueTypeName(label->kind())));
    return fail(Error::InvalidType);
  }
  return std::move(label->get<ValueKind::kString>());
}

std::optional<std::uint64_t> vertexIdOf(const GremlinValue& value) {
  if (const auto* vertex = value.getIf<ValueKind::kVertex>()) return vertex->id;
  return std::nullopt;
}

// The position of the first step after `index` that is not a property or as step;
// Gremlin reads those as part of the addE they follow.
std::size_t nextEdgeStep(const gremlin::CompiledTraversal& steps, std::uint64_t index) {
  std::size_t i = index + 1;
  while (i < steps.size() &&
         (steps[i].id == gremlin::StepId::kProperty || steps[i].id == gremlin::StepId::kAs)) {
    ++i;
  }
  return i;
}

bool endpointStepFollows(const gremlin::CompiledTraversal& steps, std::uint64_t index,
                         gremlin::StepId endpoint) {
  std::size_t next = nextEdgeStep(steps, index);
  return next < steps.size() && steps[next].id == endpoint;
}

// Whether a property step belongs to the addV or addE before it, as Gremlin folds it
// into that step: it names a key and a value (or a map) without a cardinality.
bool foldsIntoCreation(const gremlin::CompiledStep& step) {
  if (step.id != gremlin::StepId::kProperty) return false;
  const auto& args = step.step->args;
  if (args.size() == 1) return true;
  return args.size() == 2 && !(cardinalityWord(args[0]) &&
                               (args[1].is(ValueKind::kMap) || args[1].is(ValueKind::kNullVal)));
}

// The steps that stay part of an addV or addE: its as() labels, addE's to() and from(),
// and the property steps that fold into it.
bool partOfCreation(const gremlin::CompiledStep& step) {
  const gremlin::StepId id = step.id;
  return id == gremlin::StepId::kAs || id == gremlin::StepId::kTo || id == gremlin::StepId::kFrom ||
         foldsIntoCreation(step);
}

// Whether the property step at `index` belongs to an addV or addE before it.
bool createdBefore(const gremlin::CompiledTraversal& steps, std::uint64_t index) {
  if (!foldsIntoCreation(steps[index])) return false;
  for (std::uint64_t i = index; i-- > 0;) {
    if (steps[i].id == gremlin::StepId::kAddV || steps[i].id == gremlin::StepId::kAddE) return true;
    if (!partOfCreation(steps[i])) return false;
  }
  return false;
}

// Whether a property step of the same addV or addE after position `index` computes its
// value with a traversal, which Gremlin runs for the traverser that reached the add step
// rather than for the element made.
bool computedPropertyFollows(const gremlin::CompiledTraversal& steps, std::uint64_t index) {
  for (std::uint64_t i = index + 1; i < steps.size() && partOfCreation(steps[i]); ++i) {
    if (steps[i].id == gremlin::StepId::kProperty && steps[i].step->args.size() == 2 &&
        steps[i].argumentTraversal(1) != nullptr) {
      return true;
    }
  }
  return false;
}

// Creates the pending edge (both ends are set) with the properties gathered for it,
// and makes it the traverser's value.
Result<void> createEdge(StepCall& call, Traverser& traverser) {
  if (call.frame.options.readOnlySession) {
    setErrorDetail("addE() writes, and this session may only read");
    return fail(Error::ReadOnlySession);
  }
  auto graph = graphOf(call);
  if (!graph) return fail(graph.error());
  values::ValueMap properties = std::move(traverser.mutableState().pendingEdge.properties);
  if (auto made = korvane::exec::createPendingEdge(**graph, call.frame.txn, traverser); !made) {
    if (made.error() == Error::EndpointNotFound) {
      // An edge not made leaves the pending one as it was, so its ends are still there.
      const exec::PendingEdge& ends = traverser.state().pendingEdge;
      // Gremlin looks for the to() end first.
      auto toExists = (*graph)->vertexExists(call.frame.txn, ends.toId);
      if (!toExists) return fail(toExists.error());
      setErrorDetail(strCat("The value given to addE(", ends.label.value_or(""), ").",
                            *toExists ? "from" : "to",
                            "() must resolve to a Vertex or the ID of a Vertex present in the "
                            "graph. The provided value does not match any vertices in the graph"));
    }
    return fail(made.error());
  }
  const auto* edge = traverser.value.getIf<ValueKind::kEdge>();
  if (edge == nullptr) return fail(Error::EdgeEndpointMissing);
  for (const auto& [key, value] : properties) {
    auto stored = korvane::exec::encodePropertyValue(value);
    if (!stored) return fail(stored.error());
    KORVANE_TRY_VOID((*graph)->setEdgeProperty(call.frame.txn, edge->id, key, *stored));
  }
  return {};
}

// The one vertex a traversal argument (to(V(7)), from(select('a'))) yields for the
// popped traverser.
Result<std::uint64_t> vertexOfChildResults(const std::vector<Traverser>& results) {
  if (results.empty()) return fail(Error::EdgeEndpointMissing);
  if (results.size() > 1) return fail(Error::EdgeEndpointAmbiguous);
  auto id = vertexIdOf(results.front().value);
  if (!id) return fail(Error::EdgeEndpointNotVertex);
  return *id;
}

// The id a child of one V step naming one id (to(V(7)), the common way scripts name an
// end) stands for. Such a child yields that vertex when it exists and nothing
// otherwise, whatever its input, so one existence read answers it without a child
// run. None for any other child.
std::optional<std::uint64_t> singleIdLookup(const gremlin::CompiledTraversal& steps) {
  if (steps.size() != 1 || steps[0].id != gremlin::StepId::kV) return std::nullopt;
  const auto* source = dynamic_cast<const SourceIds*>(steps[0].arguments.get());
  if (source == nullptr || !source->idMode || source->idError || source->label ||
      source->ids.size() != 1) {
    return std::nullopt;
  }
  return source->ids.front();
}

Result<std::uint64_t> endpointOfTraversal(StepCall& call, const gremlin::CompiledTraversal& steps) {
  if (auto id = singleIdLookup(steps)) {
    auto graph = graphOf(call);
    if (!graph) return fail(graph.error());
    auto exists = (*graph)->vertexExists(call.frame.txn, *id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(Error::EdgeEndpointMissing);
    return *id;
  }
  Traverser& popped = call.popped.traverser;
  // The edge under construction is this step's business, not the child's. It is set
  // aside while the child runs, so that the child's input shares the traverser's record
  // instead of copying it, and is given back once the child's traversers are gone.
  exec::PendingEdge aside;
  const bool pending = popped.state().pendingEdge.label.has_value();
  if (pending) aside = std::exchange(popped.mutableState().pendingEdge, exec::PendingEdge{});
  Result<std::uint64_t> id = [&]() -> Result<std::uint64_t> {
    std::vector<Traverser> inputs;
    inputs.push_back(popped);
    auto results = korvane::exec::runChild(call.frame, steps, std::move(inputs));
    if (!results) return fail(results.error());
    return vertexOfChildResults(*results);
  }();
  if (pending) popped.mutableState().pendingEdge = std::move(aside);
  return id;
}

// Gremlin's words for an end of addE that names no vertex.
Error endpointMissing(std::string_view label, std::string_view which) {
  setErrorDetail(strCat("The value given to addE(", label, ").", which,
                        "() must resolve to a Vertex or the ID of a Vertex present in the graph, "
                        "but null was specified instead"));
  return Error::EdgeEndpointMissing;
}

// The vertex an endpoint argument names: an id, a vertex, a step label bound by as(),
// or a traversal run for the traverser that must yield exactly one vertex.
Result<std::uint64_t> resolveEndpoint(StepCall& call, const GremlinValue& argument,
                                      std::string_view which) {
  switch (argument.kind()) {
    case ValueKind::kInt:
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(argument.asInt()));
    case ValueKind::kLong: return static_cast<std::uint64_t>(argument.asLong());
    case ValueKind::kVertex: return argument.get<ValueKind::kVertex>().id;
    case ValueKind::kDouble: {
      auto id = korvane::exec::graphIdFromDouble(argument.asDouble());
      if (!id) return fail(id.error());
      return static_cast<std::uint64_t>(*id);
    }
    case ValueKind::kString:
      return korvane::exec::warnAddEEndpoint(call.popped.traverser, argument.asString(), which);
    case ValueKind::kBytecode:
    case ValueKind::kPredicate: {
      const gremlin::CompiledTraversal* steps = call.compiled.argumentTraversal(0);
      if (steps == nullptr) return fail(Error::EdgeEndpointNotVertex);
      return endpointOfTraversal(call, *steps);
    }
    default: return fail(Error::EdgeEndpointNotVertex);
  }
}

// to and from: `isTo` says which end the argument sets.
Result<void> endpointStep(StepCall& call, bool isTo) {
  Traverser& popped = call.popped.traverser;
  // Outside an addE (path().from('a'), simplePath().to('b')) these steps only
  // modulate the step before them.
  if (!popped.state().pendingEdge.label) return call.frame.push(std::move(popped), call.index + 1);
  std::string_view which = isTo ? "to" : "from";
  auto id = call.step.args.empty() ? Result<std::uint64_t>(fail(Error::EdgeEndpointMissing))
                                   : resolveEndpoint(call, call.step.args[0], which);
  if (!id) {
    const std::string label = popped.state().pendingEdge.label.value_or("");
    if (id.error() == Error::EdgeEndpointMissing) return fail(endpointMissing(label, which));
    if (id.error() == Error::EdgeEndpointNotVertex || id.error() == Error::EdgeEndpointAmbiguous) {
      setErrorDetail(
          strCat("The value given to addE(", label, ").", which,
                 "() must resolve to a Vertex or the ID of a Vertex present in the graph",
                 id.error() == Error::EdgeEndpointAmbiguous
                     ? ", but the traversal gave more than one vertex"
                     : ""));
    }
    return fail(id.error());
  }

  Traverser out = std::move(popped);
  exec::PendingEdge& pending = out.mutableState().pendingEdge;
  if (isTo) {
    pending.toId = *id;
    pending.toSet = true;
  } else {
    pending.fromId = *id;
    pending.fromSet = true;
  }
  // addE('x').to(b).from(a): the other end follows and creates the edge.
  if (endpointStepFollows(call.traversal, call.index,
                          isTo ? gremlin::StepId::kFrom : gremlin::StepId::kTo)) {
    return call.frame.push(std::move(out), call.index + 1);
  }
  // The end not named is the traverser's own vertex.
  if (auto own = vertexIdOf(out.value)) {
    if (!pending.toSet) {
      pending.toId = *own;
      pending.toSet = true;
    }
    if (!pending.fromSet) {
      pending.fromId = *own;
      pending.fromSet = true;
    }
  }
  if (!pending.fromSet || !pending.toSet) {
    return fail(endpointMissing(pending.label.value_or(""), pending.toSet ? "from" : "to"));
  }
  KORVANE_TRY_VOID(createEdge(call, out));
  return call.frame.push(std::move(out), call.index + 1);
}

// The cardinality word property() takes before its key, if any: Cardinality.list
// arrives as the text "list", a bare list as an argument-less call. Gremlin's own
// argument rules tell the forms apart: with a cardinality the arguments are odd in
// number (the word, key, value, and meta pairs), without one they are even.
std::optional<Cardinality> cardinalityOf(const std::vector<GremlinValue>& args) {
  if (args.size() < 3 || args.size() % 2 == 0) return std::nullopt;
  return cardinalityWord(args[0]);
}

// property(T.label, x): the label of the edge an addE is building. An element that
// exists keeps its label, as in Gremlin (addV's own property(T.label, x) names the
// label the vertex is created with: the front end folds it into addV).
Result<void> writeLabel(StepCall& call, const GremlinValue& label) {
  Traverser& traverser = call.popped.traverser;
  if (!label.is(ValueKind::kString)) {
    setErrorDetail(strCat("T.label takes a text, not a ", values::valueTypeName(label.kind())));
    return fail(Error::InvalidType);
  }
  if (traverser.state().pendingEdge.label) {
    traverser.mutableState().pendingEdge.label = label.asString();
    return {};
  }
  setErrorDetail("T.label is immutable on existing elements");
  return fail(Error::LabelsAreFinal);
}

}  // namespace

Result<void> addVStep(StepCall& call) {
  auto graph = graphOf(call);
  if (!graph) return fail(graph.error());
  auto named = labelArgument(call, "vertex");
  if (!named) return fail(named.error());
  std::string label = std::move(*named);
  auto id = (*graph)->addVertex(call.frame.txn, label);
  if (!id) return fail(id.error());
  values::Vertex vertex;
  vertex.id = *id;
  vertex.label = std::move(label);
  Traverser out = call.frame.derive(call.popped.traverser, GremlinValue(std::move(vertex)));
  if (computedPropertyFollows(call.traversal, call.index)) {
    out.mutableState().creationInput = std::make_shared<const Traverser>(call.popped.traverser);
  }
  return call.frame.push(std::move(out), call.index + 1);
}

Result<void> addEStep(StepCall& call) {
  auto label = labelArgument(call, "edge");
  if (!label) return fail(label.error());
  std::shared_ptr<const Traverser> input;
  if (computedPropertyFollows(call.traversal, call.index)) {
    input = std::make_shared<const Traverser>(call.popped.traverser);
  }
  Traverser out = std::move(call.popped.traverser);
  if (input) out.mutableState().creationInput = std::move(input);
  exec::PendingEdge& pending = out.mutableState().pendingEdge;
  pending.label = std::move(*label);
  pending.properties = values::ValueMap();
  if (auto own = vertexIdOf(out.value)) {
    pending.fromId = *own;
    pending.fromSet = true;
  }
  std::size_t next = nextEdgeStep(call.traversal, call.index);
  bool endpointFollows =
      next < call.traversal.size() && (call.traversal[next].id == gremlin::StepId::kTo ||
                                       call.traversal[next].id == gremlin::StepId::kFrom);
  if (!endpointFollows) {
    // V(a).addE('x') alone: both ends are the traverser's own vertex, as in Gremlin.
    // The properties that follow then land on the edge itself.
    auto own = vertexIdOf(out.value);
    if (!own) return fail(endpointMissing(pending.label.value_or(""), "from"));
    if (!pending.toSet) {
      pending.toId = *own;
      pending.toSet = true;
    }
    KORVANE_TRY_VOID(createEdge(call, out));
  }
  return call.frame.push(std::move(out), call.index + 1);
}

Result<void> toStep(StepCall& call) { return endpointStep(call, true); }

Result<void> fromStep(StepCall& call) { return endpointStep(call, false); }

namespace {

// Writes one key and value of a property step to the traverser's element (or to the
// edge an addE is building).
// property(k, null) removes the property k, as Gremlin 3.5 and later do.
Result<void> removeProperty(StepCall& call, Traverser& traverser, const std::string& key) {
  if (traverser.state().pendingEdge.label) {
    values::ValueMap kept;
    for (const auto& [name, value] : traverser.state().pendingEdge.properties) {
      if (name != key) kept.insert(name, value);
    }
    traverser.mutableState().pendingEdge.properties = std::move(kept);
    return {};
  }
  auto graph = graphOf(call);
  if (!graph) return fail(graph.error());
  if (const auto* vertex = traverser.value.getIf<ValueKind::kVertex>()) {
    return (*graph)->removeVertexProperty(call.frame.txn, vertex->id, key);
  }
  if (const auto* edge = traverser.value.getIf<ValueKind::kEdge>()) {
    return (*graph)->removeEdgeProperty(call.frame.txn, edge->id, key);
  }
  return {};
}

// property() writes to a vertex, an edge or the edge an addE is building; a vertex
// property would take a meta-property, which the store does not keep.
Result<void> refuseNonElement(const Traverser& traverser) {
  const GremlinValue& value = traverser.value;
  if (traverser.state().pendingEdge.label || value.is(ValueKind::kVertex) ||
      value.is(ValueKind::kEdge)) {
    return {};
  }
  if (value.is(ValueKind::kVertexProperty)) {
    setErrorDetail("Properties on a vertex property is not supported");
    return fail(Error::UnsupportedMetaProperty);
  }
  setErrorDetail(
      strCat("property() takes an element, not a ", values::valueTypeName(value.kind())));
  return fail(Error::InvalidType);
}

Result<void> writeOneProperty(StepCall& call, Traverser& traverser,
                              std::optional<Cardinality> cardinality, const std::string& key,
                              const GremlinValue& written) {
  // A value written with its own cardinality (Cardinality.single(81)) takes that one.
  const CardinalValue given = cardinalValueOf(written);
  if (given.cardinality) cardinality = given.cardinality;
  const GremlinValue& value = *given.value;
  const bool multi = cardinality && *cardinality != Cardinality::kSingle;

  if (key == "label") return writeLabel(call, value);
  if (value.is(ValueKind::kNullVal)) return removeProperty(call, traverser, key);

  auto stored = korvane::exec::encodePropertyValue(value);
  if (!stored) return fail(stored.error());

  if (traverser.state().pendingEdge.label) {
    // Edges hold one value per key; Gremlin refuses list and set there too.
    if (multi) return fail(Error::UnsupportedCardinality);
    traverser.mutableState().pendingEdge.properties.insert(key, value);
  } else if (const auto* vertex = traverser.value.getIf<ValueKind::kVertex>()) {
    auto graph = graphOf(call);
    if (!graph) return fail(graph.error());
    KORVANE_TRY_VOID(writeVertexProperty(**graph, call.frame.txn, vertex->id, key,
                                         cardinality.value_or(Cardinality::kSingle), value));
  } else if (const auto* edge = traverser.value.getIf<ValueKind::kEdge>()) {
    if (multi) return fail(Error::UnsupportedCardinality);
    auto graph = graphOf(call);
    if (!graph) return fail(graph.error());
    KORVANE_TRY_VOID((*graph)->setEdgeProperty(call.frame.txn, edge->id, key, *stored));
  }
  return {};
}

}  // namespace

Result<void> propertyStep(StepCall& call) {
  const auto& args = call.step.args;
  Traverser& traverser = call.popped.traverser;
  // property([k1: v1, k2: v2]) and property(set, [k1: v1]) set every entry, in the
  // map's order; a null map sets nothing, as Gremlin adds no step for it.
  const std::optional<Cardinality> mapCardinality =
      args.size() == 2 ? cardinalityWord(args[0]) : std::nullopt;
  if ((args.size() == 1 || mapCardinality) && args.back().is(ValueKind::kNullVal)) {
    return call.frame.push(std::move(traverser), call.index + 1);
  }
  KORVANE_TRY_VOID(refuseNonElement(traverser));
  if ((args.size() == 1 || mapCardinality) && args.back().is(ValueKind::kMap)) {
    for (const auto& [key, value] : args.back().get<ValueKind::kMap>()) {
      KORVANE_TRY_VOID(writeOneProperty(call, traverser, mapCardinality, key, value));
    }
    return call.frame.push(std::move(traverser), call.index + 1);
  }
  std::optional<Cardinality> cardinality = cardinalityOf(args);
  std::size_t keyAt = cardinality ? 1 : 0;
  if (args.size() < keyAt + 2) {
    setErrorDetail(args.empty() ? "property() takes a key and a value, or a map"
                                : strCat("property(", values::valueToKeyText(args[keyAt]),
                                         ") names no value: property() takes a key and a "
                                         "value, or a map"));
    return fail(Error::UnsupportedGremlinArgument);
  }
  const GremlinValue& keyArgument = args[keyAt];
  std::string key;
  if (auto token = values::tokenName(keyArgument)) {
    // Ids come from the store; T.label sets the label.
    if (*token == "id") {
      const bool edge = traverser.state().pendingEdge.label || traverser.value.is(ValueKind::kEdge);
      setErrorDetail(
          strCat(edge ? "Edge" : "Vertex", " does not support user supplied identifiers"));
      return fail(Error::ElementIdNotSettable);
    }
    if (*token != "label") {
      setErrorDetail(strCat("property() takes a text or T.label as its key, not T.", *token));
      return fail(Error::UnsupportedGremlinArgument);
    }
    key = "label";
  } else if (keyArgument.is(ValueKind::kString)) {
    key = keyArgument.asString();
  } else {
    setErrorDetail(strCat("property() takes a text or T.label as its key, not a ",
                          values::valueTypeName(keyArgument.kind())));
    return fail(Error::UnsupportedGremlinArgument);
  }
  // Pairs after the value are the property's own properties, which the store cannot
  // keep: dropping them would lose what the user asked to write.
  const std::size_t extra = args.size() - keyAt - 2;
  if (extra % 2 != 0) {
    setErrorDetail("The provided key/value array length must be a multiple of two");
    return fail(Error::UnsupportedGremlinArgument);
  }
  if (extra > 0) {
    setErrorDetail("Properties on a vertex property is not supported");
    return fail(Error::UnsupportedMetaProperty);
  }
  // property('age', __.select('a').values('age')): the traversal's first result, for
  // the traverser that reached addV or addE when the step belongs to one (the element
  // made has nothing to read yet).
  const GremlinValue* value = &args[keyAt + 1];
  GremlinValue computed;
  if (call.compiled.argumentTraversal(keyAt + 1) != nullptr) {
    const Traverser* input = nullptr;
    if (traverser.hasState() && traverser.state().creationInput &&
        createdBefore(call.traversal, call.index)) {
      input = traverser.state().creationInput.get();
    }
    auto first = firstResultOf(call, keyAt + 1, input);
    if (!first) return fail(first.error());
    computed = std::move(*first);
    value = &computed;
    // The last such step lets go of the traverser it read.
    if (input != nullptr && !computedPropertyFollows(call.traversal, call.index)) {
      traverser.mutableState().creationInput.reset();
    }
  }
  KORVANE_TRY_VOID(writeOneProperty(call, traverser, cardinality, key, *value));
  return call.frame.push(std::move(traverser), call.index + 1);
}

}  // namespace korvane::exec::steps
