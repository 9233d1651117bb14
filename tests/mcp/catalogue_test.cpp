// The tool catalogue and the initialize reply: the guide's lines, which tools each
// context lists and in what order, the input schemas, and the splicing operations.

#include "mcp/catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json_value.h"
#include "mcp/catalogue_texts.h"
#include "mcp/parsed_json.h"
#include "mcp/tool_table.h"

namespace korvane::mcp {
namespace {

// Builds the tool listings and the initialize reply, parses them back and compares names, members
// or exact text with what a client should see. The listing tests start from the plain reply and
// pass it through extendToolsList, whose first flag adds the document tools and whose second adds
// the source tools and drops the hidden ones. The name lists below hold the expected order, so
// adding, removing or moving a tool means changing them together with the counts in the tests. A
// reply without result or tools gives an empty list here, which then fails the comparison instead
// of dereferencing null.
std::vector<std::string> toolNames(std::string_view reply) {
  std::vector<std::string> names;
  const JsonValue value = testing::parse(reply);
  const JsonValue* tools = value.find("result") ? value.find("result")->find("tools") : nullptr;
  if (tools == nullptr) return names;
  for (const JsonValue& tool : tools->items()) names.push_back(tool.find("name")->asString());
  return names;
}

// Vectors compare element by element, so the order matters as much as the names. Five of these 18
// are hidden on the desktop.
const std::vector<std::string> kMemoryTools = {
    "memory_save",       "federation_save", "memory_save_batch", "memory_relate",
    "memory_unrelate",   "memory_edges",    "memory_supersede",  "memory_search",
    "federation_search", "memory_list",     "memory_hottest",    "memory_context",
    "memory_forget",     "memory_relabel",  "memory_query",      "logic_prove",
    "memory_share",      "memory_fetch"};
// Expected directly after the memory tools, which is where appendNoteTools puts them.
const std::vector<std::string> kNoteTools = {"note_add", "note_list", "note_done"};
// Expected last in a listing, behind the source tools when both groups are present.
const std::vector<std::string> kDocumentTools = {
    "rag_status",          "rag_list_documents", "rag_begin_document", "rag_read_sections",
    "rag_submit_concepts", "rag_search",         "rag_forget_document"};

// Keeps the order of the parts and any duplicates, so a tool listed twice in a reply cannot match
// by accident.
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

TEST(CatalogueTest, TheGuideHasItsTwentyNineLines) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // Runs one step past the last character so that a final line without a newline is still
  // collected: "a\nb" gives "a" at i = 1 and "b" at i = 3. The end test comes first because it
  // keeps the index from being read out of range. A trailing newline in the guide would count as
  // one more, empty line.
  for (std::size_t i = 0; i <= kUsageGuide.size(); ++i) {
    if (i == kUsageGuide.size() || kUsageGuide[i] == '\n') {
      lines.push_back(kUsageGuide.substr(start, i - start));
      start = i + 1;
    }
  }
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], "## KorvaneDB Memory Server \xE2\x80\x94 Usage Guide");
  EXPECT_EQ(lines[5],
            "   Score = (access_count+1) * exp(-0.1 * age_days). Do NOT call `memory_list`");
  EXPECT_EQ(lines[20],
            "- \"Make a note of that\" means `note_add`: it appears in KorvaneDB Desktop beside "
            "what it is about");
  EXPECT_TRUE(lines[28].starts_with("- **Reference** \xE2\x80\x94 pointers to external systems ("));
  EXPECT_TRUE(lines[28].ends_with("repos, etc.)."));
  // These indexes count from zero; the blank lines separate the guide's sections, and the index is
  // printed on failure.
  for (std::size_t i : {1u, 7u, 12u, 17u, 23u}) EXPECT_EQ(lines[i], "") << i;
}

