// Property filters: has, hasId, hasKey, hasLabel, hasNot, hasValue and is. Each
// either passes the traverser on exactly as it came or drops it; properties are
// always read from the store, never from the property map an element value carries.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exec/predicates.h"
#include "engine/exec/source_ids.h"
#include "engine/exec/steps/handlers.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/exec/value_match.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

using korvane::exec::matchesPredicateValue;
using korvane::exec::propertyEqualsValue;
using storage::PropertyValue;
using values::GremlinValue;
using values::ValueKind;

namespace {

Result<void> pass(StepCall& call) {
  return call.frame.push(std::move(call.popped.traverser), call.index + 1);
}

Result<void> passIf(StepCall& call, bool passes) {
  if (!passes) return {};
  return pass(call);
}

Result<storage::GraphStore*> graphOf(StepCall& call) {
  KORVANE_TRY_VOID(call.frame.requireGraph());
  return &call.frame.graph();
}

// A vertex's property goes through the query's reader for that key, which resolves
// the key once rather than for every vertex.
Result<std::optional<PropertyValue>> readProperty(StepCall& call, const ElementRef& element,
                                                  const std::string& key) {
  auto graph = graphOf(call);
  if (!graph) return fail(graph.error());
  if (element.isVertex) {
    auto reader = call.frame.propertyReader(key);
    if (!reader) return fail(reader.error());
    if (*reader != nullptr) return (*reader)->read(element.id);
  }
  return readStoredProperty(**graph, call.frame.txn, element, key);
}

Result<storage::StoreIteratorPtr<std::string>> openKeys(StepCall& call, const ElementRef& element) {
  auto graph = graphOf(call);
  if (!graph) return fail(graph.error());
  return openPropertyKeys(**graph, call.frame.txn, element);
}

// Walks the element's keys in the store's order until `test` answers true for one.
template <class Test>
Result<bool> anyKey(StepCall& call, const ElementRef& element, Test test) {
  auto keys = openKeys(call, element);
  if (!keys) return fail(keys.error());
  for (;;) {
    auto key = (*keys)->next();
    if (!key) return fail(key.error());
    if (!key->has_value()) return false;
    Result<bool> found = test(std::move(**key));
    if (!found || *found) return found;
  }
}

// Whether `stored` satisfies a filter argument: a predicate (or a chain of them)
// tests it, any other value must equal it. A predicate whose name has no kind is
// UnsupportedPredicate.
Result<bool> satisfies(const PropertyValue& stored, const GremlinValue& argument) {
  auto predicate = korvane::exec::checkedPredicateOf(argument);
  if (!predicate) return fail(predicate.error());
  if (*predicate) return matchesPredicateValue(**predicate, stored);
  return propertyEqualsValue(stored, argument);
}

// The label is no property: has('label', x) (how has(T.label, x) arrives) tests it.
constexpr std::string_view kLabelKey = "label";

// Whether a predicate compares with texts (within('1', '2'), eq('1')): an id is then
// compared as its decimal text, as Gremlin compares ids given as texts.
bool comparesTexts(const values::Predicate& predicate) {
  if (predicate.args.empty()) return false;
  for (const auto& arg : predicate.args) {
    if (const auto* nested = arg.getIf<ValueKind::kPredicate>()) {
      if (!comparesTexts(*nested)) return false;
      continue;
    }
    if (const auto* list = arg.getIf<ValueKind::kList>()) {
      for (const auto& item : list->items) {
        if (!item.is(ValueKind::kString)) return false;
      }
      continue;
    }
    if (!arg.is(ValueKind::kString)) return false;
  }
  return true;
}

}  // namespace

