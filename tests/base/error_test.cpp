#include "base/error.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

TEST(ErrorTest, NamesRoundTripThroughTheList) {
  EXPECT_EQ(errorName(Error::BadPathName), "BadPathName");
  EXPECT_EQ(errorName(Error::OutOfMemory), "OutOfMemory");
  EXPECT_EQ(errorFromName("Overflow"), Error::Overflow);
  EXPECT_EQ(errorFromName("NoSuchError"), std::nullopt);
}

Result<int> half(int n) {
  if (n % 2 != 0) return fail(Error::Unexpected);
  return n / 2;
}

Result<void> halfTwice(int n) {
  KORVANE_TRY_VOID(half(n));
  KORVANE_TRY_VOID(half(n / 2));
  return {};
}

TEST(ErrorTest, TryPropagatesTheFirstError) {
  EXPECT_TRUE(halfTwice(8).has_value());
  ASSERT_FALSE(halfTwice(6).has_value());
  EXPECT_EQ(halfTwice(6).error(), Error::Unexpected);
}

}  // namespace
}  // namespace korvane
