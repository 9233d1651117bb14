#include "base/dassert.h"

#include <cstdio>
#include <cstdlib>

namespace korvane {

void debugAssertionFailed(const char* condition, const char* file, int line) {
  // No logger and no allocation: the state that broke may be the logger's own.
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace korvane
