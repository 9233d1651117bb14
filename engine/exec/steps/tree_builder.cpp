#include "engine/exec/steps/tree_builder.h"

#include <utility>

#include "engine/values/value_order.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;

namespace {

ValueMap keyedByValues(const ValueMap& level,
                       const std::unordered_map<std::string, GremlinValue>& keys) {
  ValueMap out;
  for (const auto& [identity, child] : level) {
    ValueMap below = keyedByValues(child.get<ValueKind::kMap>(), keys);
    const GremlinValue& key = keys.at(identity);
    if (key.is(ValueKind::kString)) {
      out.insert(key.asString(), GremlinValue(std::move(below)));
    } else {
      out.appendKeyed(key, values::valueToKeyText(key), GremlinValue(std::move(below)));
    }
  }
  return out;
}

}  // namespace

void TreeBuilder::addBranch(std::span<const GremlinValue> keys) {
  ValueMap* level = &root_;
  for (const GremlinValue& key : keys) {
    std::string identity = values::distinctKeyText(key);
    GremlinValue* child = level->find(identity);
    if (child == nullptr) {
      keys_.try_emplace(identity, key);
      level->insert(identity, GremlinValue(ValueMap()));
      child = level->find(identity);
    }
    level = &child->get<ValueKind::kMap>();
  }
}

GremlinValue TreeBuilder::value() const { return GremlinValue(keyedByValues(root_, keys_)); }

}  // namespace korvane::exec::steps
