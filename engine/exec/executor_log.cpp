/*
 * Formats the executor's warnings and hands them to the logger under one scope; the functions keep
 * no state and do not stop or alter the run themselves.
 */
#include "engine/exec/executor_log.h"

#include "base/log.h"

namespace korvane::exec {

void warnUnrecognizedStep(std::string_view name) {
  log::warn("interpreter", "Unrecognized Gremlin step '", name, "'");
}

void warnFailStep(std::string_view message) {
  log::warn("interpreter", "fail() step deliberately aborted the traversal: ", message);
}

void warnDanglingEdge(std::uint64_t edgeId, std::uint64_t vertexId) {
  log::warn("interpreter", "skipping dangling edge ", edgeId, ": target vertex ", vertexId,
            " does not exist");
}

}  // namespace korvane::exec
