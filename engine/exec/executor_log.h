#pragma once
// The executor's warning lines (scope "interpreter"). Texts that come from a client
// (step names, fail() messages) need no escaping here: the logger escapes every line,
// so a script can never forge a log line of its own.

#include <cstdint>
#include <string_view>

namespace korvane::exec {

// "Unrecognized Gremlin step '<name>'".
void warnUnrecognizedStep(std::string_view name);
// "fail() step deliberately aborted the traversal: <message>".
void warnFailStep(std::string_view message);
// "skipping dangling edge <edge-id>: target vertex <vertex-id> does not exist".
void warnDanglingEdge(std::uint64_t edgeId, std::uint64_t vertexId);

}  // namespace korvane::exec
