// memory_search and federation_search find any part of a name, letter case aside,
// whoever wrote the memory, from the name index, in the order the memories were made.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/json_text.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory_fixture.h"
#include "support/log_capture.h"

namespace korvane::mcp::testing {
namespace {

using MemorySearchTest = MemoryToolsTest;

std::string json(std::string_view text) {
  std::string out;
  appendJsonString(out, text);
  return out;
}

// The names of one search's results, in reply order.
std::vector<std::string> foundNames(const ToolAnswer& answer) {
  std::vector<std::string> found;
  EXPECT_FALSE(answer.isError) << answer.text;
  auto parsed = readJson(answer.text, {});
  EXPECT_TRUE(parsed) << answer.text;
  if (!parsed) return found;
  for (const JsonValue& row : parsed->find("results")->items()) {
    // Replies show each name as it was written, never its stored form.
    found.push_back(row.find("name")->items().front().asString());
  }
  return found;
}

// Half the names come through the tool, half through Gremlin as another client writes
// them (no tool ever saw those): both are found.
TEST_F(MemorySearchTest, FindsNamesWhateverTheCaseAndWhoeverWroteThem) {
  const std::vector<std::string> saved = {"Ada Lovelace", "O'Neil \"Jr\"", "Émile Zola",
                                          "ΣΩΚΡΑΤΗΣ"};
  for (const auto& name : saved) {
    ASSERT_FALSE(call("memory_save", "{\"name\":" + json(name) + ",\"type\":\"t\"}").isError);
  }
  for (const char* name : {"Пушкин", "Łódź Ğ", "GLOVEBOX"}) {
    ASSERT_EQ(gremlin(std::string("g.addV('Root').property('name', '") + name +
                      "').property('type', 't').id()")
                  .find("FAILED"),
              std::string::npos);
  }
  gremlin("g.addV('Root').property('name', 5).id()");
  gremlin("g.addV('Other').property('name', 'lovelace elsewhere').id()");
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"lovelace", {"Ada Lovelace"}},
      {"LOVE", {"Ada Lovelace", "GLOVEBOX"}},  // in the order they were made
      {"ada l", {"Ada Lovelace"}},
      {"elac", {"Ada Lovelace"}},  // still any part of the name
      {"lovelacex", {}},
      {"o'neil \"jr", {"O'Neil \"Jr\""}},
      {"ÉMILE", {"Émile Zola"}},
      {"émile zola", {"Émile Zola"}},
      {"σωκρατης", {"ΣΩΚΡΑΤΗΣ"}},
      {"ПУШ", {"Пушкин"}},
      {"łódź ğ", {"Łódź Ğ"}},
      {"5", {}},  // a name that is no text is never found
  };
  for (const Case& c : cases) {
    for (const char* tool : {"memory_search", "federation_search"}) {
      SCOPED_TRACE(std::string(tool) + " " + c.query);
      EXPECT_EQ(foundNames(call(tool, "{\"query\":" + json(c.query) + "}")), c.found);
    }
  }
}

// A name is found by the text it was written with, never by its stored form: a name
// holding both quote characters is stored percent-encoded after "%%" (an older writer
// stored it so too), yet its own text finds it, and the encoded text finds only a
// memory whose name really holds it.
TEST_F(MemorySearchTest, ANameIsFoundByItsOwnTextWhateverItsStoredForm) {
  for (const char* name :
       {"Both ' and \"", "%%Both %27 and %22", "50% 'off' \"now\"", "back\\slash", "plain"}) {
    ASSERT_FALSE(call("memory_save", "{\"name\":" + json(name) + ",\"type\":\"t\"}").isError)
        << name;
  }
  // As a writer before this one left it: the stored form of a name with both quotes.
  gremlin("g.addV('Root').property('name', '" + memory::storedText("Old 'one\"") +
          "').property('type', 't').id()");
  struct Case {
    const char* query;
    std::vector<std::string> found;
  };
  const Case cases[] = {
      {"and \"", {"Both ' and \""}},
      {"Both '", {"Both ' and \""}},
      {"bOTH ' AND", {"Both ' and \""}},
      {"'", {"Both ' and \"", "50% 'off' \"now\"", "Old 'one\""}},
      {"\"", {"Both ' and \"", "50% 'off' \"now\"", "Old 'one\""}},
      {"'one\"", {"Old 'one\""}},
      {"%27", {"%%Both %27 and %22"}},
      {"%22", {"%%Both %27 and %22"}},
      {"27", {"%%Both %27 and %22"}},
      {"%%Both %27 and %22", {"%%Both %27 and %22"}},
      {"%", {"%%Both %27 and %22", "50% 'off' \"now\""}},
      {"0% 'OFF' \"", {"50% 'off' \"now\""}},
      {"\\", {"back\\slash"}},
      {"plain", {"plain"}},
  };
  for (const Case& c : cases) {
    for (const char* tool : {"memory_search", "federation_search"}) {
      SCOPED_TRACE(std::string(tool) + " " + c.query);
      EXPECT_EQ(foundNames(call(tool, "{\"query\":" + json(c.query) + "}")), c.found);
    }
  }
  // Through the name index, in each stored form: no scan.
  setenv("KORVANEDB_TRACE_SOURCE_SCAN", "", 1);
  korvane::testing::LogCapture log;
  EXPECT_EQ(foundNames(call("memory_search", R"({"query":"and \""})")),
            std::vector<std::string>{"Both ' and \""});
  unsetenv("KORVANEDB_TRACE_SOURCE_SCAN");
  EXPECT_EQ(log.count("source_scan"), 0u) << ::testing::PrintToString(log.lines());
}

// The search reads the name index: the source-scan trace, written by every road that
// tests vertex after vertex, stays silent for it and speaks for the same test on a key
// without an index.
TEST_F(MemorySearchTest, TheNameIndexAnswersNoScan) {
  for (int i = 0; i < 5; ++i) {
    ASSERT_FALSE(call("memory_save",
                      "{\"name\":\"Item " + std::to_string(i) + "\",\"type\":\"t\",\"body\":\"b\"}")
                     .isError);
  }
  setenv("KORVANEDB_TRACE_SOURCE_SCAN", "", 1);
  korvane::testing::LogCapture log;
  EXPECT_EQ(foundNames(call("memory_search", R"({"query":"item 3"})")),
            std::vector<std::string>{"Item 3"});
  const std::size_t searchScans = log.count("source_scan");
  gremlin("g.V().hasLabel('Root').has('body', containingIgnoreCase('B')).valueMap()");
  const std::size_t unindexedScans = log.count("source_scan") - searchScans;
  unsetenv("KORVANEDB_TRACE_SOURCE_SCAN");
  EXPECT_EQ(searchScans, 0u) << ::testing::PrintToString(log.lines());
  EXPECT_EQ(unindexedScans, 1u) << ::testing::PrintToString(log.lines());
}

}  // namespace
}  // namespace korvane::mcp::testing
