/*
 * Keeps one optional deadline per thread; a scope saves the value it replaces and restores it, so
 * nested scopes unwind in order.
 */
#include "access/call_deadline.h"

namespace korvane::access {

namespace {
thread_local std::optional<CallClock::time_point> tCallDeadline;
}  // namespace

std::optional<CallClock::time_point> currentCallDeadline() { return tCallDeadline; }

CallDeadlineScope::CallDeadlineScope(CallClock::time_point deadline) : outer_(tCallDeadline) {
  tCallDeadline = deadline;
}

CallDeadlineScope::~CallDeadlineScope() { tCallDeadline = outer_; }

}  // namespace korvane::access
