/*
 * Runs a plan by pulling vertex ids one at a time from a chain of row sources and letting the last
 * operator turn them into rows or a single number. runProjection builds the chain from the leading
 * operators and picks the loop for the terminal; a plain count of all vertices skips the chain.
 * The row loops hand their results to one RowOutput, which writes to the sink or collects a list
 * and decides when a page is full. An error from the chain, the store or the output ends the run
 * at once, and rows already written to a sink are not taken back.
 */
#include "engine/planner/projection.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "engine/exec/number_reducer.h"
#include "engine/exec/predicates.h"
#include "engine/exec/steps/property_access_steps.h"
#include "engine/planner/projection_operators.h"
#include "engine/values/step.h"

namespace korvane::planner {

using values::GremlinValue;
using values::ValueKind;

namespace {

// Where rows go: the sink as they come, or a list of at most `limit` rows.
class RowOutput {
 public:
  RowOutput(ProjectionContext& context, values::ResultSink* sink, std::uint64_t limit)
      : context_(context), sink_(sink), limit_(limit) {}

  // The limit holds only for the collected list. With a limit of 3, three rows fit and the fourth
  // fails the run instead of being dropped silently.
  Result<void> put(GremlinValue value) {
    if (sink_ != nullptr) return sink_->write(std::move(value));
    if (rows_.size() >= limit_) return fail(Error::QueryResultTooLarge);
    rows_.push_back(std::move(value));
    return {};
  }

  // Puts a row made from vertex `id`; true when it ended the page, the bookmark then
  // naming that vertex.
  Result<bool> putRowOf(std::uint64_t id, GremlinValue value) {
    // The row goes out before it is counted, so the vertex named in the bookmark has already been
    // delivered.
    KORVANE_TRY_VOID(put(std::move(value)));
    if (context_.page == nullptr || !context_.pageResumable) return false;
    // With a page size of 2 the first row gives 1 and goes on, the second gives 2 and pauses.
    if (++pageRows_ < context_.pageSize) return false;
    context_.page->pauseAfter(true, id);
    return true;
  }

  // Used both at the end of the rows and at the end of a page. With a sink the rows are already
  // out, so only the flush is left and the outcome carries no list.
  Result<ProjectionOutcome> finishList() {
    ProjectionOutcome outcome;
    if (sink_ != nullptr) {
      KORVANE_TRY_VOID(sink_->flush());
    } else {
      outcome.value = GremlinValue::ofList(std::move(rows_));
    }
    return outcome;
  }

  // A scalar bypasses the collection limit and the page count. The scalar flag is set only when
  // the value is returned, not when it went to the sink.
  Result<ProjectionOutcome> finishScalar(GremlinValue value) {
    ProjectionOutcome outcome;
    if (sink_ != nullptr) {
      KORVANE_TRY_VOID(sink_->write(std::move(value)));
      KORVANE_TRY_VOID(sink_->flush());
    } else {
      outcome.value = std::move(value);
      outcome.scalar = true;
    }
    return outcome;
  }

 private:
  ProjectionContext& context_;
  values::ResultSink* sink_;
  std::uint64_t limit_;
  std::vector<GremlinValue> rows_;
  // Counts rows put, not vertices visited, so vertices that give no row do not use up the page.
  std::uint64_t pageRows_ = 0;
};

// Reads one property of many vertices: through a reader opened once when the store
// offers one, else one lookup per vertex.
class PropertyAccess {
 public:
  static Result<PropertyAccess> open(ProjectionContext& context, std::string key) {
    PropertyAccess access(context, std::move(key));
    if (context.graph->hasVertexPropertyReader()) {
      // Takes the key from the member because the parameter has been moved from by now.
      auto reader = context.graph->vertexPropertyReader(context.txn, access.key_);
      if (!reader) return fail(reader.error());
      access.reader_ = std::move(*reader);
    }
    return access;
  }

  // Both ways give an empty optional for a vertex without the property, which callers treat as no
  // value and not as an error.
  Result<std::optional<storage::PropertyValue>> read(std::uint64_t id) {
    if (reader_) return reader_->read(id);
    return context_->graph->getVertexProperty(context_->txn, id, key_);
  }
  const std::string& key() const { return key_; }

