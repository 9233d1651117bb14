#include "base/dassert.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(DassertTest, ABrokenInvariantNamesItselfAndStopsTheProgram) {
#ifndef KORVANE_DEBUG_ASSERTS
  GTEST_SKIP() << "invariant checks are compiled out of this build";
#endif
  int checked = 0;
  KORVANE_DASSERT(++checked == 1);
  EXPECT_EQ(checked, 1);
  EXPECT_DEATH(KORVANE_DASSERT(checked == 2),
               "dassert_test.cpp:[0-9]+: invariant broken: checked == 2");
}

}  // namespace
}  // namespace korvane