TEST(CatalogueTest, EachContextListsItsTools) {
  const JsonValue id = JsonValue::integer(1);
  const std::string plain = writePlainToolsList(id);
  EXPECT_EQ(toolNames(plain), joined({kMemoryTools, kNoteTools}));
  // The plain reply is what appending the note tools to the memory tools gives.
  EXPECT_EQ(plain, *appendNoteTools(writeToolsList(id)));
  EXPECT_EQ(toolNames(writeToolsList(id)), kMemoryTools);

  std::vector<std::string> visible;
  for (const std::string& name : joined({kMemoryTools, kNoteTools})) {
    // Filtering the plain order leaves 16 of the 21 names, still in sequence.
    if (!isDesktopHiddenTool(name)) visible.push_back(name);
  }
  // Document tools alone hide nothing: the hidden names drop out when the source flag is set.
  EXPECT_EQ(toolNames(*extendToolsList(plain, true, false)),
            joined({kMemoryTools, kNoteTools, kDocumentTools}));
  EXPECT_EQ(toolNames(*extendToolsList(plain, true, true)),
            joined({visible, {"list_sources", "query_source"}, kDocumentTools}));
  EXPECT_EQ(toolNames(*extendToolsList(plain, false, true)),
            joined({visible, {"list_sources", "query_source"}}));
  // With both flags off the reply must come back byte for byte, not just with the same tools.
  EXPECT_EQ(*extendToolsList(plain, false, false), plain);
  // The sums are 18 + 3 + 7 = 28 with documents, 16 + 2 + 7 = 25 with both, and 16 + 2 = 18 with
  // sources alone.
  EXPECT_EQ(toolNames(*extendToolsList(plain, true, false)).size(), 28u);
  EXPECT_EQ(toolNames(*extendToolsList(plain, true, true)).size(), 25u);
  EXPECT_EQ(toolNames(*extendToolsList(plain, false, true)).size(), 18u);

  for (std::string_view hidden :
       {"logic_prove", "memory_share", "memory_fetch", "federation_save", "federation_search"}) {
    EXPECT_TRUE(isDesktopHiddenTool(hidden));
  }
  EXPECT_FALSE(isDesktopHiddenTool("memory_query"));
  // Names are matched case-sensitively, so a different capital makes a different tool.
  EXPECT_FALSE(isDesktopHiddenTool("Logic_prove"));
}

TEST(CatalogueTest, EveryToolHasAnObjectSchema) {
  const JsonValue everything =
      testing::parse(*extendToolsList(writePlainToolsList(JsonValue()), true, true));
  const JsonValue tools = *everything.find("result")->find("tools");
  for (const JsonValue& tool : tools.items()) {
    // The members are read by position below, so a wrong count must end the test first. The
    // positions also pin the order name, description, inputSchema.
    ASSERT_EQ(tool.members().size(), 3u);
    EXPECT_EQ(tool.members()[0].name, "name");
    EXPECT_EQ(tool.members()[1].name, "description");
    EXPECT_FALSE(tool.members()[1].value.asString().empty());
    EXPECT_EQ(tool.members()[2].name, "inputSchema");
    const JsonValue& schema = tool.members()[2].value;
    EXPECT_EQ(schema.members()[0].name, "type");
    EXPECT_EQ(schema.members()[0].value.asString(), "object");
    ASSERT_NE(schema.find("properties"), nullptr);
    EXPECT_TRUE(schema.find("properties")->isObject());
    // Every required argument is one of the properties.
    if (const JsonValue* required = schema.find("required")) {
      for (const JsonValue& name : required->items()) {
        EXPECT_NE(schema.find("properties")->find(name.asString()), nullptr)
            << tool.find("name")->asString();
      }
    }
  }
  // Ties the table to the listing: its source group has as many entries as the two names expected
  // above.
  std::size_t sources = 0;
  for (const ToolEntry& tool : toolTable()) sources += tool.group == ToolGroup::kSource ? 1 : 0;
  EXPECT_EQ(sources, 2u);
}

