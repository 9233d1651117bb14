// The NDJSON graph dump: how values and records are written, what the reader accepts
// and where it stops, and a dump of a graph holding every kind of property value
// loaded into a new database and compared element by element.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/storage/registry.h"
#include "exchange/ndjson_export.h"
#include "exchange/ndjson_import.h"
#include "exchange/ndjson_value.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::exchange {
namespace {

using korvane::testing::LogCapture;
using storage::GraphStore;
using storage::PropertyKind;
using storage::PropertyValue;

// Tests the dump format in two layers: single values turned into text and back, which needs no
// database, and whole graphs passed through exportNdjson and importNdjson on stores in a temporary
// folder. The store tests read a graph into plain vectors within one read transaction and compare
// the copies after it has ended. An import gives elements new ids, so expected values are built
// from the ids the store handed out, or translated from old ids to new ones.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Same kind and same payload; reals compare by their bits, so NaN equals NaN and
// -0.0 differs from 0.0.
bool sameValue(const PropertyValue& a, const PropertyValue& b) {
  if (a.kind() != b.kind()) return false;
  if (a.isReal()) {
    // The second test lets two NaNs match even when their bits differ, because the written "NaN"
    // carries no payload bits.
    return std::bit_cast<std::uint64_t>(a.asDouble()) ==
               std::bit_cast<std::uint64_t>(b.asDouble()) ||
           (std::isnan(a.asDouble()) && std::isnan(b.asDouble()));
  }
  return a == b;
}

// The kind goes in front because the text alone can hide a difference: integer 5 and long 5 are
// both written as "5".
std::string describe(const PropertyValue& value) {
  std::string out;
  appendNdjsonValue(out, value);
  return std::string(storage::propertyKindName(value.kind())) + " " + out;
}

// The two ways to fail are kept apart. Text that is not JSON fails the test at once, while JSON
// that parses but cannot become a property value gives an empty result quietly, which the list of
// refused values in TheReaderIsLiberal depends on.
std::optional<PropertyValue> readBack(std::string_view json) {
  auto parsed = readJson(json, kNdjsonReadRules);
  if (!parsed) {
    ADD_FAILURE() << json << ": " << errorName(parsed.error());
    return std::nullopt;
  }
  return jsonToPropertyValue(*parsed);
}

TEST(NdjsonValueTest, EveryKindReadsBackAsItself) {
  // Strings with a zero byte are built with an explicit length, here 9, since a plain literal
  // would end at that byte. The rest are edge values: bytes that are not UTF-8, the smallest
  // integer, negative zero, the smallest double above zero and the largest edge id.
  const PropertyValue values[] = {
      PropertyValue::ofNull(),
      PropertyValue::ofString(std::string("a\"\\\x1b\n\x00\xff\xc3\xa9", 9)),
      PropertyValue::ofInteger(-42),
      PropertyValue::ofInteger(std::numeric_limits<std::int64_t>::min()),
      PropertyValue::ofDouble(3.0),
      PropertyValue::ofDouble(-0.0),
      PropertyValue::ofDouble(0.1),
      PropertyValue::ofDouble(1e21),
      PropertyValue::ofDouble(5e-324),
      PropertyValue::ofDouble(kNan),
      PropertyValue::ofDouble(kInf),
      PropertyValue::ofDouble(-kInf),
      PropertyValue::ofBoolean(true),
      PropertyValue::ofBoolean(false),
      PropertyValue::ofVertexId(7),
      PropertyValue::ofEdgeId(std::numeric_limits<std::uint64_t>::max()),
      PropertyValue::ofSymbolic(std::string("\x00\x01\xfe\xffsym", 7)),
      PropertyValue::ofSymbolic(""),
  };
  for (const PropertyValue& value : values) {
    std::string json;
    appendNdjsonValue(json, value);
    // A record is one line, so a raw line feed inside a value would cut the record in two; it has
    // to be escaped.
    EXPECT_EQ(json.find_first_of("\n"), std::string::npos) << json;
    auto back = readBack(json);
    ASSERT_TRUE(back) << json;
    EXPECT_TRUE(sameValue(*back, value)) << describe(value) << " came back as " << describe(*back);
  }
  // Long and float have no text of their own: they read back as integer and double.
  std::string json;
  appendNdjsonValue(json, PropertyValue::ofLong(5));
  EXPECT_EQ(json, "5");
  // The writer appends to the string, so the first value's text must be removed before the second
  // is written.
  json.clear();
  appendNdjsonValue(json, PropertyValue::ofFloat(1.5));
  EXPECT_EQ(json, "1.5");
}

TEST(NdjsonValueTest, TheWrittenFormsAreTheDocumentedOnes) {
  // The fraction in "3.0" is what makes it read back as a double and not as an integer. NaN and
  // the infinities have no JSON number, and ids and symbolic bytes would look like plain numbers
  // or strings, so these are wrapped in an object with one "$" key.
  const std::pair<PropertyValue, std::string_view> cases[] = {
      {PropertyValue::ofDouble(3.0), "3.0"},
      {PropertyValue::ofDouble(kNan), R"({"$double":"NaN"})"},
      {PropertyValue::ofDouble(-kInf), R"({"$double":"-Infinity"})"},
      {PropertyValue::ofVertexId(12), R"({"$vertex_id":12})"},
      {PropertyValue::ofEdgeId(13), R"({"$edge_id":13})"},
      {PropertyValue::ofSymbolic("abc"), R"({"$symbolic":"YWJj"})"},
      {PropertyValue::ofString("x\x1by"), R"("x\u001by")"},
  };
  for (const auto& [value, text] : cases) {
    std::string json;
    appendNdjsonValue(json, value);
    EXPECT_EQ(json, text);
  }
}

TEST(NdjsonValueTest, TheReaderIsLiberal) {
  // A number without fraction or exponent is an integer, so "1e2" becomes the double 100. Too many
  // digits for 64 bits are kept as a string, and a double that overflows becomes infinity. Arrays
  // and ordinary objects become null, and so does a "$double" object with a second key, because
  // only an object with that single key counts as a wrapped value.
  const std::pair<std::string_view, PropertyValue> cases[] = {
      {"3", PropertyValue::ofInteger(3)},
      {"3.5", PropertyValue::ofDouble(3.5)},
      {"1e2", PropertyValue::ofDouble(100)},
      {"1e999", PropertyValue::ofDouble(kInf)},
      {"99999999999999999999", PropertyValue::ofString("99999999999999999999")},
      {"[1,2]", PropertyValue::ofNull()},
      {R"({"a":1})", PropertyValue::ofNull()},
      {R"({"$double":1,"x":2})", PropertyValue::ofNull()},
      {R"({"$double":2})", PropertyValue::ofDouble(2)},
  };
  for (const auto& [json, value] : cases) {
    auto back = readBack(json);
    ASSERT_TRUE(back) << json;
    EXPECT_TRUE(sameValue(*back, value)) << json << " read as " << describe(*back);
  }
  // These are well-formed JSON with one known "$" key but unusable content, and they are refused
  // where an unknown object would become null. Case matters: "nan" is refused although "NaN" is
  // the written form.
  for (std::string_view bad :
       {R"({"$vertex_id":"7"})", R"({"$vertex_id":-1})", R"({"$edge_id":1.5})",
        R"({"$double":"nan"})", R"({"$symbolic":"a"})", R"({"$symbolic":"a=bc"})",
        R"({"$symbolic":5})"}) {
    EXPECT_FALSE(readBack(bad)) << bad;
  }
}

// A data folder with databases opened through the Registry, and helpers to write
// graphs and read them back through the storage operations.
class NdjsonStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = storage::Registry::init((dir / "data").string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
  }

