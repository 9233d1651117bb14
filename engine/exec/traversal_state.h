#pragma once
// The executor's per-run state: what one run of InterpretInternal keeps beside its
// traversers. Every child run starts with a fresh one. The executor owns the
// meaning of the containers; the interpreter entry reads the per-step profile.

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/exec/traverser.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// What the executor measured for one index of the step list.
struct StepProfile {
  std::uint64_t count = 0;
  std::uint64_t durationNanos = 0;
};

struct TraversalState {
  // Indexed like the step list; grows on first use of an index.
  std::vector<StepProfile> stepProfiles;
  bool profileEnabled = false;

  // Traversers parked by barrier and reducing steps until their input is complete.
  std::vector<Traverser> parked;
  // Named side-effect collections (aggregate, store, sideEffect targets).
  std::unordered_map<std::string, values::GremlinValue> namedCollections;
  // Property keys a warning was already logged for in this run.
  std::unordered_set<std::string> warnedKeys;

  // Adds to the count and duration of step `index`.
  void recordStep(std::size_t index, std::uint64_t count, std::uint64_t durationNanos);
  // The profile of step `index` (zero when nothing was recorded).
  StepProfile profileOf(std::size_t index) const;
};

// Resets `state` for one run: every container empty, every counter and flag zero.
void initTraversalState(TraversalState& state);

}  // namespace korvane::exec
