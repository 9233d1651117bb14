#include "engine/exec/passes/unroll_repeat_count.h"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "base/error_detail.h"
#include "engine/exec/passes/id_chain.h"
#include "engine/exec/steps/loop_settings.h"

namespace korvane::exec::passes {

namespace {

using gremlin::CompiledStep;
using gremlin::StepId;

// Whether a body step can be unrolled into an identifier chain: an adjacency step to
// vertices or identity. A dedup in the body is left out: its one visited set spans
// every pass, which copies of it would not share.
bool unrollableBodyStep(const CompiledStep& step) {
  if (step.id == StepId::kIdentity) return step.step->args.empty();
  return step.id == StepId::kOut || step.id == StepId::kIn || step.id == StepId::kBoth;
}

std::unique_ptr<UnrolledRepeatCount> unroll(const gremlin::CompiledTraversal& list,
                                            std::size_t index) {
  // A loop whose modulators are malformed fails when it runs, with its own detail:
  // looking at it here leaves the thread's detail as it was.
  std::string detail = takeErrorDetail();
  auto settings = steps::loopSettings(list, index);
  clearErrorDetail();
  if (!detail.empty()) setErrorDetail(detail);
  if (!settings) return nullptr;
  auto passes = steps::fixedPasses(*settings);
  if (!passes || settings->until || settings->emit || *passes == 0 || !list[index].body) {
    return nullptr;
  }
  const gremlin::CompiledTraversal& body = *list[index].body;
  if (body.size() == 0 || *passes > kMaxIdChain / body.size()) return nullptr;
  if (!std::all_of(body.compiled.begin(), body.compiled.end(), unrollableBodyStep)) return nullptr;
  const std::size_t unrolled = static_cast<std::size_t>(*passes) * body.size();
  std::vector<const CompiledStep*> chain;
  chain.reserve(unrolled + (list.size() - settings->exit));
  for (std::uint64_t pass = 0; pass < *passes; ++pass) {
    for (const CompiledStep& step : body.compiled) chain.push_back(&step);
  }
  for (std::size_t i = settings->exit; i < list.size(); ++i) chain.push_back(&list[i]);
  auto count = matchCountTail(chain, 0);
  if (!count) return nullptr;
  const std::uint64_t countIndex = settings->exit + (count->end - unrolled);
  auto out = std::make_unique<UnrolledRepeatCount>(static_cast<std::uint32_t>(countIndex - index));
  out->chain = std::move(count->links);
  out->countIndex = countIndex;
  return out;
}

}  // namespace

void unrollRepeatCounts(gremlin::CompiledTraversal& traversal) {
  for (std::size_t i = 0; i < traversal.size(); ++i) {
    gremlin::CompiledStep& step = traversal.compiled[i];
    if (step.id != StepId::kRepeat || step.rewrite) continue;
    if (auto loop = unroll(traversal, i)) step.rewrite = std::move(loop);
  }
}

}  // namespace korvane::exec::passes