  GraphStore& store(std::string_view name) {
    auto service = registry->initDatabase(name);
    EXPECT_TRUE(service) << errorName(service.error());
    // Holding the shared pointer keeps the service alive as long as the fixture, since the caller
    // gets only a reference to its graph.
    services.push_back(*service);
    return (*service)->graph();
  }

  // Runs `body` in one committed write transaction.
  template <class Body>
  void write(GraphStore& graph, Body body) {
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn) << errorName(txn.error());
    // An ASSERT inside `body` returns from `body` alone, so the commit below still runs, with the
    // test already marked as failed.
    body(*txn);
    auto committed = graph.commit(*txn);
    ASSERT_TRUE(committed) << errorName(committed.error());
  }

  std::string exportText(GraphStore& graph) {
    const std::string path = (dir / "dump.ndjson").string();
    // Every call in a test uses the same path, so the file is emptied first; a shorter second dump
    // would otherwise keep the tail of the first.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    EXPECT_GE(fd, 0);
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    auto exported = exportNdjson(graph, *txn, fd);
    EXPECT_TRUE(exported) << errorName(exported.error());
    // A read transaction has nothing to commit, so abort is how it ends.
    graph.abort(*txn);
    ::close(fd);
    // Binary mode hands back exactly the bytes that were exported.
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A vertex copied out of the store, so it can be used after the read transaction is over.
  struct Vertex {
    std::uint64_t id = 0;
    std::string label;
    std::vector<storage::PropertyEntry> props;
  };
  struct Edge {
    storage::EdgeEntry entry;
    std::vector<storage::PropertyEntry> props;
  };

  // Copies every vertex with its label and properties, in the order the store lists them.
  // RoundTripLosesNothing pairs vertices by their position in this list.
  std::vector<Vertex> vertices(GraphStore& graph) {
    std::vector<Vertex> out;
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    auto ids = graph.vertices(*txn, nullptr);
    EXPECT_TRUE(ids);
    // next() gives a result that holds an optional: value() unwraps the result, and an empty
    // optional ends the loop.
    while (auto id = (*ids)->next().value()) {
      Vertex vertex;
      vertex.id = *id;
      vertex.label = graph.getVertex(*txn, *id).value().label;
      auto keys = graph.vertexPropertyKeys(*txn, *id).value();
      while (auto key = keys->next().value()) {
        auto value = graph.getVertexProperty(*txn, *id, *key).value();
        // A listed key without a value is recorded as null and not dropped, so the number of
        // properties stays equal to the number of keys.
        vertex.props.push_back({*key, value.value_or(PropertyValue::ofNull())});
      }
      out.push_back(std::move(vertex));
    }
    // The iterator reads through the transaction, so it is let go before the transaction ends. The
    // key iterators are already gone, each at the end of its round.
    ids->reset();
    graph.abort(*txn);
    return out;
  }

  // Walks the edges the same way as vertices() does, with the same order of release at the end.
  std::vector<Edge> edges(GraphStore& graph) {
    std::vector<Edge> out;
    auto txn = graph.beginRead();
    EXPECT_TRUE(txn);
    auto all = graph.edges(*txn, nullptr).value();
    while (auto entry = all->next().value()) {
      Edge edge{*entry, {}};
      auto keys = graph.edgePropertyKeys(*txn, entry->edgeId).value();
      while (auto key = keys->next().value()) {
        auto value = graph.getEdgeProperty(*txn, entry->edgeId, *key).value();
        edge.props.push_back({*key, value.value_or(PropertyValue::ofNull())});
      }
      out.push_back(std::move(edge));
    }
    all.reset();
    graph.abort(*txn);
    return out;
  }

  // Uses a read transaction of its own for each call. An absent property gives an empty optional,
  // which is different from a property that holds null.
  std::optional<PropertyValue> vertexProperty(GraphStore& graph, std::uint64_t id,
                                              std::string_view key) {
    auto txn = graph.beginRead().value();
    auto value = graph.getVertexProperty(txn, id, key).value();
    graph.abort(txn);
    return value;
  }

  // Members are destroyed in reverse order, so the services go first, then the registry, and the
  // folder they work in goes last. Keep this order when adding members.
  korvane::testing::TempDir dir;
  std::unique_ptr<storage::Registry> registry;
  std::vector<std::shared_ptr<storage::Service>> services;
};

