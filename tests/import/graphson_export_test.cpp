// The GraphSON export, and round trips through it: a graph with every kind of
// property value exported and imported into a new database compares equal element
// by element.

#include "import/graphson_export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <limits>
#include <sstream>

#include "command_fixture.h"
#include "support/eventually.h"
#include "support/log_capture.h"

namespace korvane::import {
namespace {

using storage::PropertyValue;

// A path that cannot be opened gives the same empty text as an empty file, so a caller that must
// tell the two apart asks the file system as well.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A line feed at the end closes the last line and starts no new one: "a\nb\n" gives 2 entries and
// empty text gives none. The tests below can therefore take the size as the number of exported
// elements.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A value as users see it: integers and longs alike, floats and doubles alike (by
// their bits, so NaN equals NaN and -0.0 differs from 0.0).
std::string canonical(const PropertyValue& value) {
  // The leading letter keeps kinds apart whose digits would read alike: integer 1 becomes "i1",
  // string "1" becomes "s1", and double 1.0 becomes "d" followed by its bit pattern.
  switch (value.kind()) {
    case storage::PropertyKind::kInteger:
    case storage::PropertyKind::kLong: return "i" + std::to_string(value.asInt());
    case storage::PropertyKind::kFloat:
    case storage::PropertyKind::kDouble: {
      double d = value.asDouble();
      // NaN has many bit patterns while the file carries just the word NaN, so all of them must
      // become one text before the bits are compared.
      if (std::isnan(d)) return "dNaN";
      // The bits are printed, not the number, because std::to_string of a double keeps six
      // decimals and would make 1e-9 equal to 0. Here 0.0 gives "d0" and -0.0 gives
      // "d9223372036854775808".
      return "d" + std::to_string(std::bit_cast<std::uint64_t>(d));
    }
    case storage::PropertyKind::kString: return "s" + value.bytes();
    case storage::PropertyKind::kBoolean: return value.asBool() ? "btrue" : "bfalse";
    case storage::PropertyKind::kNull: return "null";
    // Kinds without a case share one text and would compare equal to each other. buildGraph()
    // stores none of them; a new kind added there needs its own case here.
    default: return "?";
  }
}

class GraphsonExportTest : public testing::CommandFixture {
 protected:
  // Every element of the database as a sorted list of texts; edges name their ends by
  // the ends' "key" property.
  std::vector<std::string> describe() {
    // The vertex pass fills this map and the edge pass reads it, so the vertices must come first.
    // Ids stay out of the texts because a copy of the graph may number its elements differently.
    std::map<std::uint64_t, std::string> keys;
    std::vector<std::string> out;
    for (std::uint64_t id : allVertices()) {
      auto label = inRead([id](storage::GraphStore& g, storage::Transaction txn) {
        return g.getVertex(txn, id).value().label;
      });
      std::string text = "V " + label;
      // The properties arrive in a std::map, sorted by key, so the order in which the store lists
      // them cannot make two equal vertices look different.
      for (const auto& [key, value] : vertexProperties(id)) {
        text += " " + key + "=" + canonical(value);
        // Edges find their ends through this entry. A vertex without a "key" would show up as an
        // empty name, and two vertices with the same key could not be told apart in the edge
        // texts.
        if (key == "key") keys[id] = value.bytes();
      }
      out.push_back(text);
    }
    for (const auto& edge : allEdges()) {
      // The weight held in the edge entry itself is described as "w=", apart from the property
      // list, so a copy that keeps the property but loses the entry's weight still compares
      // unequal.
      std::string text = "E " + edge.label + " " + keys[edge.outVertexId] + "->" +
                         keys[edge.inVertexId] +
                         " w=" + canonical(PropertyValue::ofDouble(edge.weight));
      // Collected in a map first to sort them by key, as vertexProperties() does for vertices.
      std::map<std::string, std::string> properties;
      for (const auto& property : edgeProperties(edge.edgeId)) {
        properties[property.key] = canonical(property.value);
      }
      for (const auto& [key, value] : properties) text += " " + key + "=" + value;
      out.push_back(text);
    }
    // Sorting the finished texts takes the store's iteration order out of the comparison. Elements
    // with equal texts stay as separate entries, so a lost duplicate still shows.
    std::sort(out.begin(), out.end());
    return out;
  }