TEST(CatalogueTest, MemorySaveGainsAboutOnlyWithDocuments) {
  // Also checks the required list on the way, so both replies prove that "about" stays optional.
  auto propertyNames = [](std::string_view reply) {
    std::vector<std::string> names;
    const JsonValue value = testing::parse(reply);
    for (const JsonValue& tool : value.find("result")->find("tools")->items()) {
      // Does not stop at the first match, so a second memory_save entry would repeat the property
      // names and fail the comparison.
      if (tool.find("name")->asString() != "memory_save") continue;
      for (const JsonMember& member : tool.find("inputSchema")->find("properties")->members()) {
        names.push_back(member.name);
      }
      EXPECT_EQ(toJsonText(*tool.find("inputSchema")->find("required")), R"(["name","type"])");
    }
    return names;
  };
  const std::string plain = writePlainToolsList(JsonValue());
  EXPECT_EQ(propertyNames(plain), (std::vector<std::string>{"name", "type", "body"}));
  const std::string with = *extendToolsList(plain, true, false);
  EXPECT_EQ(propertyNames(with), (std::vector<std::string>{"name", "type", "body", "about"}));
  // The searched text has no closing quote after "concepts", so it matches the beginning of the
  // description and leaves its ending free to change.
  EXPECT_NE(
      with.find(
          R"("about":{"type":"array","items":{"type":"string"},"description":"Names of document concepts)"),
      std::string::npos);
}

TEST(CatalogueTest, TheWorkspaceJoinsTheInstructions) {
  const std::string init = writeInitializeResult(JsonValue::string("abc"));
  // An empty workspace name leaves out the "Workspace: ..." sentence, but the document section is
  // still added.
  const std::string bare = *mergeInstructions(init, writeWorkspaceInstructions(""));
  const std::string named = *mergeInstructions(init, writeWorkspaceInstructions("Ann's notes"));
  auto instructions = [](std::string_view reply) {
    return testing::parse(reply).find("result")->find("instructions")->asString();
  };
  EXPECT_EQ(instructions(bare), std::string(kUsageGuide) + "\n\n## Document memory (RAG)\n" +
                                    std::string(kDocumentMemoryParagraph));
  EXPECT_EQ(instructions(named), std::string(kUsageGuide) +
                                     "\n\n## Document memory (RAG)\nWorkspace: Ann's notes. " +
                                     std::string(kDocumentMemoryParagraph));
  // The rest of the reply keeps its bytes and order.
  EXPECT_TRUE(named.starts_with(
      R"({"jsonrpc":"2.0","id":"abc","result":{"protocolVersion":"2024-11-05","instructions":)"));
  // Together with the check above, this shows that the instructions are rewritten in place,
  // between protocolVersion and capabilities, and not moved to the end.
  EXPECT_TRUE(named.ends_with(
      R"("capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":"korvanedb-mcp","version":"0.1.0"}}})"));
  // Replies without the member they adjust pass through; text that is no JSON fails.
  EXPECT_EQ(*mergeInstructions(R"({"result":{}})", "x"), R"({"result":{}})");
  EXPECT_EQ(*appendNoteTools(R"({"error":{}})"), R"({"error":{}})");
  EXPECT_FALSE(extendToolsList("{", true, true));
}

TEST(CatalogueTest, SourcesAreListedInTheirOrder) {
  std::string out;
  JsonWriter writer(out);
  writeSourcesList({}, writer);
  EXPECT_EQ(out, R"({"sources":[]})");
  // Clearing the text and starting a second writer makes the next comparison cover one complete
  // document.
  out.clear();
  JsonWriter second(out);
  // The quotes inside the second name must come out escaped, or the reply would stop being valid
  // JSON.
  writeSourcesList({"crm", "wiki \"main\""}, second);
  EXPECT_EQ(out, R"({"sources":["crm","wiki \"main\""]})");
}

}  // namespace
}  // namespace korvane::mcp