TEST_F(NdjsonStoreTest, ExportWritesEveryVertexThenEveryEdgeInTheRecordForm) {
  GraphStore& graph = store("src");
  std::uint64_t ann = 0, bob = 0, edge = 0;
  write(graph, [&](storage::Transaction txn) {
    ann = graph.addVertex(txn, "person").value();
    ASSERT_TRUE(graph.setProperty(txn, ann, "age", PropertyValue::ofInteger(31)));
    ASSERT_TRUE(graph.setProperty(txn, ann, "note",
                                  PropertyValue::ofString("a\x1b"
                                                          "b")));
    bob = graph.addVertex(txn, "doc:page").value();
    std::vector<storage::PropertyEntry> props{{"since", PropertyValue::ofInteger(2020)}};
    edge = graph.addEdge(txn, ann, bob, "knows", props).value();
  });
  // The store chooses the ids, so the expected text is put together from those returned while
  // writing. "out" is the vertex the edge starts from, here ann, and "in" is the one it points to.
  const std::string text = exportText(graph);
  const std::string id = std::to_string(ann), other = std::to_string(bob);
  EXPECT_EQ(text, "{\"type\":\"V\",\"id\":" + id +
                      ",\"label\":\"person\",\"props\":{\"age\":31,\"note\":\"a\\u001bb\"}}\n"
                      "{\"type\":\"V\",\"id\":" +
                      other +
                      ",\"label\":\"doc:page\",\"props\":{}}\n"
                      "{\"type\":\"E\",\"id\":" +
                      std::to_string(edge) + ",\"out\":" + id + ",\"in\":" + other +
                      ",\"label\":\"knows\",\"props\":{\"since\":2020}}\n");
}

