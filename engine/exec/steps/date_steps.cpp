// Date steps: asDate turns numbers and date texts into dates, dateAdd and dateDiff
// compute with them. A date is a value of its own kind (milliseconds since the epoch,
// UTC); a long or int in its place counts as that many milliseconds, since a date
// stored as a property reads back as one. The difference dateDiff answers is a long
// of milliseconds.

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "base/checked_math.h"
#include "base/error_detail.h"
#include "base/exact_order.h"
#include "base/str_cat.h"
#include "engine/exec/date_values.h"
#include "engine/exec/gremlin_type_names.h"
#include "engine/exec/integer_value.h"
#include "engine/exec/interpret_internal.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/step.h"
#include "engine/values/value_order.h"

namespace korvane::exec::steps {

using values::GremlinValue;
using values::ValueKind;

namespace {

// The instant a value stands for: a date, or an int or long of milliseconds.
std::optional<std::int64_t> instantOf(const GremlinValue& value) {
  if (value.is(ValueKind::kDate)) return value.dateMillis();
  if (value.is(ValueKind::kInt)) return value.asInt();
  if (value.is(ValueKind::kLong)) return value.asLong();
  return std::nullopt;
}

Result<void> continueWithDate(StepCall& call, std::int64_t millis) {
  return continueWith(call, GremlinValue::ofDate(millis));
}

// Gremlin's words for a value asDate cannot read.
void cannotParse(const GremlinValue& value) {
  const std::string shown = value.is(ValueKind::kString)    ? value.asString()
                            : value.is(ValueKind::kNullVal) ? std::string("null")
                                                            : values::valueToKeyText(value);
  setErrorDetail(strCat("Can't parse ", shown, " as Date."));
}

// Gremlin refuses a value that is no date where dateDiff wants one, in its own words.
Result<void> notADateForDiff(const GremlinValue& value) {
  setErrorDetail(
      strCat("DateDiff can only take OffsetDateTime or Date (deprecated) as argument, "
             "encountered ",
             value.is(ValueKind::kNullVal) ? "null" : "class ",
             value.is(ValueKind::kNullVal) ? "" : gremlinClassName(value)));
  return fail(Error::InvalidType);
}

// The unit a dateAdd argument names: a text, the last step of a traversal (DT.day),
// or a bare name.
std::optional<std::string> unitName(const GremlinValue& argument) {
  if (argument.is(ValueKind::kString)) return argument.asString();
  if (const auto* bytecode = argument.getIf<ValueKind::kBytecode>()) {
    const auto& steps = (*bytecode)->steps;
    if (!steps.empty()) return steps.back().name;
    return std::nullopt;
  }
  if (const auto* call = argument.getIf<ValueKind::kPredicate>()) {
    if (call->args.empty()) return call->name;
  }
  return std::nullopt;
}

}  // namespace

Result<void> asDateStep(StepCall& call) {
  const GremlinValue& value = call.popped.traverser.value;
  switch (value.kind()) {
    case ValueKind::kDate: return continueWith(call, value);
    case ValueKind::kInt: return continueWithDate(call, value.asInt());
    case ValueKind::kLong: return continueWithDate(call, value.asLong());
    case ValueKind::kDouble: {
      const double truncated = std::trunc(value.asDouble());
      // NaN, the infinities and doubles past the long range are no instant.
      if (!wholeDoubleFitsInt64(truncated)) {
        return fail(Error::Overflow);
      }
      return continueWithDate(call, static_cast<std::int64_t>(truncated));
    }
    case ValueKind::kString: {
      auto date = parseDateText(value.asString());
      if (!date) {
        cannotParse(value);
        return fail(date.error());
      }
      return continueWithDate(call, *date);
    }
    default: cannotParse(value); return fail(Error::AsDateUnsupportedInput);
  }
}

Result<void> dateAddStep(StepCall& call) {
  const auto& args = call.step.args;
  std::optional<std::string> unit = args.empty() ? std::nullopt : unitName(args[0]);
  std::optional<std::int64_t> amount = args.size() < 2 ? std::nullopt : integerOf(args[1]);
  if (!unit || !amount) {
    setErrorDetail("dateAdd() takes a DT unit and a whole number");
    return fail(Error::UnsupportedGremlinArgument);
  }
  auto base = instantOf(call.popped.traverser.value);
  if (!base) {
    setErrorDetail("dateAdd() accept only OffsetDateTime or Date (deprecated).");
    return fail(Error::InvalidType);
  }
  auto millis = timeUnitMillis(*unit);
  if (!millis) return fail(Error::UnsupportedDateUnit);
  auto offset = checkedMul<std::int64_t>(*amount, *millis);
  if (!offset) return fail(offset.error());
  auto date = checkedAdd<std::int64_t>(*base, *offset);
  if (!date) return fail(date.error());
  return continueWithDate(call, *date);
}

Result<void> dateDiffStep(StepCall& call) {
  const auto& args = call.step.args;
  if (args.empty()) {
    setErrorDetail("dateDiff() takes a date or a traversal that gives one");
    return fail(Error::UnsupportedGremlinArgument);
  }
  const GremlinValue& value = call.popped.traverser.value;
  auto base = instantOf(value);
  if (!base) return notADateForDiff(value);
  // The other date; a null one counts as the epoch, as in Gremlin.
  auto otherOf = [](const GremlinValue& other) -> Result<std::int64_t> {
    if (other.is(ValueKind::kNullVal)) return 0;
    if (auto instant = instantOf(other)) return *instant;
    return fail(notADateForDiff(other).error());
  };
  Result<std::int64_t> other = 0;
  if (const gremlin::CompiledTraversal* child = call.compiled.argumentTraversal(0)) {
    // The other date comes from a traversal run for this traverser; one that gives
    // nothing leaves no difference to answer.
    std::vector<exec::Traverser> inputs;
    inputs.push_back(call.popped.traverser);
    auto results = runChild(call.frame, *child, std::move(inputs));
    if (!results) return fail(results.error());
    if (results->empty()) return {};
    other = otherOf(results->front().value);
  } else {
    other = otherOf(args[0]);
  }
  if (!other) return fail(other.error());
  auto difference = checkedSub<std::int64_t>(*base, *other);
  if (!difference) return fail(difference.error());
  return continueWith(call, GremlinValue::ofLong(*difference));
}

}  // namespace korvane::exec::steps
