#pragma once
// The entry of the general engine: runs one traversal against one database inside one
// storage transaction, and delivers its results to the options' result sink or as
// one value.
//
// Order of work: the tuning variables; compilation (normalisation included); the
// road (roads.h: explain, the planner in a transaction of its own, or what follows);
// the write refusals (ReadOnlySession, StandbyReadOnly, PolicyReadOnly, in that order,
// before any lock or transaction); the transaction, through the Service's read or
// write access (a read holds no lock of the database; waiting for a reader slot or
// for the writer ahead counts against the time limit); an aggregate shortcut or the
// executor; commit (abort on any error); then delivery. A read run hands each result
// to the sink as it is produced; a writing run holds its results (within
// options.resultByteBudget) until its commit.
//
// Paging: only plain read traversals are paged, and a page stops early only where
// the next request can resume it. Aggregate, profile and writing runs hide the
// bookmark from the executor.

#include <optional>
#include <string>

#include "base/error.h"
#include "engine/exec/run_options.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::query {

// The run options are the executor's.
using exec::InterpretOptions;
using exec::PagingBookmark;
using exec::PlannerMode;

struct InterpretResult {
  // With a sink: null. Without: a list of the results, the single value of an
  // aggregate or profile run (options.scalarResult set), or for a paused page the map
  // {"data": <list>, "pagingState": <bookmark text>}.
  values::GremlinValue value;
  std::optional<Error> error;
  bool ok() const { return !error.has_value(); }
};

// Only bytecode.steps is run. Requires options.service.
InterpretResult interpret(InterpretOptions& options, const values::Bytecode& bytecode);

// The same for a traversal already compiled (compileTopLevel); `source` (may be null)
// is the bytecode it came from, for the debug log.
InterpretResult interpretCompiled(InterpretOptions& options,
                                  const gremlin::CompiledTraversal& traversal,
                                  const values::Bytecode* source = nullptr);

// "steps=[V(), count()] sources=[]": the step lists for debug lines.
std::string describeBytecode(const values::Bytecode& bytecode);

}  // namespace korvane::query
