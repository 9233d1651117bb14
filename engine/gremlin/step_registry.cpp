#include "engine/gremlin/step_registry.h"

#include <unordered_map>

#include "engine/exec/steps/handlers.h"

namespace korvane::gremlin {
namespace {

namespace h = exec::steps;

// Shorthands for the facts of the rows below.
constexpr StepFacts kPlain{};

constexpr StepFacts writing() {
  StepFacts f;
  f.writes = true;
  return f;
}

constexpr StepFacts keeping() {
  StepFacts f;
  f.keepsElement = true;
  return f;
}

constexpr StepFacts pathReading(std::uint16_t modulators = 0) {
  StepFacts f;
  f.needsPath = true;
  f.modulators = modulators;
  return f;
}

constexpr StepFacts modulated(std::uint16_t modulators) {
  StepFacts f;
  f.modulators = modulators;
  return f;
}

// Facts of a step the planner compiles to `kind`.
constexpr StepFacts planned(StepFacts f, OperatorKind kind) {
  f.plannerOperator = kind;
  return f;
}

constexpr StepFacts modulator() {
  StepFacts f;
  f.modulator = true;
  return f;
}

// A reducing step: parks in `slot`; `aggregate` when a traversal ending in it is one
// value.
constexpr StepFacts reducing(FlushSlot slot, bool aggregate, std::uint16_t modulators = 0) {
  StepFacts f;
  f.reduces = true;
  f.barrier = true;
  f.aggregate = aggregate;
  f.slot = slot;
  f.modulators = modulators;
  return f;
}

// A step that buffers its whole input in `slot` and releases it reordered or cut.
constexpr StepFacts buffering(FlushSlot slot, std::uint16_t modulators = 0) {
  StepFacts f;
  f.barrier = true;
  f.slot = slot;
  f.modulators = modulators;
  return f;
}

constexpr StepFacts barrierStep() {
  StepFacts f;
  f.barrier = true;
  return f;
}

constexpr StepFacts dropping() {
  StepFacts f;
  f.writes = true;
  f.drops = true;
  return f;
}

constexpr std::uint16_t kByOnly = kModBy;

// Every step name the engine knows. A family joins the executor by naming its
// handler (and, where it parses its arguments once, its compiler) here.
const StepInfo kSteps[] = {
    // Sources and element access.
    {"V", h::vertexSourceStep, planned(kPlain, OperatorKind::kVertices), h::compileVertexSource},
    {"E", h::edgeSourceStep, kPlain, h::compileEdgeSource},
    {"out", h::adjacentVerticesStep, planned(kPlain, OperatorKind::kAdjacentOut),
     h::compileAdjacency},
    {"in", h::adjacentVerticesStep, planned(kPlain, OperatorKind::kAdjacentIn),
     h::compileAdjacency},
    {"both", h::adjacentVerticesStep, planned(kPlain, OperatorKind::kAdjacentBoth),
     h::compileAdjacency},
    {"outE", h::adjacentEdgesStep, kPlain, h::compileAdjacency},
    {"inE", h::adjacentEdgesStep, kPlain, h::compileAdjacency},
    {"bothE", h::adjacentEdgesStep, kPlain, h::compileAdjacency},
    {"outV", h::edgeVertexStep, kPlain},
    {"inV", h::edgeVertexStep, kPlain},
    {"bothV", h::edgeVertexStep, kPlain},
    {"otherV", h::otherVertexStep, pathReading()},
    {"values", h::valuesStep, planned(kPlain, OperatorKind::kValues)},
    {"properties", h::propertiesStep, kPlain},
    {"value", h::propertyValueStep, kPlain},
    {"key", h::propertyKeyStep, kPlain},
    {"element", h::propertyElementStep, kPlain},
    {"id", h::idStep, planned(kPlain, OperatorKind::kId)},
    {"label", h::labelStep, kPlain},
    {"valueMap", h::valueMapStep, planned(modulated(kModBy | kModWith), OperatorKind::kValueMap)},
    {"elementMap", h::elementMapStep, kPlain},
    {"propertyMap", h::propertyMapStep, kPlain},

    // Ordering, slicing and sampling.
    {"order", h::orderStep, planned(buffering(FlushSlot::kOrder, kByOnly), OperatorKind::kOrder)},
    {"sample", h::sampleStep, buffering(FlushSlot::kSample, kByOnly)},
    {"tail", h::tailStep, buffering(FlushSlot::kTail)},
    {"limit", h::limitStep, planned(kPlain, OperatorKind::kLimit)},
    {"range", h::rangeStep, planned(kPlain, OperatorKind::kRange)},
    {"skip", h::skipStep, kPlain},
    {"timeLimit", h::timeLimitStep, kPlain},
    {"coin", h::coinStep, kPlain},

    // Filters.
    {"has", h::hasStep, planned(keeping(), OperatorKind::kPropertyEq), h::compileHas},
    {"hasLabel", h::hasLabelStep, planned(keeping(), OperatorKind::kHasLabel), h::compileHasLabel},
    {"hasId", h::hasIdStep, keeping()},
    {"hasKey", h::hasKeyStep, keeping()},
    {"hasNot", h::hasNotStep, keeping()},
    {"hasValue", h::hasValueStep, keeping()},
    {"is", h::isStep, keeping()},
    {"where", h::whereStep,
     [] {
       StepFacts f = keeping();
       f.needsPath = true;
       f.modulators = kByOnly;
       return f;
     }(),
     h::compileWhere},
    {"filter", h::filterStep, keeping()},
    {"and", h::andStep, keeping()},
    {"or", h::orStep, keeping()},
    {"not", h::notStep, keeping()},
    {"dedup", h::dedupStep, planned(modulated(kByOnly), OperatorKind::kDedup)},
    {"simplePath", h::simplePathStep,
     [] {
       StepFacts f = keeping();
       f.needsPath = true;
       f.modulators = kModFrom | kModTo;
       return f;
     }()},
    {"cyclicPath", h::cyclicPathStep,
     [] {
       StepFacts f = keeping();
       f.needsPath = true;
       f.modulators = kModFrom | kModTo;
       return f;
     }()},

    // Labels, paths and projections.
    {"as", h::asStep,
     [] {
       StepFacts f = keeping();
       f.needsPath = true;
       return f;
     }()},
    {"select", h::selectStep, pathReading(kByOnly)},
    {"path", h::pathStep, pathReading(kByOnly | kModFrom | kModTo)},
    {"project", h::projectStep, modulated(kByOnly)},
    {"index", h::indexStep, kPlain},
    {"loops", h::loopsStep, kPlain},
    {"math", h::mathStep, modulated(kByOnly), h::compileMath},
    {"sack", h::sackStep, pathReading(kByOnly)},
    {"match", h::matchStep, pathReading(), h::compileMatch},

    // Branching and child traversals.
    {"map", h::mapStep, kPlain},
    {"flatMap", h::flatMapStep, kPlain},
    {"local", h::localStep, kPlain},
    {"sideEffect", h::sideEffectStep, kPlain},
    {"union", h::unionStep, kPlain},
    {"coalesce", h::coalesceStep, kPlain},
    {"optional", h::optionalStep, kPlain},
    {"choose", h::chooseStep, modulated(kModOption)},
    {"branch", h::branchStep, modulated(kModOption)},
    {"repeat", h::repeatStep,
     [] {
       StepFacts f = modulated(kModTimes | kModUntil | kModEmit);
       f.slot = FlushSlot::kLoop;
       return f;
     }()},

    // Modulators: read by the step they follow.
    {"by", h::unconsumedModulatorStep, planned(modulator(), OperatorKind::kBy)},
    {"option", h::optionStep, modulator()},
    {"times", h::loopModulatorStep, modulator()},
    {"until", h::loopModulatorStep, modulator()},
    {"emit", h::loopModulatorStep, modulator()},
    {"with", nullptr, modulator()},

    // Reducing and side-effect steps.
    {"count", h::countStep, planned(reducing(FlushSlot::kCount, true), OperatorKind::kCount)},
    {"sum", h::sumStep, planned(reducing(FlushSlot::kSum, true), OperatorKind::kSum)},
    {"mean", h::meanStep, reducing(FlushSlot::kMean, true)},
    {"max", h::maxStep, reducing(FlushSlot::kMax, true)},
    {"min", h::minStep, reducing(FlushSlot::kMin, true)},
    {"fold", h::foldStep, reducing(FlushSlot::kFold, true), h::compileFold},
    {"groupCount", h::groupCountStep, reducing(FlushSlot::kGroupCount, true, kByOnly)},
    {"group", h::groupStep, reducing(FlushSlot::kGroup, false, kByOnly)},
    {"tree", h::treeStep,
     [] {
       StepFacts f = reducing(FlushSlot::kTree, true, kByOnly);
       f.needsPath = true;
       return f;
     }()},
    {"cap", h::capStep, reducing(FlushSlot::kCap, false)},
    {"aggregate", h::aggregateStep, buffering(FlushSlot::kCap, kByOnly)},
    {"store", h::storeStep, modulated(kByOnly)},
    {"subgraph", h::subgraphStep, barrierStep()},
    {"barrier", h::barrierStep, barrierStep()},

    // Writes.
    {"addV", h::addVStep, writing()},
    {"addE", h::addEStep, writing()},
    {"to", h::toStep, kPlain},
    {"from", h::fromStep, kPlain},
    {"property", h::propertyStep, writing()},
    {"mergeV", h::mergeVStep,
     [] {
       StepFacts f = writing();
       f.modulators = kModOption;
       return f;
     }()},
    {"mergeE", h::mergeEStep,
     [] {
       StepFacts f = writing();
       f.modulators = kModOption;
       return f;
     }()},
    {"increment", h::incrementStep, writing()},
    {"drop", h::dropStep, dropping()},
    {"relabel", h::relabelStep, writing()},
    {"explodeSymbolic", h::explodeSymbolicStep, writing()},
    {"smtProve", h::smtProveStep, kPlain},

    // Values and streams.
    {"inject", h::injectStep, kPlain},
    {"constant", h::constantStep, kPlain},
    {"unfold", h::unfoldStep, kPlain},
    {"identity", h::passThroughStep, planned(keeping(), OperatorKind::kIdentity)},
    {"__", h::passThroughStep, keeping()},
    {"profile", h::passThroughStep, pathReading()},
    {"toList", h::toListStep, kPlain},
    {"toSet", h::dedupStep, kPlain},
    {"iterate", h::discardStep, kPlain},
    {"none", h::discardStep, kPlain},
    {"discard", h::discardStep, kPlain},
    {"fail", h::failStep, kPlain},
    // Answered by the interpreter's entry when it ends a traversal (no step runs).
    {"explain", nullptr, kPlain},

    // Text, collections, conversions and dates.
    {"asDate", h::asDateStep, kPlain},
    {"dateAdd", h::dateAddStep, kPlain},
    {"dateDiff", h::dateDiffStep, kPlain},
    {"format", h::formatStep, modulated(kByOnly)},
    {"asString", h::asStringStep, kPlain},
    {"substring", h::substringStep, kPlain},
    {"trim", h::trimStep, kPlain},
    {"lTrim", h::trimStep, kPlain},
    {"rTrim", h::trimStep, kPlain},
    {"toUpper", h::caseStep, kPlain},
    {"toLower", h::caseStep, kPlain},
    {"replace", h::replaceStep, kPlain},
    {"split", h::splitStep, kPlain},
    {"length", h::lengthStep, kPlain},
    {"reverse", h::reverseStep, kPlain},
    {"concat", h::concatStep, kPlain},
    {"combine", h::combineStep, kPlain},
    {"conjoin", h::conjoinStep, kPlain},
    {"difference", h::differenceStep, kPlain},
    {"disjunct", h::disjunctStep, kPlain},
    {"intersect", h::intersectStep, kPlain},
    {"product", h::productStep, kPlain},
    {"merge", h::mergeStep, kPlain},
    {"all", h::allAnyStep, kPlain},
    {"any", h::allAnyStep, kPlain},
    {"asBool", h::asBoolStep, kPlain},
    {"asNumber", h::asNumberStep, kPlain},
};

using Index = std::unordered_map<std::string_view, const StepInfo*>;

Index buildIndex() {
  Index index;
  for (const auto& row : kSteps) index.emplace(row.name, &row);
  return index;
}

// Stand-ins installed by ScopedStepHandler; empty outside tests.
Index& overrides() {
  static Index map;
  return map;
}

}  // namespace

const StepInfo* findStep(std::string_view name) {
  static const Index index = buildIndex();
  if (!overrides().empty()) {
    auto it = overrides().find(name);
    if (it != overrides().end()) return it->second;
  }
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::span<const StepInfo> allSteps() { return kSteps; }

bool stepWrites(std::string_view name) {
  const StepInfo* row = findStep(name);
  return row != nullptr && row->facts.writes;
}

bool stepNeedsPath(std::string_view name) {
  const StepInfo* row = findStep(name);
  return row != nullptr && row->facts.needsPath;
}

bool stepReduces(std::string_view name) {
  const StepInfo* row = findStep(name);
  return row != nullptr && row->facts.reduces;
}

ScopedStepHandler::ScopedStepHandler(std::string_view name, StepHandler handler, bool writes)
    : name_(name) {
  if (const StepInfo* existing = findStep(name)) row_ = *existing;
  row_.name = name_;
  row_.handler = handler;
  row_.facts.writes = writes;
  row_.compile = nullptr;
  overrides()[row_.name] = &row_;
}

ScopedStepHandler::~ScopedStepHandler() { overrides().erase(row_.name); }

}  // namespace korvane::gremlin