TEST_F(NdjsonStoreTest, ImportStopsAtTheFirstLineItCannotUseAndNamesIt) {
  const std::string vertex = R"({"type":"V","id":1,"label":"a"})";
  // Every line breaks one rule and names the reason expected for it. An id must be a whole JSON
  // number above zero: 0, 1.0 and "2" are all turned down, the second because its fraction makes
  // it a double.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"{\"type\":\"V\",\"id\":1", "malformed JSON: UnexpectedEndOfInput"},
      {"[1]", "expected object"},
      {R"({"id":2})", "missing type"},
      {R"({"type":1})", "type is not a string"},
      {R"({"type":"X"})", "unknown record type"},
      {R"({"type":"V","label":"a"})", "vertex missing id"},
      {R"({"type":"V","id":0,"label":"a"})", "invalid vertex id"},
      {R"({"type":"V","id":1.0,"label":"a"})", "invalid vertex id"},
      {R"({"type":"V","id":"2","label":"a"})", "invalid vertex id"},
      {R"({"type":"V","id":2})", "vertex missing label"},
      {R"({"type":"V","id":2,"label":5})", "invalid vertex label"},
      {R"({"type":"V","id":1,"label":"a"})", "duplicate vertex id"},
      {R"({"type":"V","id":2,"label":"a","props":[]})", "vertex props is not an object"},
      {R"({"type":"V","id":2,"label":"a","props":{"k":{"$vertex_id":"x"}}})",
       "unsupported vertex property value"},
      {R"({"type":"E","in":1,"label":"e"})", "edge missing out"},
      {R"({"type":"E","out":-1,"in":1,"label":"e"})", "invalid edge out"},
      {R"({"type":"E","out":1,"label":"e"})", "edge missing in"},
      {R"({"type":"E","out":1,"in":"1","label":"e"})", "invalid edge in"},
      {R"({"type":"E","out":1,"in":1})", "edge missing label"},
      {R"({"type":"E","out":1,"in":1,"label":null})", "invalid edge label"},
      {R"({"type":"E","out":9,"in":1,"label":"e"})", "edge references unknown out vertex"},
      {R"({"type":"E","out":1,"in":9,"label":"e"})", "edge references unknown in vertex"},
      {R"({"type":"E","out":1,"in":1,"label":"e","weight":"x"})", "invalid edge weight"},
      {R"({"type":"E","out":1,"in":1,"label":"e","timestamp":1.5})", "invalid edge timestamp"},
      {R"({"type":"E","out":1,"in":1,"label":"e","props":"x"})", "edge props is not an object"},
      {R"({"type":"E","out":1,"in":1,"label":"e","props":{"k":{"$double":"x"}}})",
       "unsupported edge property value"},
  };
  int n = 0;
  for (const auto& [line, reason] : cases) {
    // A new database for each case, "bad0", "bad1" and so on, keeps one case's vertices from
    // affecting the next.
    GraphStore& graph = store("bad" + std::to_string(n++));
    // Made inside the loop, so a message from an earlier case cannot satisfy this one.
    LogCapture logs;
    auto imported = importNdjson(graph, vertex + "\n" + std::string(line) + "\n");
    ASSERT_FALSE(imported) << line;
    EXPECT_EQ(imported.error(), Error::MalformedImportLine) << line;
    // The error code is the same for all cases, so only the log tells which rule was broken and on
    // which line.
    EXPECT_TRUE(logs.contains("[warn] (admin): import line 2: " + std::string(reason)))
        << line << "\n"
        << (logs.lines().empty() ? "" : logs.lines().back());
    // The batch the bad line belonged to was rolled back.
    EXPECT_TRUE(vertices(graph).empty()) << line;
  }
}

