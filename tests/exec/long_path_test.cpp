// A path is a chain of shared nodes that a loop can make millions long; freeing it
// must not take one stack frame per node, and a path shared with another traverser
// must survive the other's end.

#include <gtest/gtest.h>

#include "engine/exec/traverser.h"

namespace korvane::exec {
namespace {

TEST(LongPathTest, AMillionObjectsAreFreedWithoutRecursion) {
  constexpr int kLength = 1'000'000;
  exec::Traverser shorter(values::GremlinValue::ofInt(0));
  {
    exec::Traverser longer(values::GremlinValue::ofInt(0));
    for (int i = 0; i < kLength; ++i) {
      longer.extendPath(values::GremlinValue::ofInt(i));
      if (i == kLength / 2) shorter.setPath(longer.path());
    }
    EXPECT_EQ(longer.pathLength(), static_cast<std::size_t>(kLength));
  }
  // The half the other traverser shared is still whole.
  ASSERT_EQ(shorter.pathLength(), static_cast<std::size_t>(kLength / 2 + 1));
  EXPECT_EQ(shorter.path()->object.asInt(), kLength / 2);
  int count = 0;
  for (const exec::PathNode* node = shorter.path().get(); node != nullptr;
       node = node->previous.get()) {
    ++count;
  }
  EXPECT_EQ(count, kLength / 2 + 1);
}

}  // namespace
}  // namespace korvane::exec
