// Readers of query results, and the checked query that keeps the detail of a failed
// one.

#include <gtest/gtest.h>

#include <string>

#include "mcp/memory/result_readers.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::testing {
namespace {

using memory::firstResultId;
using memory::firstResultString;

// The first element decides alone: a null there gives nothing even if a number follows. An id may
// be a number or a text that is a whole number from end to end, so "-7" is read and "12x" is not.
// A number is not turned into text.
TEST(MemoryReadersTest, FirstElements) {
  const struct {
    const char* result;
    std::optional<std::int64_t> id;
    std::optional<std::string> text;
  } cases[] = {
      {"[12]", 12, std::nullopt},
      {R"(["12"])", 12, "12"},
      {R"(["-7"])", -7, "-7"},
      {R"(["12x"])", std::nullopt, "12x"},
      {R"(["ERROR:ReadOnlySession"])", std::nullopt, "ERROR:ReadOnlySession"},
      {"[]", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"[1.5]", std::nullopt, std::nullopt},
      {R"({"a":1})", std::nullopt, std::nullopt},
      {"[null,1]", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(firstResultId(c.result), c.id) << c.result;
    EXPECT_EQ(firstResultString(c.result), c.text) << c.result;
  }
  // A result that is not valid JSON gives no id, although a number can be seen at its start.
  EXPECT_FALSE(firstResultId("[1,"));
}

// A field may hold a plain value or a list, of which the first element is read. An empty list, a
// missing field, a fraction or a value of the wrong kind all give nothing.
TEST(MemoryReadersTest, RowFields) {
  auto row = readJson(R"({"a":["x"],"b":"y","c":[3],"d":["4"],"e":[],"f":[1.5]})", {});
  ASSERT_TRUE(row);
  EXPECT_EQ(memory::getStringField(*row, "a"), "x");
  EXPECT_EQ(memory::getStringField(*row, "b"), "y");
  EXPECT_EQ(memory::getStringField(*row, "c"), std::nullopt);
  EXPECT_EQ(memory::getStringField(*row, "e"), std::nullopt);
  EXPECT_EQ(memory::getIntegerField(*row, "c"), 3);
  EXPECT_EQ(memory::getIntegerField(*row, "d"), 4);
  EXPECT_EQ(memory::getIntegerField(*row, "f"), std::nullopt);
  EXPECT_EQ(memory::getIntegerField(*row, "z"), std::nullopt);
}

// A failed query comes back as a row whose text starts with "ERROR:". A known name maps to its own
// error, an unknown one to GraphError; without the colon the row is ordinary data.
TEST(MemoryReadersTest, FailureRowsNameTheirError) {
  EXPECT_EQ(memory::failureRowError(R"(["ERROR:LabelsAreFinal"])"), Error::LabelsAreFinal);
  EXPECT_EQ(memory::failureRowError(R"(["ERROR:Something from elsewhere"])"), Error::GraphError);
  EXPECT_EQ(memory::failureRowError(R"(["ERROR"])"), std::nullopt);
  EXPECT_EQ(memory::failureRowError("[1]"), std::nullopt);
}

using MemoryCheckedQueryTest = MemoryToolsTest;

// The caller gets the general GraphError, and the name the engine gave is kept in the detail text.
TEST_F(MemoryCheckedQueryTest, AFailureKeepsItsDetail) {
  std::string detail;
  const std::string query = "g.V().has('name', '" + std::string(300, 'q') + "').values('x')";
  backend_->failWhen("has('name'", "TraversalTimeout");
  EXPECT_EQ(memory::runCheckedQuery(*context_, query, detail), fail(Error::GraphError));
  // The query is 333 characters long and the detail keeps the first 160, so a long body in a query
  // cannot flood a message.
  EXPECT_EQ(detail, R"(["ERROR:TraversalTimeout"] <- )" + query.substr(0, 160));
  backend_->stopFailing();
  auto answer = memory::runCheckedQuery(*context_, "g.V().count()", detail);
  // Two layers are checked before the value is used: that the query succeeded, and that it gave a
  // result.
  ASSERT_TRUE(answer && *answer);
  EXPECT_EQ(toJsonText(**answer), "[0]");
}

}  // namespace
}  // namespace korvane::mcp::testing
