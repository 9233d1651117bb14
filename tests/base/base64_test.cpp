// Base64 as the memory bodies store it: standard alphabet, padded, and a decoder
// that takes nothing but whole, well-padded text.

#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

TEST(Base64Test, EncodesAndDecodesEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i * 7);
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const std::string text = base64Encode(bytes.substr(0, n));
    EXPECT_EQ(text.size(), 4 * ((n + 2) / 3));
    EXPECT_EQ(base64Decode(text), bytes.substr(0, n)) << n;
  }
  EXPECT_EQ(base64Encode("hello"), "aGVsbG8=");
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64Test, RefusesAnythingButStrictText) {
  for (const char* text :
       {"aGVsbG8", "aGVs bG8=", "aGVsbG8=\n", "a=Vs", "aG==bG8=", "A===", "aGV-", "aGV_", "===="}) {
    EXPECT_EQ(base64Decode(text), std::nullopt) << text;
  }
  EXPECT_EQ(base64Decode(""), std::string());
  EXPECT_EQ(base64Decode("AA=="), std::string(1, '\0'));
}

}  // namespace
}  // namespace korvane