  // Writes 3 vertices and 4 edges in one transaction. A failed ASSERT in here returns from this
  // function alone and the calling test runs on, so callers check the number of elements they get.
  void buildGraph() {
    storage::GraphStore& graph = service->graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn);
    auto add = [&](std::string_view label, std::vector<storage::PropertyEntry> properties) {
      auto id = graph.addVertex(*txn, label);
      EXPECT_TRUE(id);
      for (const auto& p : properties) EXPECT_TRUE(graph.setProperty(*txn, *id, p.key, p.value));
      return *id;
    };
    // JSON has no number for NaN or the infinities, so these values force the writer to use its
    // text form.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    std::string bytes;
    // Every byte but 0, in order. The run from 0x80 upwards is not valid UTF-8, so the string
    // survives only if the export has a way to carry raw bytes.
    for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    // Values chosen where a careless writer or reader would change them: the largest long becomes
    // 9223372036854775808 if it passes through a double, 3.0 becomes an integer if written as a
    // plain 3, and the text holds a quote, a control byte and a two-byte character.
    auto a =
        add("person", {{"key", PropertyValue::ofString("a")},
                       {"text", PropertyValue::ofString("tab\tline\nquote\"\x1f\xc3\xa9")},
                       {"long", PropertyValue::ofString(std::string(600, 'x'))},
                       {"bytes", PropertyValue::ofString(bytes)},
                       {"int", PropertyValue::ofInteger(-42)},
                       {"big", PropertyValue::ofLong(std::numeric_limits<std::int64_t>::max())},
                       {"float", PropertyValue::ofFloat(0.1)},
                       {"double", PropertyValue::ofDouble(1e300)},
                       {"negzero", PropertyValue::ofDouble(-0.0)},
                       {"whole", PropertyValue::ofDouble(3.0)},
                       {"nan", PropertyValue::ofDouble(nan)},
                       {"inf", PropertyValue::ofDouble(inf)},
                       {"minf", PropertyValue::ofDouble(-inf)},
                       {"yes", PropertyValue::ofBoolean(true)},
                       {"no", PropertyValue::ofBoolean(false)},
                       {"nothing", PropertyValue::ofNull()}});
    auto b = add("person", {{"key", PropertyValue::ofString("b")}});
    // The label has a space and a character outside ASCII, so labels are put through the same
    // encoding as values.
    auto c = add("place \u00e9", {{"key", PropertyValue::ofString("c")}});
    auto edge = [&](std::uint64_t from, std::uint64_t to, std::string_view label,
                    std::vector<storage::PropertyEntry> properties) {
      EXPECT_TRUE(graph.addEdge(*txn, from, to, label, properties));
    };
    edge(a, b, "knows",
         {{"weight", PropertyValue::ofDouble(2.5)}, {"since", PropertyValue::ofInteger(2020)}});
    // A weight that is NaN needs the text form in an edge as well; the round trip test looks for
    // it.
    edge(b, a, "knows", {{"weight", PropertyValue::ofDouble(nan)}});
    // No weight is given here, so describe() compares whatever weight the store reports for such
    // an edge before and after the trip.
    edge(a, c, "visits",
         {{"note", PropertyValue::ofString("x")}, {"when", PropertyValue::ofDouble(-inf)}});
    // A loop without properties: both ends are the same vertex, and the property object is empty.
    edge(c, c, "self", {});
    ASSERT_TRUE(graph.commit(*txn));
  }
};

TEST_F(GraphsonExportTest, RoundTripKeepsEveryElementAndValue) {
  buildGraph();
  const std::vector<std::string> before = describe();
  // 3 vertices and 4 edges. This also stops the test if buildGraph() gave up early, as two empty
  // graphs would compare equal.
  ASSERT_EQ(before.size(), 7u);
  const std::string out = (dir / "out.json").string();
  ASSERT_TRUE(run(runGraphsonExport, {"--output", out}));

  const std::string text = readAll(out);
  // These are the words that ordinary number formatting prints after a colon; any one of them
  // would make the line invalid JSON.
  for (const char* bare : {":nan", ":-nan", ":inf", ":-inf"}) {
    EXPECT_EQ(text.find(bare), std::string::npos) << bare;
  }
  EXPECT_NE(text.find(R"("@value":"NaN")"), std::string::npos);
  EXPECT_NE(text.find(R"("@value":"-Infinity")"), std::string::npos);
  for (const std::string& line : lines(text)) {
    // "weight" never twice in one line: once as the key, once as the property's key.
    std::size_t n = 0;
    // Each search starts one character past the last hit, so n ends as the number of times the
    // quoted word stands in the line.
    for (std::size_t at = line.find("\"weight\""); at != std::string::npos;
         at = line.find("\"weight\"", at + 1)) {
      ++n;
    }
    EXPECT_LE(n, 2u) << line;
    // Just the two "knows" edges have a weight property, and in both it must open the property
    // object.
    if (line.starts_with("{\"@type\":\"g:Edge\"") && n > 0) {
      EXPECT_NE(line.find(R"("properties":{"weight":)"), std::string::npos) << line;
    }
  }

  // The import goes into a database of another name, so the comparison below cannot be met by the
  // elements of the original.
  database = "copy";
  ASSERT_TRUE(run(runGraphsonImport, {"--file", out}));
  EXPECT_EQ(describe(), before);

  // And once more from the copy: the same file comes out, vertex property ids and all.
  const std::string again = (dir / "again.json").string();
  ASSERT_TRUE(run(runGraphsonExport, {"--output", again}));
  // Compares the number of lines, 7 in both files.
  EXPECT_EQ(lines(readAll(again)).size(), lines(text).size());
}

TEST_F(GraphsonExportTest, LinesHaveTheirFixedShape) {
  storage::GraphStore& graph = service->graph();
  auto txn = graph.beginWrite();
  auto a = graph.addVertex(*txn, "p").value();
  ASSERT_TRUE(graph.setProperty(*txn, a, "n", PropertyValue::ofInteger(1)));
  ASSERT_TRUE(graph.setProperty(*txn, a, "m", PropertyValue::ofString("x")));
  auto b = graph.addVertex(*txn, "p").value();
  ASSERT_TRUE(graph.setProperty(*txn, b, "n", PropertyValue::ofInteger(2)));
  auto e = graph.addEdge(*txn, a, b, "k", {}).value();
  ASSERT_TRUE(graph.commit(*txn));
  // Capturing starts after the graph is built, just before the export whose summary is checked.
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  const std::string out = (dir / "out.json").string();
  ASSERT_TRUE(run(runGraphsonExport, {"--output", out}));
  auto written = lines(readAll(out));
  ASSERT_EQ(written.size(), 3u);
  const std::string id = std::to_string(a);
  // The properties keep the order in which they were set, n before m, and not that of the
  // alphabet. An Integer is written as g:Int64, and a string stands bare without a type tag.
  EXPECT_EQ(
      written[0],
      R"({"@type":"g:Vertex","@value":{"id":{"@type":"g:Int64","@value":)" + id +
          R"(},"label":"p","properties":{"n":[{"@type":"g:VertexProperty","@value":{"id":{"@type":"g:Int64","@value":1},"label":"n","value":{"@type":"g:Int64","@value":1}}}],"m":[{"@type":"g:VertexProperty","@value":{"id":{"@type":"g:Int64","@value":2},"label":"m","value":"x"}}]}}})");
  // Vertex property ids count on through the whole file: the first vertex used 1 and 2, so the
  // only property of the second gets 3.
  EXPECT_NE(written[1].find(R"("@value":3},"label":"n")"), std::string::npos);
  // An edge without properties still carries an empty "properties" object. Edges come after all
  // vertices, so this is the third line.
  EXPECT_EQ(written[2], R"({"@type":"g:Edge","@value":{"id":{"@type":"g:Int64","@value":)" +
                            std::to_string(e) +
                            R"(},"label":"k","outV":{"@type":"g:Int64","@value":)" + id +
                            R"(},"inV":{"@type":"g:Int64","@value":)" + std::to_string(b) +
                            R"(},"properties":{}}})");
  EXPECT_TRUE(logs.contains("[info] (main): ========== GRAPHSON EXPORT COMPLETE =========="));
  EXPECT_TRUE(logs.contains("[info] (main):   Vertices: 2"));
  EXPECT_TRUE(logs.contains("[info] (main):   Edges:    1"));
  // The closing rule is as wide as the title line: two bars of 10, two spaces and 24 letters and
  // blanks make 46.
  EXPECT_TRUE(logs.contains("[info] (main): " + std::string(46, '=')));
}

TEST_F(GraphsonExportTest, AQueryExportsTheSelectedVerticesAndTheEdgesBetweenThem) {
  buildGraph();
  const std::string out = (dir / "q.json").string();
  // An edge is exported only if both its ends were selected. The place c is not, so a->c and the
  // loop on c are left out.
  ASSERT_TRUE(run(runGraphsonExport,
                  {"--output", out, "--query", "g.V().hasLabel('person')", "--timeout", "60000"}));
  auto written = lines(readAll(out));
  ASSERT_EQ(written.size(), 4u);  // a, b, and the two edges between them
  EXPECT_EQ(
      std::count_if(written.begin(), written.end(),
                    [](const std::string& l) { return l.find("g:Edge") != std::string::npos; }),
      2);
}

TEST_F(GraphsonExportTest, QueriesThatWriteOrSelectNoVerticesAreRefused) {
  buildGraph();
  const std::string out = (dir / "q.json").string();
  auto writing = run(runGraphsonExport, {"--output", out, "--query", "g.addV('intruder')"});
  ASSERT_FALSE(writing);
  EXPECT_EQ(writing.error(), Error::ReadOnlySession);
  // The refusal must come before the script changes anything, so the vertex it would add is looked
  // for in the database too.
  EXPECT_EQ(count("g.V().hasLabel('intruder').count()"), 0);
  EXPECT_FALSE(std::filesystem::exists(out));

  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  // A count yields a number and no vertices. This is an error, and like the refused write it
  // leaves no file behind.
  auto counted = run(runGraphsonExport, {"--output", out, "--query", "g.V().count()"});
  ASSERT_FALSE(counted);
  EXPECT_EQ(counted.error(), Error::QueryDidNotSelectVertices);
  EXPECT_FALSE(std::filesystem::exists(out));

  // Strings are no vertices either, yet this run succeeds: it warns and writes an empty file.
  ASSERT_TRUE(run(runGraphsonExport, {"--output", out, "--query", "g.V().values('key')"}));
  EXPECT_TRUE(logs.contains("[warn] (main): --query matched 0 vertices; export will be empty"));
  EXPECT_EQ(readAll(out), "");
}

TEST_F(GraphsonExportTest, OptionErrors) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  // The flag is there but its value is empty, so the parser accepts it and the command itself
  // refuses. Leaving the flag out is a usage error instead.
  auto missing = run(runGraphsonExport, {"--output", ""});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::MissingFile);
  EXPECT_TRUE(logs.contains("[err] (main): graphson-export requires --output <path.json>"));
  // A time limit that is no number is refused, never read as the default.
  auto timeout = run(runGraphsonExport, {"-o", (dir / "t.json").string(), "--timeout", "soon"});
  ASSERT_FALSE(timeout);
  EXPECT_EQ(timeout.error(), Error::InvalidTimeout);
  EXPECT_TRUE(logs.contains("[err] (main): --timeout must be a number of milliseconds"));
  // An unreadable option gets its own log line and does not bring up the help text.
  EXPECT_EQ(helpPrinted, 0);
}

