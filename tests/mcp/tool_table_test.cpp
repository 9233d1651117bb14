// The tool table against what clients see: in every context a tool is listed exactly
// when a call by its name reaches it, so no listed tool lacks a handler and no handler
// answers a name the catalogue does not list.

#include "mcp/tool_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "access/local_backend.h"
#include "engine/storage/registry.h"
#include "mcp/catalogue.h"
#include "mcp/parsed_json.h"
#include "mcp/tool_dispatch.h"
#include "support/temp_dir.h"

namespace korvane::mcp {
namespace {

// Walks the table itself, then probes findTool with names that must miss. The set insert catches a
// duplicate name, which would leave one of the two entries out of reach of a lookup by name.
TEST(ToolTableTest, EachEntryHasOneNameAHandlerAndACatalogueText) {
  std::set<std::string_view> names;
  for (const ToolEntry& tool : toolTable()) {
    EXPECT_TRUE(names.insert(tool.name).second) << "listed twice: " << tool.name;
    EXPECT_NE(tool.handler, nullptr) << tool.name;
    // Compares addresses, not contents: the lookup must return the very entry in the table, not a
    // copy or a namesake.
    EXPECT_EQ(findTool(tool.name), &tool);
    // The name is the entry's alone: the stored text holds the rest of the object.
    const JsonValue stored = testing::parse(tool.catalogue);
    // Fatal on a mismatch because the next two lines index members 0 and 1. The order counts as
    // well: description comes first, then inputSchema.
    ASSERT_EQ(stored.members().size(), 2u) << tool.name;
    EXPECT_EQ(stored.members()[0].name, "description") << tool.name;
    EXPECT_EQ(stored.members()[1].name, "inputSchema") << tool.name;
  }
  // Lookup is by exact spelling, so a capital letter or an empty name finds nothing.
  EXPECT_EQ(findTool("Memory_save"), nullptr);
  EXPECT_EQ(findTool(""), nullptr);
}

// Runs the listing and the dispatch over one real registry in a temporary directory, so that both
// can be asked about the same set of data sources.
class ToolTableDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = storage::Registry::init(dir_.str(), 64ull << 20, std::nullopt);
    // A failed assertion here ends SetUp, and gtest then skips the test body, so no test runs
    // without a backend.
    ASSERT_TRUE(registry);
    registry_ = std::move(*registry);
    backend_.emplace(*registry_);
  }

  // Returns the names in the order a client reads them, duplicates kept, so a tool listed twice
  // still raises the size the caller checks. Null sources give the plain list; otherwise that same
  // reply is extended according to whether documents are present and whether the host is the
  // desktop.
  std::vector<std::string> listed(const DataSources* sources) {
    std::string reply = writePlainToolsList(JsonValue::integer(1));
    if (sources != nullptr) {
      reply = *extendToolsList(reply, sources->documents != nullptr, sources->desktopHost);
    }
    std::vector<std::string> names;
    const JsonValue parsed = testing::parse(reply);
    for (const JsonValue& tool : parsed.find("result")->find("tools")->items()) {
      names.push_back(tool.find("name")->asString());
    }
    return names;
  }

  // The reply to a call of `name` with arguments no tool accepts, so that every
  // tool refuses before it touches anything.
  std::string call(const DataSources* sources, std::string_view name) {
    ToolContext context{*backend_, "default"};
    context.sources = sources;
    JsonValue message = JsonValue::object();
    message.put("jsonrpc", JsonValue::string("2.0"));
    message.put("id", JsonValue::integer(9));
    message.put("method", JsonValue::string("tools/call"));
    JsonValue params = JsonValue::object();
    params.put("name", JsonValue::string(std::string(name)));
    params.put("arguments", JsonValue::object());
    message.put("params", std::move(params));
    // The id handed over is the message's own 9, which the expected error text in the test below
    // repeats.
    auto reply = dispatchToolCall(context, message, *message.find("id"));
    EXPECT_TRUE(reply) << name;
    // A failed dispatch is recorded with EXPECT, since gtest's ASSERT macros cannot be used in a
    // function that returns a value. The empty string then lets the caller carry on.
    return reply ? *reply : std::string();
  }

  // Members are destroyed in reverse order: the backend goes before the registry it was built on,
  // and the registry before its directory. Keep this order.
  korvane::testing::TempDir dir_;
  std::unique_ptr<storage::Registry> registry_;
  std::optional<access::LocalBackend> backend_;
};

// Checks both directions in each context: every listed name has a table entry, and every table
// entry answers a call in the way its listing promises.
TEST_F(ToolTableDispatchTest, ATableToolIsListedExactlyWhereACallReachesIt) {
  // The whole reply, compared byte for byte, so the id must match the one call() sends.
  const auto notFound = [](std::string_view name) {
    return R"({"jsonrpc":"2.0","id":9,"error":{"code":-32601,"message":"Method not found: no )"
           R"(tool is named ')" +
           std::string(name) + R"('"}})";
  };
  const std::string refusedOnDesktop = "That tool is not available in KorvaneDB Desktop";
  const RagMemory documents;
  const DataSources withDocuments{{}, nullptr, &documents, false};
  const DataSources desktop{{"side"}, nullptr, nullptr, true};
  const DataSources desktopWithDocuments{{"side"}, nullptr, &documents, true};
  // The counts are fixed by hand and change with the catalogue. Documents add seven tools on
  // either host (21 to 28, 18 to 25), and the desktop lists three fewer than the plain context (21
  // to 18).
  const struct {
    const char* context;
    const DataSources* sources;
    std::size_t count;
  } contexts[] = {{"plain", nullptr, 21},
                  {"documents", &withDocuments, 28},
                  {"desktop", &desktop, 18},
                  {"desktop with documents", &desktopWithDocuments, 25}};

  // Union of the names over the contexts. Each is also checked against the table, so equal sizes
  // at the end mean that both hold the same names.
  std::set<std::string> everListed;
  for (const auto& c : contexts) {
    const std::vector<std::string> names = listed(c.sources);
    EXPECT_EQ(names.size(), c.count) << c.context;
    const std::set<std::string> shown(names.begin(), names.end());
    everListed.insert(shown.begin(), shown.end());
    for (const std::string& name : names) {
      EXPECT_NE(findTool(name), nullptr)
          << c.context << ": " << name << " listed, not in the table";
    }
    for (const ToolEntry& tool : toolTable()) {
      const std::string name(tool.name);
      const std::string reply = call(c.sources, name);
      // A listed tool may answer anything except "not found" or the desktop refusal; a complaint
      // about the empty arguments is enough to show that the call reached it.
      if (shown.contains(name)) {
        EXPECT_NE(reply, notFound(name)) << c.context << ": " << name << " listed but not callable";
        EXPECT_EQ(reply.find(refusedOnDesktop), std::string::npos) << c.context << ": " << name;
      } else if (c.sources != nullptr && c.sources->desktopHost && tool.hiddenOnDesktop) {
        // A tool hidden on the desktop gets a refusal of its own there instead of "not found", and
        // only the phrase is looked for, wherever it stands in the reply.
        EXPECT_NE(reply.find(refusedOnDesktop), std::string::npos) << c.context << ": " << name;
      } else {
        EXPECT_EQ(reply, notFound(name)) << c.context << ": " << name << " callable but not listed";
      }
    }
  }
  // No entry is left out of every context.
  EXPECT_EQ(everListed.size(), toolTable().size());
}

}  // namespace
}  // namespace korvane::mcp