TEST_F(NdjsonStoreTest, BatchesBeforeABadLineStayAndBlankLinesCount) {
  GraphStore& graph = store("batches");
  std::string text;
  for (int i = 1; i <= 2001; ++i) {
    text += R"({"type":"V","id":)" + std::to_string(i) + R"(,"label":"item"})" + "\n";
  }
  text += "\n\r\n{\"type\":\"V\",\"id\":0,\"label\":\"a\"}\r\n";
  LogCapture logs;
  auto imported = importNdjson(graph, text);
  ASSERT_FALSE(imported);
  EXPECT_EQ(imported.error(), Error::MalformedImportLine);
  EXPECT_TRUE(logs.contains("[warn] (admin): import line 2004: invalid vertex id"));
  EXPECT_FALSE(logs.contains("import complete"));
  // The first full batch was committed and stays; the vertices after it were rolled back with the
  // bad line. This holds as long as 2001 is at least one batch and less than two.
  EXPECT_EQ(vertices(graph).size(), kNdjsonImportBatch);

  GraphStore& empty = store("empty");
  // An empty text, or one with only white space, is a successful import of nothing.
  auto nothing = importNdjson(empty, "");
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->vertices, 0u);
  auto blank = importNdjson(empty, "\n  \t\r\n");
  ASSERT_TRUE(blank);
}

