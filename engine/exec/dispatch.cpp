/*
 * Resolves a step name to its dispatch entry, which holds the name, the handler and whether the
 * step writes. The constant table is indexed once into a hash map, and findDispatchEntry looks
 * there after checking a second map of temporary replacements. ScopedStepHandler puts a
 * replacement into that second map when constructed and takes it out when destroyed, so the table
 * and its index never change. Both maps hold pointers to entries owned elsewhere, which makes the
 * lifetime of those entries the rule to keep.
 */
#include "engine/exec/dispatch.h"

#include <string>
#include <unordered_map>

#include "engine/exec/steps/handlers.h"

namespace korvane::exec {
namespace {

// Every dispatched name, in the order of comparison the executor documents (names
// are unique, so resolving through a map gives the same answer). A step family
// joins the executor by naming its handlers here.
constexpr DispatchEntry kDispatchTable[] = {
    {"V", steps::vertexSourceStep, false},
    {"E", nullptr, false},
    {"out", steps::adjacentVerticesStep, false},
    {"in", steps::adjacentVerticesStep, false},
    {"both", steps::adjacentVerticesStep, false},
    {"order", nullptr, false},
    {"sample", nullptr, false},
    {"limit", nullptr, false},
    {"range", nullptr, false},
    {"skip", nullptr, false},
    {"tail", nullptr, false},
    {"timeLimit", nullptr, false},
    {"values", steps::valuesStep, false},
    {"properties", steps::propertiesStep, false},
    {"value", steps::propertyValueStep, false},
    {"key", steps::propertyKeyStep, false},
    {"element", steps::propertyElementStep, false},
    {"valueMap", nullptr, false},
    {"elementMap", nullptr, false},
    {"project", nullptr, false},
    {"hasLabel", steps::hasLabelStep, false},
    {"where", nullptr, false},
    {"filter", nullptr, false},
    {"and", nullptr, false},
    {"map", nullptr, false},
    {"flatMap", nullptr, false},
    {"branch", nullptr, false},
    {"match", nullptr, false},
    {"math", nullptr, false},
    {"sack", nullptr, false},
    {"choose", nullptr, false},
    {"by", nullptr, false},
    {"inject", steps::injectStep, false},
    {"count", steps::countStep, false},
    {"drop", nullptr, true},
    {"relabel", nullptr, true},
    {"dedup", nullptr, false},
    {"is", steps::isStep, false},
    {"smtProve", nullptr, false},
    {"explodeSymbolic", nullptr, true},
    {"has", steps::hasStep, false},
    {"hasId", steps::hasIdStep, false},
    {"hasKey", steps::hasKeyStep, false},
    {"hasNot", steps::hasNotStep, false},
    {"hasValue", steps::hasValueStep, false},
    {"addV", steps::addVStep, true},
    {"addE", steps::addEStep, true},
    {"to", steps::toStep, false},
    {"from", steps::fromStep, false},
    {"property", steps::propertyStep, true},
    {"mergeV", nullptr, true},
    {"mergeE", nullptr, true},
    {"increment", nullptr, true},
    {"as", nullptr, false},
    {"select", nullptr, false},
    {"outE", steps::adjacentEdgesStep, false},
    {"inE", steps::adjacentEdgesStep, false},
    {"bothE", steps::adjacentEdgesStep, false},
    {"union", nullptr, false},
    {"or", nullptr, false},
    {"coalesce", nullptr, false},
    {"optional", nullptr, false},
    {"not", nullptr, false},
    {"sum", steps::sumStep, false},
    {"mean", steps::meanStep, false},
    {"max", steps::maxStep, false},
    {"min", steps::minStep, false},
    {"fold", steps::foldStep, false},
    {"path", nullptr, false},
    {"loops", nullptr, false},
    {"asDate", nullptr, false},
    {"format", nullptr, false},
    {"groupCount", nullptr, false},
    {"group", nullptr, false},
    {"repeat", nullptr, false},
    {"label", steps::labelStep, false},
    {"id", steps::idStep, false},
    {"outV", nullptr, false},
    {"inV", nullptr, false},
    {"bothV", nullptr, false},
    {"otherV", nullptr, false},
    {"unfold", steps::unfoldStep, false},
    {"constant", steps::constantStep, false},
    {"asString", nullptr, false},
    {"substring", nullptr, false},
    {"trim", nullptr, false},
    {"lTrim", nullptr, false},
    {"rTrim", nullptr, false},
    {"toUpper", nullptr, false},
    {"toLower", nullptr, false},
    {"replace", nullptr, false},
    {"split", nullptr, false},
    {"length", nullptr, false},
    {"reverse", nullptr, false},
    {"concat", nullptr, false},
    {"combine", nullptr, false},
    {"conjoin", nullptr, false},
    {"difference", nullptr, false},
    {"disjunct", nullptr, false},
    {"intersect", nullptr, false},
    {"product", nullptr, false},
    {"merge", nullptr, false},
    {"barrier", steps::barrierStep, false},
    {"aggregate", nullptr, false},
    {"store", nullptr, false},
    {"cap", nullptr, false},
    {"subgraph", nullptr, false},
    {"tree", nullptr, false},
    {"profile", steps::passThroughStep, false},
    {"identity", steps::passThroughStep, false},
    {"__", steps::passThroughStep, false},
    {"toList", steps::toListStep, false},
    {"iterate", steps::discardStep, false},
    {"none", steps::discardStep, false},
    {"discard", steps::discardStep, false},
    {"cyclicPath", nullptr, false},
    {"simplePath", nullptr, false},
    {"dateAdd", nullptr, false},
    {"dateDiff", nullptr, false},
    {"index", nullptr, false},
    {"local", nullptr, false},
    {"sideEffect", nullptr, false},
    {"propertyMap", nullptr, false},
    {"all", nullptr, false},
    {"any", nullptr, false},
    {"asBool", nullptr, false},
    {"asNumber", nullptr, false},
    {"coin", nullptr, false},
    {"fail", steps::failStep, false},
};

using Index = std::unordered_map<std::string_view, const DispatchEntry*>;

// Keys are views of the table's string literals and values point at its elements. Both live as
// long as the program, so the index copies neither.
Index buildIndex() {
  Index index;
  // emplace keeps the first entry if a name occurs twice, which is the answer a search from the
  // top of the table would give.
  for (const auto& entry : kDispatchTable) index.emplace(entry.name, &entry);
  return index;
}

// Stand-ins installed by ScopedStepHandler; empty outside tests.
Index& overrides() {
  // A static inside the function is created on first use, so a ScopedStepHandler built during
  // static initialisation in another source file still finds a constructed map. The map has no
  // lock: it must not be changed while another thread looks up a step.
  static Index map;
  return map;
}

}  // namespace

// Two outcomes have to be told apart by the caller. An unknown name gives a null pointer, while a
// name listed in the table with nullptr gives a real entry whose handler is null, so the handler
// needs its own check before it is called.
const DispatchEntry* findDispatchEntry(std::string_view name) {
  // Built on the first lookup and reused after that; the language guarantees that threads arriving
  // together see it built once.
  static const Index index = buildIndex();
  // Replacements are consulted first, so they can hide a table entry or add a name the table
  // lacks. When none are installed, this costs a single emptiness test and no extra hashing.
  if (!overrides().empty()) {
    auto it = overrides().find(name);
    if (it != overrides().end()) return it->second;
  }
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// The entry starts with an empty name, which the body fills in. By then both members exist, so the
// order in which the class declares them does not matter.
ScopedStepHandler::ScopedStepHandler(std::string_view name, StepHandler handler, bool writes)
    : name_(name), entry_{std::string_view(), handler, writes} {
  // The view must refer to name_, not to the parameter, whose text may be gone before this object
  // is. The map key below is the same view.
  entry_.name = name_;
  // The map stores the address of a member, so this object has to stay at one place in memory
  // until its destructor has run.
  overrides()[entry_.name] = &entry_;
}

// Erasing happens before the members are destroyed, while the key still points at live text.
// Lookups of the name then fall through to the table again.
ScopedStepHandler::~ScopedStepHandler() { overrides().erase(entry_.name); }

}  // namespace korvane::exec
