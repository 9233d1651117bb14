// fail(): ends the query with the message it was given, as an error the caller sees.

#include <string_view>

#include "base/error_detail.h"
#include "engine/exec/executor_log.h"
#include "engine/exec/frame.h"
#include "engine/exec/steps/handlers.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/step.h"

namespace korvane::exec::steps {

Result<void> failStep(StepCall& call) {
  const auto& args = call.step.args;
  std::string_view message = "(no message)";
  if (!args.empty() && args[0].is(values::ValueKind::kString)) message = args[0].asString();
  warnFailStep(message);
  setErrorDetail(message);
  return fail(Error::GremlinFail);
}

}  // namespace korvane::exec::steps