TEST_F(NdjsonStoreTest, IdsChunkCountsAndTheIdPropertyFollowTheImport) {
  GraphStore& graph = store("ids");
  LogCapture logs;
  // Several references point forward: vertex 10 names vertex 30 and vertex 50 names edge 77 before
  // those lines are read, so they can be settled only later. Edges may come without an id of their
  // own.
  auto imported = importNdjson(
      graph,
      R"({"type":"V","id":10,"label":"Root","props":{"chunk_count":9,"next":{"$vertex_id":30}}})"
      "\n"
      R"({"type":"V","id":20,"label":"Piece","props":{"_id":"old","back":{"$vertex_id":10}}})"
      "\n"
      R"({"type":"V","id":30,"label":"doc:page","props":{"far":{"$vertex_id":999}}})"
      "\n"
      R"({"type":"V","id":40,"label":"Root"})"
      "\n"
      R"({"type":"V","id":50,"label":"Root","props":{"first":{"$edge_id":77}}})"
      "\n"
      R"({"type":"E","id":77,"out":10,"in":20,"label":"CONTINUES","weight":2,"timestamp":5})"
      "\n"
      R"({"type":"E","out":20,"in":30,"label":"CONTINUES","props":{"prev":{"$edge_id":77},"weight":1.5}})"
      "\n"
      R"({"type":"E","out":50,"in":50,"label":"CONTINUES"})"
      "\n");
  ASSERT_TRUE(imported) << errorName(imported.error());
  EXPECT_EQ(imported->vertices, 5u);
  EXPECT_EQ(imported->edges, 3u);
  EXPECT_TRUE(logs.contains("[info] (admin): import complete: 5 vertices, 3 edges imported"));

  // The store lists vertices in its own order: they are told apart by what they hold.
  auto all = vertices(graph);
  ASSERT_EQ(all.size(), 5u);
  // Zero means not found, which works because the assertion after the loop needs all five to be
  // set.
  std::uint64_t root = 0, piece = 0, page = 0, lonely = 0, loop = 0;
  for (const Vertex& vertex : all) {
    auto has = [&](std::string_view key) {
      return std::any_of(vertex.props.begin(), vertex.props.end(),
                         [&](const auto& entry) { return entry.key == key; });
    };
    if (vertex.label == "Piece") piece = vertex.id;
    if (vertex.label == "doc:page") page = vertex.id;
    // Three vertices share this label. The one with "next" was id 10 in the dump, the one with
    // "first" was 50, and the one with neither was 40.
    if (vertex.label == "Root") (has("next") ? root : has("first") ? loop : lonely) = vertex.id;
  }
  ASSERT_TRUE(root && piece && page && lonely && loop);
  // From 10 the CONTINUES edges lead to 20 and on to 30, so with itself the count is 3, and the 9
  // in the dump is replaced. Vertex 40 has no edges and counts 1. Vertex 50 points to itself and
  // is counted once.
  EXPECT_EQ(vertexProperty(graph, root, "chunk_count"), PropertyValue::ofInteger(3));
  EXPECT_EQ(vertexProperty(graph, lonely, "chunk_count"), PropertyValue::ofInteger(1));
  EXPECT_EQ(vertexProperty(graph, loop, "chunk_count"), PropertyValue::ofInteger(1));
  // Ids of the dump follow their vertices, forwards and backwards; one that names no
  // vertex of the dump stays as it was.
  EXPECT_EQ(vertexProperty(graph, root, "next"), PropertyValue::ofVertexId(page));
  EXPECT_EQ(vertexProperty(graph, piece, "back"), PropertyValue::ofVertexId(root));
  EXPECT_EQ(vertexProperty(graph, page, "far"), PropertyValue::ofVertexId(999));
  // "_id": the new id as text, for a vertex that had one and for a label with ':'.
  EXPECT_EQ(vertexProperty(graph, piece, "_id"), PropertyValue::ofString(std::to_string(piece)));
  EXPECT_EQ(vertexProperty(graph, page, "_id"), PropertyValue::ofString(std::to_string(page)));
  // It had no "_id" and its label has no ':', so the property must be absent, not null.
  EXPECT_EQ(vertexProperty(graph, root, "_id"), std::nullopt);

  auto links = edges(graph);
  ASSERT_EQ(links.size(), 3u);
  const storage::EdgeEntry* first = nullptr;
  const Edge* second = nullptr;
  for (const Edge& edge : links) {
    // `first` is the edge from 10 to 20 and `second` the one from 20 to 30; the edge from 50 to
    // itself matches neither. Both point into `links`, which must not change while they are used.
    if (edge.entry.outVertexId == root) first = &edge.entry;
    if (edge.entry.outVertexId == piece) second = &edge;
  }
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The store keeps one id kind per element: an id held by a vertex reads as a vertex id.
  EXPECT_EQ(vertexProperty(graph, loop, "first").value().asId(), first->edgeId);
  std::map<std::string, PropertyValue> props;
  for (const auto& entry : second->props) props[entry.key] = entry.value;
  // The dump said edge 77, so the number has to be replaced by the id that edge was given on
  // import.
  EXPECT_EQ(props["prev"], PropertyValue::ofEdgeId(first->edgeId));
  EXPECT_EQ(props["weight"].asDouble(), 1.5);
}

