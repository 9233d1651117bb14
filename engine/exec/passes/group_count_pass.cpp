#include "engine/exec/passes/group_count_pass.h"

#include <memory>

#include "engine/exec/step_shapes.h"

namespace korvane::exec::passes {

namespace {

using gremlin::CompiledStep;
using gremlin::StepId;

// by(key) naming a stored property: no token (label, id, keys, values) and no order
// word, which mean something else to group().
const std::string* groupingKey(const CompiledStep& compiled) {
  const values::Step& step = *compiled.step;
  if (compiled.id != StepId::kBy || step.args.size() != 1) return nullptr;
  const auto* key = step.args[0].getIf<values::ValueKind::kString>();
  if (key == nullptr || values::tokenName(step.args[0]) || values::isLabelArgument(step.args[0]))
    return nullptr;
  for (std::string_view word : {"id", "label", "key", "value", "keys", "values", "asc", "desc",
                                "incr", "decr", "shuffle"}) {
    if (*key == word) return nullptr;
  }
  return key;
}

// What the steps after the vertex source count by: groupCount().by(x), or
// group().by(x).by(count()). `at` is the position of groupCount or group; the list
// must end with its modulators.
const CompiledStep* groupCountModulator(const gremlin::CompiledTraversal& s, std::size_t at) {
  const std::size_t n = s.size();
  if (n == at + 2 && isBareStep(s[at], StepId::kGroupCount)) return &s[at + 1];
  if (n == at + 3 && isBareStep(s[at], StepId::kGroup) && isCountBy(s[at + 2])) return &s[at + 1];
  return nullptr;
}

}  // namespace

void markGroupCountByKey(gremlin::CompiledTraversal& traversal) {
  if (traversal.rewrite || traversal.size() < 3 || !isBareStep(traversal[0], StepId::kV)) return;
  const std::string* label = singleTextLabel(traversal[1]);
  const CompiledStep* by = groupCountModulator(traversal, label ? 2 : 1);
  if (by == nullptr) return;
  const std::string* key = groupingKey(*by);
  if (key == nullptr) return;
  auto out = std::make_unique<GroupCountByKey>(static_cast<std::uint32_t>(traversal.size() - 1));
  if (label) out->label = *label;
  out->key = *key;
  traversal.rewrite = std::move(out);
}

}  // namespace korvane::exec::passes