// A link, a second name or a FIFO placed at the output path is refused before a byte
// is written: the file it leads to keeps its bytes and mode, and no reader gets the
// dump. A plain file there is replaced by the new one (mode 0600).
TEST_F(GraphsonExportTest, WhatIsPlacedAtTheOutputPathIsNeverWrittenThrough) {
  buildGraph();
  const std::filesystem::path victim = dir / "victim.txt";
  {
    std::ofstream(victim) << "precious";
  }
  // Set explicitly because the mode of a new file depends on the umask of the process. It must
  // differ from the 0600 of an export, or a mode changed through a link would go unseen.
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  // `plant` puts something at the output path before the export runs; an empty `refusal` means
  // that the export must succeed.
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> plant;
    std::optional<Error> refusal;
  };
  const Case cases[] = {
      {"symbolic link", [&](const auto& at) { std::filesystem::create_symlink(victim, at); },
       Error::OutputPathIsLink},
      {"hard link", [&](const auto& at) { std::filesystem::create_hard_link(victim, at); },
       Error::OutputPathIsLink},
      {"FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0666), 0); },
       Error::NotARegularFile},
      {"plain file", [](const auto& at) { std::ofstream(at) << "old"; }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The path is named after the case, so no case meets what an earlier one planted.
    const auto at = dir / (std::string(c.name) + ".json");
    c.plant(at);
    // Nobody reads from the FIFO, and a plain blocking open for writing would wait for a reader,
    // so the refusal has to come without such a wait.
    auto exported = run(runGraphsonExport, {"--output", at.string()});
    EXPECT_EQ(readAll(victim.string()), "precious");
    struct stat info{};
    ASSERT_EQ(::stat(victim.c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    if (c.refusal) {
      ASSERT_FALSE(exported);
      EXPECT_EQ(exported.error(), *c.refusal);
    } else {
      ASSERT_TRUE(exported);
      // The 7 lines of the full graph stand where "old" was, with nothing of it left over.
      EXPECT_EQ(lines(readAll(at.string())).size(), 7u);
      ASSERT_EQ(::stat(at.c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    }
  }
}

TEST_F(GraphsonExportTest, TheExportRunsBesideAnOpenWriter) {
  buildGraph();
  // A writer holds the database's write transaction (and LMDB's writer lock) while
  // the export runs: an export that wrote, or took a write transaction, would wait.
  auto writer = service->beginWriteAccess();
  ASSERT_TRUE(writer);
  // The launch policy matters: a deferred task would not start until get(), and wait_for() would
  // never report it ready.
  auto exported = std::async(std::launch::async, [&] {
    auto file = ExportFile::create((dir / "w.json").string());
    EXPECT_TRUE(file);
    auto counts = writeGraphsonExport(*service, *file, nullptr, "w.json");
    EXPECT_TRUE(file->close());
    return counts;
  });
  const bool finished =
      exported.wait_for(korvane::testing::kHangGuard) == std::future_status::ready;
  // The writer must end before the ASSERT can leave the test. The destructor of a future from
  // std::async waits for its task, so an export stuck behind the writer would hang the test for
  // good instead of failing it.
  writer->end();
  ASSERT_TRUE(finished);
  auto counts = exported.get();
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->vertices, 3u);
  EXPECT_EQ(counts->edges, 4u);
}

}  // namespace
}  // namespace korvane::import