 private:
  PropertyAccess(ProjectionContext& context, std::string key)
      : context_(&context), key_(std::move(key)) {}
  ProjectionContext* context_;
  std::string key_;
  std::unique_ptr<storage::VertexPropertyReader> reader_;
};

// Anything but a string gives an empty text without an error, so the argument types have to be
// checked when the plan is made.
std::string textOf(const GremlinValue& value) {
  const auto* text = value.getIf<ValueKind::kString>();
  return text ? *text : std::string();
}

// The timings of one traced values or valueMap run, logged once on every way out.
// The sink encodes and sends inside its write calls, so the time to serialize and to
// transport the rows is part of send_us; the line has no fields of their own.
class ProjectionTrace {
 public:
  // The name is kept as a view, so it must outlive the trace; the callers pass literals.
  ProjectionTrace(bool on, std::string_view op) : on_(on), op_(op) {
    if (on_) start_ = monotonicNanos();
  }
  ~ProjectionTrace() {
    if (!on_) return;
    // Times are taken in nanoseconds and cut to whole microseconds when logged. The total also
    // covers work outside the four parts, so these may add up to less.
    const std::int64_t total = monotonicNanos() - start_;
    log::info("default", "projection op=", op_, " rows=", rows, " property_reads=", reads,
              " total_us=", total / 1000, " source_us=", source / 1000,
              " property_us=", property / 1000, " build_us=", build / 1000,
              " send_us=", send / 1000);
  }
  // A copy would log a second line for the same run when destroyed.
  ProjectionTrace(const ProjectionTrace&) = delete;
  ProjectionTrace& operator=(const ProjectionTrace&) = delete;

  // Runs `fn`, adding its time to `total` when tracing.
  template <class Fn>
  auto timed(std::int64_t& total, Fn&& fn) {
    // Without tracing the clock is never read. With it the result is held until the second
    // reading, so `fn` must return a value, not void.
    if (!on_) return fn();
    const std::int64_t begin = monotonicNanos();
    auto result = fn();
    total += monotonicNanos() - begin;
    return result;
  }

  // Rows that were put without an error.
  std::uint64_t rows = 0;
  // For values this counts lookups, found or not; for value_map it counts the properties
  // delivered.
  std::uint64_t reads = 0;
  std::int64_t source = 0;
  std::int64_t property = 0;
  std::int64_t build = 0;
  std::int64_t send = 0;

