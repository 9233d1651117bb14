#pragma once
// The Gremlin case tables (support/gremlin_case.h) over the wire: each query sent on
// a TESK connection to a real server, its result frames decoded as a client decodes
// them and an error frame read for its name.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/server_process.h"
#include "support/gremlin_case.h"
#include "wire/binary_value_decode.h"

namespace korvane::e2e {

using korvane::testing::GremlinCase;

// What `query` gave on `client`. The frames must close with an end frame; a result
// frame that does not decode fails the test.
inline korvane::testing::Outcome wireOutcome(TeskClient& client, std::string_view query) {
  korvane::testing::Outcome out;
  auto replies = client.query(query);
  EXPECT_FALSE(replies.empty()) << query << ": no reply";
  if (replies.empty()) {
    out.error = "<no reply>";
    return out;
  }
  EXPECT_EQ(replies.back().type, kEnd) << query;
  for (std::size_t i = 0; i + 1 < replies.size(); ++i) {
    if (replies[i].type == kError) {
      out.error = errorValue(replies[i]).value_or("<unnamed error>");
      continue;
    }
    EXPECT_EQ(replies[i].type, kResult) << query;
    if (replies[i].type != kResult) continue;
    auto value = wire::decodeBinaryValue(replies[i].payload);
    EXPECT_TRUE(value) << query << ": " << errorName(value.error());
    if (value) out.results.push_back(std::move(*value));
  }
  return out;
}

inline void expectWireCases(TeskClient& client, const std::vector<GremlinCase>& cases) {
  korvane::testing::expectGremlinCases(
      cases, [&](std::string_view query) { return wireOutcome(client, query); });
}

}  // namespace korvane::e2e
