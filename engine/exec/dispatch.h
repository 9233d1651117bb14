#pragma once
// The executor's dispatch: which handler runs a step name. Names are resolved
// exactly (byte for byte, case-sensitive). A name without a handler takes the
// unrecognized-step path, and so does a dispatched name whose family has no
// handler in this build yet.

#include <string>
#include <string_view>

#include "engine/exec/frame.h"

namespace korvane::exec {

struct DispatchEntry {
  std::string_view name;
  // Null while the step family is not built: the step is then unrecognized.
  StepHandler handler;
  // The step writes to the graph; refused with ReadOnlySession in a read-only run.
  bool writes;
};

// The entry of `name`, or null for a name the executor does not dispatch.
const DispatchEntry* findDispatchEntry(std::string_view name);

// Replaces the handler of one step name while it lives, so tests can stand in for a
// step family (a resuming source, a scoping step). Not for concurrent use.
class ScopedStepHandler {
 public:
  ScopedStepHandler(std::string_view name, StepHandler handler, bool writes = false);
  ~ScopedStepHandler();
  ScopedStepHandler(const ScopedStepHandler&) = delete;
  ScopedStepHandler& operator=(const ScopedStepHandler&) = delete;

 private:
  std::string name_;
  DispatchEntry entry_;
};

}  // namespace korvane::exec