 private:
  bool on_;
  std::string_view op_;
  std::int64_t start_ = 0;
};

Result<ProjectionOutcome> runId(RowSource& chain, RowOutput& out) {
  for (;;) {
    auto id = chain.next();
    if (!id) return fail(id.error());
    if (!id->has_value()) return out.finishList();
    // Ids are unsigned but go out as signed longs. An id of 2^63 or more would turn negative, so
    // it fails the run.
    if (**id > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(Error::IdOutsideGraphBinaryLong);
    }
    auto full = out.putRowOf(**id, GremlinValue::ofLong(static_cast<std::int64_t>(**id)));
    if (!full) return fail(full.error());
    if (*full) return out.finishList();
  }
}

// The vertices themselves, as the vertex source gives them: id and label.
Result<ProjectionOutcome> runElements(ProjectionContext& context, RowSource& chain,
                                      RowOutput& out) {
  for (;;) {
    auto id = chain.next();
    if (!id) return fail(id.error());
    if (!id->has_value()) return out.finishList();
    auto label = context.graph->getVertexLabel(context.txn, **id);
    // Only NotFound is taken as a missing vertex; any other error ends the run so that a read
    // failure cannot look like a shorter result.
    if (!label && label.error() != Error::NotFound) return fail(label.error());
    // An index row may outlive its vertex: a vertex gone is no result.
    if (!label || !label->has_value()) continue;
    values::Vertex vertex;
    vertex.id = **id;
    vertex.label = std::string(values::skipTextMarker(**label));
    auto full = out.putRowOf(**id, GremlinValue(std::move(vertex)));
    if (!full) return fail(full.error());
    if (*full) return out.finishList();
  }
}

Result<ProjectionOutcome> runValues(ProjectionContext& context, RowSource& chain,
                                    const PlannerOperator& terminal, RowOutput& out) {
  ProjectionTrace trace(context.trace, "values");
  // Only the first argument is read, so the plan must have made sure there is one.
  auto access = PropertyAccess::open(context, textOf(terminal.args()[0]));
  if (!access) return fail(access.error());
  for (;;) {
    auto id = trace.timed(trace.source, [&] { return chain.next(); });
    if (!id) return fail(id.error());
    // The finish is timed as sending because it flushes the sink.
    if (!id->has_value()) return trace.timed(trace.send, [&] { return out.finishList(); });
    auto stored = trace.timed(trace.property, [&] { return access->read(**id); });
    ++trace.reads;
    if (!stored) return fail(stored.error());
    // A vertex without the property gives no row, though its lookup was counted: five vertices of
    // which three have a convertible value log property_reads=5 and rows=3.
    if (!stored->has_value()) continue;
    // Read as the interpreter's values() reads it, older writers' text markers dropped.
    auto value = trace.timed(trace.build, [&] {
      return exec::steps::storedToValue(*context.graph, context.txn, **stored);
    });
    if (!value) return fail(value.error());
    // A stored value may also convert to nothing, which skips the vertex in the same way.
    if (!value->has_value()) continue;
    auto full = trace.timed(trace.send, [&] { return out.putRowOf(**id, std::move(**value)); });
    if (!full) return fail(full.error());
    ++trace.rows;
    if (*full) return trace.timed(trace.send, [&] { return out.finishList(); });
  }
}

// Entries come in the order the store lists the vertex's keys, as the interpreter
// gives them; keys named in the step only choose which entries there are.
Result<ProjectionOutcome> runValueMap(ProjectionContext& context, RowSource& chain,
                                      const PlannerOperator& terminal, RowOutput& out) {
  std::vector<std::string> wanted;
  for (const GremlinValue& arg : terminal.args()) wanted.push_back(textOf(arg));
  // These are views into `wanted`, which must stay unchanged and alive for the whole loop.
  const std::vector<std::string_view> keys(wanted.begin(), wanted.end());
  ProjectionTrace trace(context.trace, "value_map");
  for (;;) {
    auto id = trace.timed(trace.source, [&] { return chain.next(); });
    if (!id) return fail(id.error());
    if (!id->has_value()) return trace.timed(trace.send, [&] { return out.finishList(); });
    values::ValueMap map;
    // Building the map happens inside the property timing, so build_us stays 0 for this operator.
    KORVANE_TRY_VOID(trace.timed(trace.property, [&] {
      return exec::steps::forEachProperty(
          *context.graph, context.txn, exec::steps::ElementRef{.isVertex = true, .id = **id}, keys,
          [&](std::string key, GremlinValue value) -> Result<void> {
            ++trace.reads;
            // Each value is wrapped in a list of one, so an age of 29 comes out as {age: [29]}.
            std::vector<GremlinValue> one;
            one.push_back(std::move(value));
            map.insert(std::move(key), GremlinValue::ofList(std::move(one)));
            return {};
          });
    }));
    // The row is put even when the map is empty, unlike in runValues, so each vertex from the
    // chain gives exactly one row.
    auto full =
        trace.timed(trace.send, [&] { return out.putRowOf(**id, GremlinValue(std::move(map))); });
    if (!full) return fail(full.error());
    ++trace.rows;
    if (*full) return trace.timed(trace.send, [&] { return out.finishList(); });
  }
}

// Counts each id the chain yields, repeated ones included. An empty chain gives the scalar 0,
// whereas a sum over nothing gives no row.
Result<ProjectionOutcome> runCount(RowSource& chain, RowOutput& out) {
  std::uint64_t count = 0;
  for (;;) {
    auto id = chain.next();
    if (!id) return fail(id.error());
    if (!id->has_value()) break;
    // An unsigned counter wraps from its maximum to 0, so a 0 straight after the increment can
    // only mean overflow.
    if (++count == 0) return fail(Error::Overflow);
  }
  // The result is a signed long, so a count above 2^63 - 1 is an error and not a negative number.
  if (count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return fail(Error::CountOverflow);
  }
  return out.finishScalar(GremlinValue::ofLong(static_cast<std::int64_t>(count)));
}

// Sums as the executor's sum step does (an int total stays an int, a double makes
// the total a double), so both roads give the same kind; nothing summed gives no
// result, as there.
Result<ProjectionOutcome> runSum(ProjectionContext& context, RowSource& chain,
                                 const PlannerOperator& valuesOp, RowOutput& out) {
  // The key comes from the values operator before the sum. That operator is left out of the chain,
  // because this loop reads the property itself.
  auto access = PropertyAccess::open(context, textOf(valuesOp.args()[0]));
  if (!access) return fail(access.error());
  exec::NumberReducer reducer(exec::NumberReduction::kSum);
  for (;;) {
    auto id = chain.next();
    if (!id) return fail(id.error());
    if (!id->has_value()) break;
    auto stored = access->read(**id);
    if (!stored) return fail(stored.error());
    // Vertices without the property add nothing; a stored value the reducer refuses fails the
    // whole sum.
    if (stored->has_value()) KORVANE_TRY_VOID(reducer.addStored(**stored));
  }
  auto total = reducer.result();
  // Finishing as a list without rows keeps an empty sum apart from a real total of 0.
  if (!total) return out.finishList();
  return out.finishScalar(std::move(*total));
}

}  // namespace

// Gives how many leading operators produce vertex ids. A source, values and sum give 3 - 2 = 1,
// and a source with count gives 2 - 1 = 1. A list too short for its terminal gives 0, because the
// unsigned subtraction would otherwise wrap; runProjection refuses a 0.
std::size_t chainLengthOf(const std::vector<PlannerOperator>& ops) {
  if (ops.empty()) return 0;
  const std::size_t terminal = ops.back().kind == OperatorKind::kSum ? 2 : 1;
  return ops.size() < terminal ? 0 : ops.size() - terminal;
}

Result<ProjectionOutcome> runProjection(ProjectionContext& context, const PlannerPlan& plan,
                                        values::ResultSink* sink, std::uint64_t collectLimit) {
  // Checked once before any read; the loops in the terminals do not look at the flag again.
  if (context.shutdownFlag != nullptr && context.shutdownFlag->load(std::memory_order_relaxed)) {
    return fail(Error::ShuttingDown);
  }
  const auto& ops = plan.operators;
  if (ops.empty()) return fail(Error::PlannerOperatorUnsupported);
  RowOutput out(context, sink, collectLimit);
  const PlannerOperator& terminal = ops.back();
  // The empty argument list matters: V(1, 2).count() has to count the ids it was given, so it goes
  // through the chain and not the store's total.
  if (ops.size() == 2 && ops[0].kind == OperatorKind::kVertices && ops[0].args().empty() &&
      terminal.kind == OperatorKind::kCount) {
    auto count = context.graph->vertexCount(context.txn);
    if (!count) return fail(count.error());
    if (*count > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(Error::CountOverflow);
    }
    return out.finishScalar(GremlinValue::ofLong(static_cast<std::int64_t>(*count)));
  }
  const bool sum = terminal.kind == OperatorKind::kSum;
  // The sum case below reads the operator before the last, which needs at least two.
  if (sum && ops.size() < 2) return fail(Error::PlannerOperatorUnsupported);
  const std::size_t chainLength = chainLengthOf(ops);
  if (chainLength == 0) return fail(Error::PlannerOperatorUnsupported);
  // The chain covers only the leading operators; the terminal, and for a sum the values before it,
  // are carried out by the functions below.
  auto chain = buildChain(context, ops, chainLength);
  if (!chain) return fail(chain.error());
  // These are the kinds isTerminal accepts, so a plan that passed validate finds its case. The
  // default turns away a plan that ends otherwise, since acceptance is not tested here. A new
  // terminal kind needs a case here as well as in isTerminal.
  switch (terminal.kind) {
    case OperatorKind::kId: return runId(**chain, out);
    case OperatorKind::kValues: return runValues(context, **chain, terminal, out);
    case OperatorKind::kValueMap: return runValueMap(context, **chain, terminal, out);
    case OperatorKind::kCount: return runCount(**chain, out);
    case OperatorKind::kSum: return runSum(context, **chain, ops[ops.size() - 2], out);
    case OperatorKind::kElement: return runElements(context, **chain, out);
    default: return fail(Error::PlannerOperatorUnsupported);
  }
}

}  // namespace korvane::planner