// A graph holding every kind of property value, exported and loaded into a new
// database: every vertex and edge comes back with its label, its ends and its
// properties, same values and same kinds.
TEST_F(NdjsonStoreTest, RoundTripLosesNothing) {
  GraphStore& source = store("source");
  write(source, [&](storage::Transaction txn) {
    const std::uint64_t a = source.addVertex(txn, "person").value();
    const std::uint64_t b = source.addVertex(txn, "thing").value();
    const std::uint64_t c = source.addVertex(txn, "doc:page").value();
    // One vertex carries every kind at once. "friend" and "later" name vertices added after `a`,
    // and "self" names its own holder, so the loader may meet an id before the vertex it belongs
    // to.
    const std::pair<std::string, PropertyValue> props[] = {
        {"null", PropertyValue::ofNull()},
        {"text", PropertyValue::ofString(std::string("q\"\\\x1b\t\n\x00\x7f\xff\xc3\xa9", 11))},
        {"empty", PropertyValue::ofString("")},
        {"int", PropertyValue::ofInteger(-7)},
        {"big", PropertyValue::ofInteger(std::numeric_limits<std::int64_t>::max())},
        {"three", PropertyValue::ofDouble(3.0)},
        {"tenth", PropertyValue::ofDouble(0.1)},
        {"huge", PropertyValue::ofDouble(1e300)},
        {"tiny", PropertyValue::ofDouble(5e-324)},
        {"negzero", PropertyValue::ofDouble(-0.0)},
        {"nan", PropertyValue::ofDouble(kNan)},
        {"inf", PropertyValue::ofDouble(kInf)},
        {"neginf", PropertyValue::ofDouble(-kInf)},
        {"yes", PropertyValue::ofBoolean(true)},
        {"no", PropertyValue::ofBoolean(false)},
        {"friend", PropertyValue::ofVertexId(b)},
        {"self", PropertyValue::ofVertexId(a)},
        {"later", PropertyValue::ofVertexId(c)},
        {"symbolic", PropertyValue::ofSymbolic(std::string("\x09\x00\x02x+y\xff", 7))},
    };
    for (const auto& [key, value] : props) {
      ASSERT_TRUE(source.setProperty(txn, a, key, value)) << key;
    }
    ASSERT_TRUE(source.setProperty(txn, c, "back", PropertyValue::ofVertexId(a)));
    std::vector<storage::PropertyEntry> first{{"since", PropertyValue::ofInteger(2020)},
                                              {"score", PropertyValue::ofDouble(kNan)},
                                              {"sym", PropertyValue::ofSymbolic("s")}};
    const std::uint64_t e1 = source.addEdge(txn, a, b, "knows", first).value();
    std::vector<storage::PropertyEntry> second{{"follows", PropertyValue::ofEdgeId(e1)},
                                               {"ratio", PropertyValue::ofDouble(2.0)}};
    const std::uint64_t e2 = source.addEdge(txn, b, c, "links", second).value();
    std::vector<storage::PropertyEntry> none;
    ASSERT_TRUE(source.addEdge(txn, c, a, "knows", none));
    // The first edge can point to the second only once that one exists, so this is set afterwards.
    // The two edges then refer to each other, and no loading order could settle both ids in one
    // pass.
    ASSERT_TRUE(source.setEdgeProperty(txn, e1, "next", PropertyValue::ofEdgeId(e2)));
  });

  GraphStore& target = store("target");
  const std::string dump = exportText(source);
  auto imported = importNdjson(target, dump);
  ASSERT_TRUE(imported) << errorName(imported.error()) << "\n" << dump;

  auto before = vertices(source);
  auto after = vertices(target);
  ASSERT_EQ(before.size(), after.size());
  std::map<std::uint64_t, std::uint64_t> vertexMap;
  // Vertices are paired by position, which relies on both stores listing them in the same relative
  // order. The three labels differ, so a wrong pairing would show in the label check further down.
  for (std::size_t i = 0; i < before.size(); ++i) vertexMap[before[i].id] = after[i].id;

  auto edgesBefore = edges(source);
  auto edgesAfter = edges(target);
  ASSERT_EQ(edgesBefore.size(), edgesAfter.size());
  // Edges are matched by their mapped ends and label (unique in this graph).
  std::map<std::uint64_t, const Edge*> edgeMap;
  for (const Edge& old : edgesBefore) {
    for (const Edge& now : edgesAfter) {
      // The label alone is not enough, as "knows" occurs twice, from a to b and from c to a. The
      // old ends are translated first because the two databases number their vertices separately.
      if (now.entry.outVertexId == vertexMap[old.entry.outVertexId] &&
          now.entry.inVertexId == vertexMap[old.entry.inVertexId] &&
          now.entry.label == old.entry.label) {
        // Points into `edgesAfter`, so that vector must stay unchanged until the comparisons are
        // done.
        edgeMap[old.entry.edgeId] = &now;
      }
    }
    // Stops the test here, because the code below follows these pointers without checking them.
    ASSERT_TRUE(edgeMap.contains(old.entry.edgeId)) << old.entry.label;
  }

  // The value `old` should have become in the new database.
  auto mapped = [&](const PropertyValue& old) {
    // Only ids change on import, so values of the other kinds are expected back untouched.
    if (old.kind() == PropertyKind::kVertexId)
      return PropertyValue::ofVertexId(vertexMap[old.asId()]);
    if (old.kind() == PropertyKind::kEdgeId) {
      return PropertyValue::ofEdgeId(edgeMap[old.asId()]->entry.edgeId);
    }
    return old;
  };
  auto compareProps = [&](const std::vector<storage::PropertyEntry>& old,
                          const std::vector<storage::PropertyEntry>& now, std::string_view what) {
    // With equal sizes, finding every old key among the new ones also proves that no extra key was
    // added. Like any ASSERT in a lambda, it leaves only the lambda.
    ASSERT_EQ(old.size(), now.size()) << what;
    std::map<std::string, PropertyValue> byKey;
    // Looking up by key makes the comparison independent of the order in which properties are
    // listed.
    for (const auto& entry : now) byKey[entry.key] = entry.value;
    for (const auto& entry : old) {
      ASSERT_TRUE(byKey.contains(entry.key)) << what << "." << entry.key;
      EXPECT_TRUE(sameValue(mapped(entry.value), byKey[entry.key]))
          << what << "." << entry.key << ": " << describe(entry.value) << " came back as "
          << describe(byKey[entry.key]);
    }
  };
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(before[i].label, after[i].label);
    std::vector<storage::PropertyEntry> expected = before[i].props;
    // The loader adds the id property to vertices whose label holds ':'.
    if (before[i].label.find(':') != std::string::npos) {
      // The expected text is the new vertex id, not the one from the dump. For "doc:page" this
      // makes two properties, "back" and "_id".
      expected.push_back({"_id", PropertyValue::ofString(std::to_string(after[i].id))});
    }
    compareProps(expected, after[i].props, before[i].label);
  }
  for (const Edge& old : edgesBefore)
    compareProps(old.props, edgeMap[old.entry.edgeId]->props, old.entry.label);

  // The new database exports to the same text, but for the ids.
  const std::string again = exportText(target);
  // Every record takes one line, so three vertices and three edges give six line ends in both
  // dumps. Only the count is compared, as the ids may differ and the second dump also holds the
  // added "_id".
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'),
            std::count(dump.begin(), dump.end(), '\n'));
}

}  // namespace
}  // namespace korvane::exchange