namespace {

// has(key), has(key, value) and has(key, predicate), parsed once. The key is a
// property key, or T.id, T.label (also written as the text "label"), T.key or
// T.value. The text "id" is a property key: bulk-loaded graphs keep their records'
// ids in a property of that name.
struct HasArguments final : gremlin::StepArguments {
  enum class Shape { kAny, kNoKey, kLabel, kId, kKey, kValue, kProperty } shape = Shape::kAny;
  std::string key;
  // The value or predicate the property must satisfy; none: present is enough.
  const GremlinValue* test = nullptr;
  std::optional<values::Predicate> predicate;
  // A predicate argument no predicate kind has: the step fails when reached.
  std::optional<Error> error;

  bool satisfiedBy(const PropertyValue& stored) const {
    if (test == nullptr) return true;
    if (predicate) return matchesPredicateValue(*predicate, stored);
    return propertyEqualsValue(stored, *test);
  }
};

HasArguments::Shape keyShape(const GremlinValue& key, std::string& text) {
  using Shape = HasArguments::Shape;
  if (const auto* name = key.getIf<ValueKind::kString>()) {
    text = *name;
    if (*name == kLabelKey) return Shape::kLabel;
    return Shape::kProperty;
  }
  auto token = values::tokenName(key);
  if (!token) return Shape::kNoKey;
  text = std::string(*token);
  if (*token == "id") return Shape::kId;
  if (*token == "label") return Shape::kLabel;
  if (*token == "key") return Shape::kKey;
  if (*token == "value") return Shape::kValue;
  return Shape::kNoKey;
}

// One hasId argument against an element id. A double must name an id exactly, a
// text the id's decimal digits; a list in the first argument counts by its members
// (hasId([1, 2])), a list anywhere else is skipped; a predicate tests the id as a
// number, or as its text when the predicate compares with texts.
Result<bool> idMatches(std::uint64_t id, const GremlinValue& argument, bool first) {
  switch (argument.kind()) {
    case ValueKind::kInt:
      return static_cast<std::uint64_t>(static_cast<std::int64_t>(argument.asInt())) == id;
    case ValueKind::kLong: return static_cast<std::uint64_t>(argument.asLong()) == id;
    case ValueKind::kDouble: {
      auto converted = korvane::exec::graphIdFromDouble(argument.asDouble());
      if (!converted) return fail(converted.error());
      return static_cast<std::uint64_t>(*converted) == id;
    }
    case ValueKind::kString: {
      auto named = korvane::exec::idOfText(argument.asString());
      return named && *named == id;
    }
    case ValueKind::kList:
      if (!first) return false;
      for (const auto& item : argument.get<ValueKind::kList>().items) {
        auto matched = idMatches(id, item, false);
        if (!matched || *matched) return matched;
      }
      return false;
    default: {
      auto predicate = korvane::exec::checkedPredicateOf(argument);
      if (!predicate) return fail(predicate.error());
      if (!*predicate) return false;
      if (comparesTexts(**predicate)) {
        return matchesPredicateValue(**predicate, PropertyValue::ofString(std::to_string(id)));
      }
      return matchesPredicateValue(**predicate,
                                   PropertyValue::ofInteger(static_cast<std::int64_t>(id)));
    }
  }
}

// has() on a property that properties() produced: T.key and T.label test its key,
// T.value its value; a property has no properties of its own.
Result<void> hasOnProperty(StepCall& call, const HasArguments& has,
                           const values::VertexProperty& property) {
  using Shape = HasArguments::Shape;
  Shape shape = has.shape;
  // The texts "key" and "value" name the property's own key and value, as T.key and
  // T.value do.
  if (shape == Shape::kProperty && has.key == "key") shape = Shape::kKey;
  if (shape == Shape::kProperty && has.key == "value") shape = Shape::kValue;
  switch (shape) {
    case Shape::kLabel:
    case Shape::kKey: return passIf(call, has.satisfiedBy(PropertyValue::ofString(property.key)));
    case Shape::kValue:
      return passIf(call, has.satisfiedBy(korvane::exec::storedFormOf(*property.value)));
    case Shape::kId:
      if (property.ownerEdge) return {};
      return passIf(call, has.satisfiedBy(PropertyValue::ofString(
                              values::vertexPropertyId(property.number, property.key))));
    default: return {};
  }
}

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileHas(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<HasArguments>();
  const auto& args = step.step->args;
  if (args.empty()) {
    out->shape = HasArguments::Shape::kAny;
  } else {
    out->shape = keyShape(args[0], out->key);
    if (out->shape != HasArguments::Shape::kNoKey && args.size() > 1) {
      out->test = &args[1];
      auto predicate = korvane::exec::checkedPredicateOf(args[1]);
      if (predicate) {
        out->predicate = std::move(*predicate);
      } else {
        out->error = predicate.error();
      }
    }
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> hasStep(StepCall& call) {
  using Shape = HasArguments::Shape;
  const auto& has = call.compiled.argumentsAs<HasArguments>();
  switch (has.shape) {
    case Shape::kAny: return pass(call);
    case Shape::kNoKey: return {};
    default: break;
  }
  const GremlinValue& value = call.popped.traverser.value;
  if (const auto* property = value.getIf<ValueKind::kVertexProperty>()) {
    if (has.error) return fail(*has.error);
    return hasOnProperty(call, has, *property);
  }
  auto element = elementOf(value);
  if (!element) return pass(call);
  if (has.error) return fail(*has.error);
  switch (has.shape) {
    case Shape::kLabel:
      return passIf(call, has.satisfiedBy(PropertyValue::ofString(*element->label)));
    case Shape::kId: {
      if (has.test == nullptr) return pass(call);
      auto matched = idMatches(element->id, *has.test, true);
      if (!matched) return fail(matched.error());
      return passIf(call, *matched);
    }
    case Shape::kKey:
    case Shape::kValue: return {};
    default: break;
  }
  auto stored = readProperty(call, *element, has.key);
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return {};
  return passIf(call, has.satisfiedBy(**stored));
}

Result<void> hasIdStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) return pass(call);
  auto element = elementOf(call.popped.traverser.value);
  if (!element) return pass(call);
  // The first matching argument decides; later ones are never looked at.
  for (std::size_t i = 0; i < args.size(); ++i) {
    auto matched = idMatches(element->id, args[i], i == 0);
    if (!matched) return fail(matched.error());
    if (*matched) return pass(call);
  }
  return {};
}

Result<void> hasKeyStep(StepCall& call) {
  const auto& args = call.step.args;
  const GremlinValue& value = call.popped.traverser.value;
  // A property value (from properties()) is tested by its own key.
  if (const auto* property = value.getIf<ValueKind::kVertexProperty>()) {
    if (args.empty()) return pass(call);
    PropertyValue key = PropertyValue::ofString(property->key);
    for (const auto& arg : args) {
      auto matched = satisfies(key, arg);
      if (!matched) return fail(matched.error());
      if (*matched) return pass(call);
    }
    return {};
  }
  auto element = elementOf(value);
  if (!element) return {};
  if (args.empty()) return pass(call);
  bool anyPredicate = false;
  for (const auto& arg : args) {
    if (!arg.is(ValueKind::kString)) {
      auto predicate = korvane::exec::checkedPredicateOf(arg);
      if (!predicate) return fail(predicate.error());
      anyPredicate = anyPredicate || predicate->has_value();
      continue;
    }
    auto stored = readProperty(call, *element, arg.asString());
    if (!stored) return fail(stored.error());
    if (stored->has_value()) return pass(call);
  }
  if (!anyPredicate) return {};
  // hasKey(startingWith('a')): the element's own keys are tested one by one.
  auto found = anyKey(call, *element, [&](std::string key) -> Result<bool> {
    PropertyValue text = PropertyValue::ofString(std::move(key));
    for (const auto& arg : args) {
      if (arg.is(ValueKind::kString)) continue;
      auto matched = satisfies(text, arg);
      if (!matched || *matched) return matched;
    }
    return false;
  });
  if (!found) return fail(found.error());
  return passIf(call, *found);
}

namespace {

// hasLabel's texts and predicates, parsed once.
struct HasLabelArguments final : gremlin::StepArguments {
  bool any = false;
  std::vector<std::string> labels;
  std::vector<values::Predicate> predicates;
  // A predicate argument no predicate kind has: the step fails when reached.
  std::optional<Error> error;
};

}  // namespace

Result<std::unique_ptr<const gremlin::StepArguments>> compileHasLabel(
    const gremlin::CompiledStep& step) {
  auto out = std::make_unique<HasLabelArguments>();
  const auto& args = step.step->args;
  out->any = args.empty();
  for (const auto& arg : args) {
    if (const auto* text = arg.getIf<ValueKind::kString>()) {
      out->labels.push_back(*text);
    } else if (auto predicate = korvane::exec::checkedPredicateOf(arg); !predicate) {
      out->error = predicate.error();
    } else if (*predicate) {
      // hasLabel(neq('a')), hasLabel(startingWith('p')): the label as a text.
      out->predicates.push_back(std::move(**predicate));
    }
  }
  return std::unique_ptr<const gremlin::StepArguments>(std::move(out));
}

Result<void> hasLabelStep(StepCall& call) {
  auto element = elementOf(call.popped.traverser.value);
  if (!element) return {};
  const auto& hasLabel = call.compiled.argumentsAs<HasLabelArguments>();
  if (hasLabel.any) return pass(call);
  if (hasLabel.error) return fail(*hasLabel.error);
  for (const auto& label : hasLabel.labels) {
    if (label == *element->label) return pass(call);
  }
  if (!hasLabel.predicates.empty()) {
    const PropertyValue text = PropertyValue::ofString(*element->label);
    for (const auto& predicate : hasLabel.predicates) {
      if (matchesPredicateValue(predicate, text)) return pass(call);
    }
  }
  return {};
}

Result<void> hasNotStep(StepCall& call) {
  auto element = elementOf(call.popped.traverser.value);
  if (!element) return {};
  const auto& args = call.step.args;
  if (args.empty() || !args[0].is(ValueKind::kString)) return pass(call);
  auto stored = readProperty(call, *element, args[0].asString());
  if (!stored) return fail(stored.error());
  return passIf(call, !stored->has_value());
}

Result<void> hasValueStep(StepCall& call) {
  const auto& args = call.step.args;
  const GremlinValue& value = call.popped.traverser.value;
  if (const auto* property = value.getIf<ValueKind::kVertexProperty>()) {
    PropertyValue stored = korvane::exec::storedFormOf(*property->value);
    for (const auto& arg : args) {
      auto matched = satisfies(stored, arg);
      if (!matched) return fail(matched.error());
      if (*matched) return pass(call);
    }
    return {};
  }
  auto element = elementOf(value);
  if (!element) return {};
  auto found = anyKey(call, *element, [&](const std::string& key) -> Result<bool> {
    auto stored = readProperty(call, *element, key);
    if (!stored) return fail(stored.error());
    if (!stored->has_value()) return false;
    for (const auto& arg : args) {
      auto matched = satisfies(**stored, arg);
      if (!matched || *matched) return matched;
    }
    return false;
  });
  if (!found) return fail(found.error());
  return passIf(call, *found);
}

// is(x) is is(eq(x)); both compare as where() does, so lists, maps, sets and paths
// meet by content and elements by identity.
Result<void> isStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) return {};
  auto predicate = korvane::exec::checkedPredicateOf(args[0]);
  if (!predicate) return fail(predicate.error());
  if (!*predicate) *predicate = values::Predicate{"eq", {args[0]}};
  return passIf(call, korvane::exec::valueMatches(call.popped.traverser.value, **predicate));
}

}  // namespace korvane::exec::steps
