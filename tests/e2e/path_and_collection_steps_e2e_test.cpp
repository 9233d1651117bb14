// Paths, side-effect collections, element maps, upserts, drop and dates through the
// real server on the modern graph, decoded the way a TESK client decodes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "exec/step_value_text.h"
#include "support/modern_graph.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"
#include "wire/binary_value_decode.h"

namespace korvane::e2e {
namespace {

class StepLibraryE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<std::string> args = {"--data-dir", (dir / "data").string(),  "--port", "0",
                                     "--socket",   (dir / "k.sock").string()};
    if (testing::testLayout() == storage::StorageLayout::kLayoutA) {
      args.insert(args.end(), {"--layout", "legacy"});
    }
    server = std::make_unique<ServerProcess>(programPath("korvanedb"), args, dir.path());
    const std::uint16_t port = server->waitListening();
    ASSERT_NE(port, 0) << server->err();
    auto connected = TeskClient::connectTcp(port);
    ASSERT_TRUE(connected);
    client.emplace(std::move(*connected));
    for (const auto& script : korvane::testing::modernGraphScripts()) ask(script);
  }

  // The results of a script as one text; an error frame as "error <name>".
  std::string ask(std::string_view script) {
    std::string out;
    for (const auto& reply : client->query(script)) {
      if (reply.type == kError) return "error " + errorValue(reply).value_or("?");
      if (reply.type != kResult) continue;
      auto value = wire::decodeBinaryValue(reply.payload);
      EXPECT_TRUE(value) << script;
      if (!value) continue;
      if (!out.empty()) out += " | ";
      out += exec::testing::valueText(exec::testing::withSortedKeys(*value));
    }
    return out;
  }

  testing::TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::optional<TeskClient> client;
};

TEST_F(StepLibraryE2e, ModernGraph) {
  EXPECT_EQ(ask("g.V().groupCount().by(label)"), "{person: 4L, software: 2L}");
  EXPECT_EQ(ask("g.V().group().by(label).by(values('name').fold())"),
            "{person: ['marko', 'vadas', 'josh', 'peter'], software: ['lop', 'ripple']}");
  EXPECT_EQ(ask("g.V().has('name','marko').out().out().path().by('name')"),
            "path['marko', 'josh', 'lop'] | path['marko', 'josh', 'ripple']");
  EXPECT_EQ(ask("g.V().hasLabel('person').valueMap('name','age')"),
            "{age: [29L], name: ['marko']} | {age: [27L], name: ['vadas']} | "
            "{age: [32L], name: ['josh']} | {age: [35L], name: ['peter']}");
  const std::string marko = ask("g.V().has('name','marko').elementMap()");
  EXPECT_NE(marko.find("age: 29L, name: 'marko', t.id: "), std::string::npos) << marko;
  EXPECT_NE(marko.find("t.label: 'person'}"), std::string::npos) << marko;
  const std::string edges = ask("g.V().outE().elementMap()");
  EXPECT_NE(edges.find("t.label: 'created'"), std::string::npos) << edges;
  EXPECT_EQ(ask("g.V().out().out().tree().by('name')"), "{marko: {josh: {lop: {}, ripple: {}}}}");
  EXPECT_EQ(ask("g.V().aggregate('x').cap('x').unfold().count()"), "6L");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ask("g.mergeV([name:'zed']).option(onCreate, [name:'zed', age:1]).values('age')"),
              "1L");
  }
  EXPECT_EQ(ask("g.V().has('name','zed').count()"), "1L");
  EXPECT_EQ(ask("g.V().has('name','zed').drop()"), "");
  EXPECT_EQ(ask("g.V().has('name','zed').count()"), "0L");
  EXPECT_EQ(ask("g.V().has('name','marko').simplePath().values('name')"), "'marko'");
  EXPECT_EQ(ask("g.inject('2024-01-01').asDate()"), "dt[2024-01-01T00:00Z]");
  EXPECT_EQ(ask("g.inject('2024-02-31').asDate()"), "error InvalidDateFormat");
  // Properties reach the client as values, not nulls.
  EXPECT_EQ(ask("g.V().has('name','lop').properties('lang')"), "vp[lang='java']");
}

// A date reaches a TESK client as a date, in a list or a map as well; stored, it keeps
// its milliseconds and reads back as a long.
TEST_F(StepLibraryE2e, DatesTravelAsDates) {
  EXPECT_EQ(ask("g.inject(datetime('2023-08-02T00:00:00Z'), DateTime('2023-08-02T00:00Z'))"),
            "dt[2023-08-02T00:00Z] | dt[2023-08-02T00:00Z]");
  EXPECT_EQ(ask("g.inject(datetime('2023-08-02T00:00:00-07:00')).dateAdd(DT.day, 7).fold()"),
            "[dt[2023-08-09T07:00Z]]");
  EXPECT_EQ(ask("g.inject(datetime('2023-08-02')).dateDiff(datetime('2023-08-09'))"),
            "-604800000L");
  EXPECT_EQ(ask("g.addV('event').property('at', datetime('2023-08-02T00:00:00Z')).values('at')"),
            "1690934400000L");
  EXPECT_EQ(ask("g.V().hasLabel('event').project('at').by(values('at').asDate())"),
            "{at: dt[2023-08-02T00:00Z]}");
}

TEST_F(StepLibraryE2e, DroppingPropertiesAndPathSections) {
  EXPECT_EQ(ask("g.V().has('name','marko').properties('age').drop()"), "");
  EXPECT_EQ(ask("g.V().has('name','marko').values('age')"), "");
  EXPECT_EQ(ask("g.V().has('name','marko').values('name')"), "'marko'");
  EXPECT_EQ(ask("g.V().has('name','josh').values('age').drop()"), "");
  EXPECT_EQ(ask("g.V().values('age').count()"), "2L");
  EXPECT_EQ(ask("g.E().properties('weight').drop()"), "");
  EXPECT_EQ(ask("g.E().values('weight').count()"), "0L");
  EXPECT_EQ(ask("g.E().count()"), "6L");

  EXPECT_EQ(ask("g.V().has('name','marko').as('a').out('knows').as('b').out('created')"
                ".path().from('b').by('name')"),
            "path['josh', 'lop'] | path['josh', 'ripple']");
  EXPECT_EQ(ask("g.V().has('name','marko').as('a').out('created').in('created').as('b')"
                ".simplePath().from('a').to('b').values('name')"),
            "'josh' | 'peter'");
  EXPECT_EQ(ask("g.V().has('name','marko').path().from('nope')"), "error UnresolvedStepLabel");
}

}  // namespace
}  // namespace korvane::e2e
