#pragma once
// KORVANE_DASSERT(condition): an invariant the code relies on, checked in debug builds
// and the test build (KORVANE_DEBUG_ASSERTS) and compiled out elsewhere. A broken
// invariant is a bug in this program, never bad input: the check names the condition
// and its place on standard error and aborts, so a test run stops at the first wrong
// state instead of far downstream. Input a peer controls is checked with errors,
// never with this.
//
// The condition is not evaluated when the checks are off, so it must have no effect
// the program relies on.

namespace korvane {

[[noreturn]] void debugAssertionFailed(const char* condition, const char* file, int line);

}  // namespace korvane

#ifdef KORVANE_DEBUG_ASSERTS
#define KORVANE_DASSERT(condition)    \
  ((condition) ? static_cast<void>(0) \
               : ::korvane::debugAssertionFailed(#condition, __FILE__, __LINE__))
#else
#define KORVANE_DASSERT(condition) static_cast<void>(false && (condition))
#endif
