#pragma once
// Pass group_count_pass: a vertex source grouped and counted by a stored key reads
// the key in the scan's own cursor pass, with no traverser built.
//
//   before: V() hasLabel('person') groupCount() by('age')
//   before: V() group() by('age') by(count())
//   after:  countByKey{label 'person'; key 'age'}
//
// A whole-traversal pass: it marks the traversal, and the run entry answers it
// without the executor in a read run that is not profiled (the aggregate shortcuts).

#include <optional>
#include <string>
#include <string_view>

#include "engine/gremlin/compiled_traversal.h"

namespace korvane::exec::passes {

inline constexpr std::string_view kGroupCountPass = "group_count_pass";

struct GroupCountByKey final : gremlin::StepRewrite {
  explicit GroupCountByKey(std::uint32_t takes) : gremlin::StepRewrite(kGroupCountPass, takes) {}
  // The label the source keeps to; none: every vertex.
  std::optional<std::string> label;
  std::string key;
};

void markGroupCountByKey(gremlin::CompiledTraversal& traversal);

}  // namespace korvane::exec::passes
