// Texts from callers reach the engine only as literals: names, types, relation texts,
// property values and search texts holding quotes, backslashes, percent signs,
// parentheses and line breaks are stored and found as they are, and none of them
// changes what a query does.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_text.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::testing {
namespace {

using MemoryInjectionTest = MemoryToolsTest;

std::string json(std::string_view text) {
  std::string out;
  appendJsonString(out, text, JsonEscapes::kAllShortForms);
  return out;
}

const std::vector<std::string>& nastyTexts() {
  static const std::vector<std::string> texts = {
      "x') .drop() //", "x\") .drop() //",     "it's",
      "say \"hi\"",     "back\\slash\\",       "\\') .drop(); g.V('",
      "50% %27 off",    "close ) paren ))",    "two\nlines\r\n",
      "tab\there",      "x'), V().drop(), ('", "both ' and \" quotes",
      "a%27b%22c",      "%%a%27b%22c",         "%%",
  };
  return texts;
}

TEST_F(MemoryInjectionTest, NastyTextsAreStoredLiterallyAndDropNothing) {
  call("memory_save", R"({"name":"Keep","type":"t","body":"kept"})");
  for (const std::string& text : nastyTexts()) {
    SCOPED_TRACE(text);
    const std::string name = json(text);
    ASSERT_EQ(
        call("memory_save", "{\"name\":" + name + ",\"type\":" + name + ",\"body\":" + name + "}"),
        (ToolAnswer{R"({"message": "Entity saved."})", false}));
    ASSERT_EQ(call("memory_relate", "{\"source\":" + name + ",\"target\":\"Keep\",\"relation\":" +
                                        name + ",\"properties\":{\"note\":" + name + "}}"),
              (ToolAnswer{R"({"message": "Relationship created."})", false}));
    EXPECT_EQ(call("memory_context", "{\"name\":" + name + "}").text,
              "{\"entity\":{\"name\":" + name + ",\"type\":" + name + ",\"body\":" + name +
                  "},\"neighbors\":[{\"name\":[\"Keep\"],\"type\":[\"t\"],\"body\":[\"kept\"],"
                  "\"chunk_count\":[1],\"access_count\":[1],\"last_accessed\":[1700000000]}],"
                  "\"edges\":[{\"relation\":" +
                  name +
                  ",\"direction\":\"out\",\"name\":\"Keep\","
                  "\"type\":\"t\",\"edge_properties\":{\"note\":" +
                  name + ",\"weight\":1}}]}");
    // A search text is looked for inside stored names; one that begins with "%%" is
    // looked for as it is, so it does not find the stored form of itself.
    if (!text.starts_with("%%")) {
      EXPECT_NE(
          call("memory_search", "{\"query\":" + name + "}").text.find("\"name\":[" + name + "]"),
          std::string::npos);
    }
    EXPECT_EQ(call("memory_unrelate",
                   "{\"source\":" + name + ",\"target\":\"Keep\",\"relation\":" + name + "}"),
              (ToolAnswer{R"({"message": "Relationship removed."})", false}));
    EXPECT_EQ(call("memory_supersede", "{\"name\":" + name + ",\"type\":" + name + "}").isError,
              false);
    EXPECT_EQ(call("memory_list", "{\"type\":" + name + "}").text.find("\"name\":[" + name + "]") !=
                  std::string::npos,
              true);
  }
  // Every entity is there, each once, and nothing else was dropped.
  EXPECT_EQ(gremlin("g.V().hasLabel('Root').count()"),
            "[" + std::to_string(nastyTexts().size() + 1) + "]");
  for (const std::string& text : nastyTexts()) {
    SCOPED_TRACE(text);
    EXPECT_EQ(call("memory_forget", "{\"name\":" + json(text) + "}").isError, false);
  }
  EXPECT_EQ(gremlin("g.V().values('name')"), R"(["Keep"])");
}

}  // namespace
}  // namespace korvane::mcp::testing
