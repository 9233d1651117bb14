// Paths, side-effect collections, element maps, upserts, drop and dates through the
// real server on the modern graph, decoded the way a TESK client decodes them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/gremlin_case_wire.h"
#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "support/modern_graph.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"

namespace korvane::e2e {
namespace {

// Gives each test its own server process, data folder and connection, loaded with the modern
// graph. Tests may therefore change or drop data without affecting one another, but the cases
// inside one test share a graph and see what earlier cases did to it.
class StepLibraryE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 leaves the choice of a free port to the system, so parallel runs do not collide;
    // waitListening below returns the port actually taken, or 0 on failure.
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
    // The assertion stops at the first script that fails, and GoogleTest then skips the test body,
    // so no case runs against a half-loaded graph.
    for (const auto& script : korvane::testing::modernGraphScripts()) {
      ASSERT_EQ(wireOutcome(*client, script).error, "") << script;
    }
  }

  // Each case with its maps in key order: the store keeps properties in its own order.
  void expect(std::vector<GremlinCase> cases) {
    // The vector is taken by value, so the flag is set on this call's own copy.
    for (auto& c : cases) c.keysSorted = true;
    expectWireCases(*client, cases);
  }

  // The results of a script that must succeed, maps in key order.
  std::string text(std::string_view script) {
    auto got = wireOutcome(*client, script);
    EXPECT_EQ(got.error, "") << script;
    return korvane::testing::sortedKeysText(got.results);
  }

  // Members are destroyed in reverse order: the client first, then the server, and last the folder
  // that holds the server's data and socket. Moving dir below server would remove the folder while
  // the server object still exists.
  testing::TempDir dir;
  std::unique_ptr<ServerProcess> server;
  std::optional<TeskClient> client;
};

TEST_F(StepLibraryE2e, ModernGraph) {
  expect({
      {"g.V().groupCount().by(label)", "{person: 4L, software: 2L}"},
      {"g.V().group().by(label).by(values('name').fold())",
       "{person: ['marko', 'vadas', 'josh', 'peter'], software: ['lop', 'ripple']}"},
      {"g.V().has('name','marko').out().out().path().by('name')",
       "path['marko', 'josh', 'lop'] | path['marko', 'josh', 'ripple']"},
      {"g.V().hasLabel('person').valueMap('name','age')",
       "{age: [29L], name: ['marko']} | {age: [27L], name: ['vadas']} | "
       "{age: [32L], name: ['josh']} | {age: [35L], name: ['peter']}"},
  });
  // Compared by fragments because the value of t.id is not fixed here. Sorted keys put age, name,
  // t.id and t.label in that order, which lets one fragment span several entries.
  const std::string marko = text("g.V().has('name','marko').elementMap()");
  EXPECT_NE(marko.find("age: 29L, name: 'marko', t.id: "), std::string::npos) << marko;
  EXPECT_NE(marko.find("t.label: 'person'}"), std::string::npos) << marko;
  const std::string edges = text("g.V().outE().elementMap()");
  EXPECT_NE(edges.find("t.label: 'created'"), std::string::npos) << edges;
  const std::string mergeZed =
      "g.mergeV([name:'zed']).option(onCreate, [name:'zed', age:1]).values('age')";
  // The order matters: the first mergeZed creates the vertex with age 1, the second must find it,
  // so the count is 1 and not 2, and the drop brings it back to 0. In the tree only marko appears
  // as a root, since no other vertex has a path of two outgoing edges.
  expect({
      {"g.V().out().out().tree().by('name')", "{marko: {josh: {lop: {}, ripple: {}}}}"},
      {"g.V().aggregate('x').cap('x').unfold().count()", "6L"},
      // Created once, then found.
      {mergeZed, "1L"},
      {mergeZed, "1L"},
      {"g.V().has('name','zed').count()", "1L"},
      {"g.V().has('name','zed').drop()", ""},
      {"g.V().has('name','zed').count()", "0L"},
      {"g.V().has('name','marko').simplePath().values('name')", "'marko'"},
      {"g.inject('2024-01-01').asDate()", "dt[2024-01-01T00:00Z]"},
      {"g.inject('2024-02-31').asDate()", "", "InvalidDateFormat"},
      // Properties reach the client as values, not nulls.
      {"g.V().has('name','lop').properties('lang')", "vp[lang='java']"},
  });
}

// A date reaches a TESK client as a date, in a list or a map as well; stored, it keeps
// its milliseconds and reads back as a long.
TEST_F(StepLibraryE2e, DatesTravelAsDates) {
  // Midnight at -07:00 is 07:00 UTC, and seven days later gives 2023-08-09T07:00Z. dateDiff
  // subtracts its argument from the incoming date, so 7 * 86400000 ms comes out negative. The last
  // case reads the vertex that the addV case stored, so it must stay after it.
  expect({
      {"g.inject(datetime('2023-08-02T00:00:00Z'), DateTime('2023-08-02T00:00Z'))",
       "dt[2023-08-02T00:00Z] | dt[2023-08-02T00:00Z]"},
      {"g.inject(datetime('2023-08-02T00:00:00-07:00')).dateAdd(DT.day, 7).fold()",
       "[dt[2023-08-09T07:00Z]]"},
      {"g.inject(datetime('2023-08-02')).dateDiff(datetime('2023-08-09'))", "-604800000L"},
      {"g.addV('event').property('at', datetime('2023-08-02T00:00:00Z')).values('at')",
       "1690934400000L"},
      {"g.V().hasLabel('event').project('at').by(values('at').asDate())",
       "{at: dt[2023-08-02T00:00Z]}"},
  });
}

TEST_F(StepLibraryE2e, DroppingPropertiesAndPathSections) {
  // Four people have an age; dropping marko's and josh's leaves 2. Dropping the edge weights must
  // leave all 6 edges in place. From marko, out and back over 'created' through lop reaches marko,
  // josh and peter; simplePath removes marko because he would appear twice between 'a' and 'b'.
  expect({
      {"g.V().has('name','marko').properties('age').drop()", ""},
      {"g.V().has('name','marko').values('age')", ""},
      {"g.V().has('name','marko').values('name')", "'marko'"},
      {"g.V().has('name','josh').values('age').drop()", ""},
      {"g.V().values('age').count()", "2L"},
      {"g.E().properties('weight').drop()", ""},
      {"g.E().values('weight').count()", "0L"},
      {"g.E().count()", "6L"},
      {"g.V().has('name','marko').as('a').out('knows').as('b').out('created')"
       ".path().from('b').by('name')",
       "path['josh', 'lop'] | path['josh', 'ripple']"},
      {"g.V().has('name','marko').as('a').out('created').in('created').as('b')"
       ".simplePath().from('a').to('b').values('name')",
       "'josh' | 'peter'"},
      {"g.V().has('name','marko').path().from('nope')", "", "UnresolvedStepLabel"},
  });
}

}  // namespace
}  // namespace korvane::e2e
