/*
 * Renders a compiled traversal as text lines that show which steps a rewrite took. On the
 * interpreter road the marks on the single steps are read from front to back; on the group count
 * road one mark on the traversal itself covers the whole list. Other roads yield no lines.
 */
#include "engine/query/rewritten_lines.h"

#include "base/str_cat.h"
#include "engine/exec/passes/vertex_source_fusion.h"
#include "engine/values/bytecode_format.h"

namespace korvane::query {

namespace {

std::string stepText(const values::Step& step) {
  std::string args;
  for (std::size_t a = 0; a < step.args.size(); ++a) {
    if (a > 0) args += ", ";
    args += values::formatBytecode(step.args[a]);
  }
  return values::formatStepCall(step.name, args);
}

// The steps from `first` to `last`, joined as they were written.
std::string stepsText(const gremlin::CompiledTraversal& traversal, std::size_t first,
                      std::size_t last) {
  std::string text;
  // `last` is inclusive, and the size test cuts off a range that would run past the end of the
  // traversal.
  for (std::size_t i = first; i <= last && i < traversal.size(); ++i) {
    if (i > first) text += '.';
    text += stepText(*traversal[i].step);
  }
  return text;
}

Road roadOfSource(exec::passes::SourceRoad road) {
  switch (road) {
    case exec::passes::SourceRoad::kIds: return Road::kIdLookup;
    case exec::passes::SourceRoad::kScan: return Road::kScan;
    case exec::passes::SourceRoad::kLabelScan: return Road::kLabelScan;
    case exec::passes::SourceRoad::kSingleCondition: return Road::kSingleCondition;
    case exec::passes::SourceRoad::kMultiCondition: return Road::kMultiCondition;
  }
  return Road::kScan;
}

// What the pass's line says beside its name: the source's road.
std::string passDetail(const gremlin::StepRewrite& rewrite) {
  // Only a source fusion adds detail, such as " (label_scan, ids counted)"; for another kind of
  // rewrite the cast gives null and the text stays empty.
  if (const auto* fusion = dynamic_cast<const exec::passes::SourceFusion*>(&rewrite)) {
    std::string detail = strCat(" (", roadName(roadOfSource(fusion->road)));
    if (fusion->countIndex) detail += ", ids counted";
    return detail + ")";
  }
  return {};
}

std::vector<std::string> stepPassLines(const gremlin::CompiledTraversal& traversal) {
  bool any = false;
  // A rewrite whose `takes` is 0 covers no following step and counts as not taken. When no step
  // has more, the result is empty instead of a plain repeat of the list.
  for (const auto& step : traversal.compiled)
    any = any || (step.rewrite && step.rewrite->takes > 0);
  if (!any) return {};
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < traversal.size();) {
    const gremlin::StepRewrite* rewrite = traversal[i].rewrite.get();
    if (rewrite == nullptr || rewrite->takes == 0) {
      lines.push_back(strCat("rewritten ", i, ": ", stepText(*traversal[i].step)));
      ++i;
      continue;
    }
    // `takes` counts the steps after this one: with i = 1 and takes = 2 the line covers steps 1 to
    // 3, and the loop goes on at 4.
    const std::size_t last = i + rewrite->takes;
    lines.push_back(strCat("rewritten ", i, ": ", stepsText(traversal, i, last), " by ",
                           rewrite->pass, passDetail(*rewrite)));
    i = last + 1;
  }
  return lines;
}

}  // namespace

std::vector<std::string> rewrittenLines(const gremlin::CompiledTraversal& traversal, Road road) {
  switch (road) {
    case Road::kInterpreter: return stepPassLines(traversal);
    case Road::kGroupCountPass:
      // The size test must come before size() - 1, which would wrap on an empty traversal.
      if (traversal.rewrite && traversal.size() > 0) {
        return {strCat("rewritten 0: ", stepsText(traversal, 0, traversal.size() - 1), " by ",
                       traversal.rewrite->pass)};
      }
      return {};
    default: return {};
  }
}

}  // namespace korvane::query
