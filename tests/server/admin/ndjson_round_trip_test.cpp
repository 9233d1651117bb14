// The NDJSON dump as a round trip: a graph with every kind of property value written
// by export_file and read by import_ndjson into a new database compares equal element
// by element, as it does through the GraphSON export and import.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>

#include "server/tesk_test_stream.h"

namespace korvane::server::admin {
namespace {

namespace fs = std::filesystem;
using storage::PropertyValue;
using testing::teskFrame;
using testing::TeskServerFixture;

std::string canonical(const PropertyValue& value) {
  switch (value.kind()) {
    case storage::PropertyKind::kInteger:
    case storage::PropertyKind::kLong: return "i" + std::to_string(value.asInt());
    case storage::PropertyKind::kFloat:
    case storage::PropertyKind::kDouble:
      // NaN has many bit patterns, so all are folded into one text before the bits are used.
      if (std::isnan(value.asDouble())) return "dNaN";
      // Comparing bits rather than printed digits catches the slightest change and separates -0.0
      // (d9223372036854775808) from 0.0 (d0).
      return "d" + std::to_string(std::bit_cast<std::uint64_t>(value.asDouble()));
    case storage::PropertyKind::kString: return "s" + value.bytes();
    case storage::PropertyKind::kBoolean: return value.asBool() ? "btrue" : "bfalse";
    case storage::PropertyKind::kNull: return "null";
    // Other kinds, symbolic among them, all look alike here, so the symbolic test reads its value
    // directly instead of going through describe.
    default: return "?";
  }
}

class NdjsonRoundTripTest : public TeskServerFixture {
 protected:
  // Expects exactly one answer frame and the end frame, and returns the answer's text after its
  // first five bytes. An error frame's text comes back the same way, so a failed comparison prints
  // it.
  std::string admin(const std::string& command) {
    auto exchange = serveFrames({teskFrame(wire::TeskMessageType::kAdmin, command)});
    EXPECT_EQ(exchange.frames.size(), 2u);
    if (exchange.frames.empty()) return {};
    return exchange.frames[0].payload.size() > 5 ? exchange.frames[0].payload.substr(5) : "";
  }

  // Every element as a sorted list of texts; edges name their ends by "key".
  std::vector<std::string> describe(const std::string& database) {
    auto service = registry->initDatabase(database);
    EXPECT_TRUE(service);
    storage::GraphStore& graph = (*service)->graph();
    auto txn = graph.beginRead();
    std::vector<std::string> out;
    // Maps vertex ids to their "key" values. Ids may differ between the source and the copy, so
    // edges are described by these names, and the vertex pass must fill the map before the edge
    // pass reads it.
    std::map<std::uint64_t, std::string> keys;
    auto vertices = graph.vertices(*txn, nullptr);
    // The first test is for a failed read, the second for the end of the list; either one ends the
    // loop.
    for (auto id = (*vertices)->next(); id && *id; id = (*vertices)->next()) {
      std::string text = "V " + graph.getVertex(*txn, **id)->label;
      // A sorted map makes the text independent of the order in which the store returns
      // properties.
      std::map<std::string, std::string> values;
      auto names = graph.vertexPropertyKeys(*txn, **id);
      for (auto key = (*names)->next(); key && *key; key = (*names)->next()) {
        auto value = graph.getVertexProperty(*txn, **id, **key);
        values[**key] = canonical(**value);
        if (**key == "key") keys[**id] = (*value)->bytes();
      }
      for (const auto& [k, v] : values) text += " " + k + "=" + v;
      out.push_back(text);
    }
    // Drops the cursor while its transaction is still open; the edge cursor is likewise released
    // before the abort.
    vertices = {};
    auto edges = graph.edges(*txn, nullptr);
    for (auto edge = (*edges)->next(); edge && *edge; edge = (*edges)->next()) {
      std::string text = "E " + (*edge)->label + " " + keys[(*edge)->outVertexId] + "->" +
                         keys[(*edge)->inVertexId];
      std::map<std::string, std::string> values;
      auto properties = graph.edgeProperties(*txn, (*edge)->edgeId);
      for (auto p = (*properties)->next(); p && *p; p = (*properties)->next()) {
        values[(*p)->key] = canonical((*p)->value);
      }
      for (const auto& [k, v] : values) text += " " + k + "=" + v;
      out.push_back(text);
    }
    edges = {};
    graph.abort(*txn);
    // Sorting removes the effect of storage order but keeps duplicates, so an element lost or
    // loaded twice still shows.
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(NdjsonRoundTripTest, EveryKindOfValueComesBack) {
  {
    // The enclosing block releases this service handle and the transaction before the database is
    // described and exported.
    auto service = registry->initDatabase("src");
    ASSERT_TRUE(service);
    storage::GraphStore& graph = (*service)->graph();
    auto txn = graph.beginWrite();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto a = graph.addVertex(*txn, "person").value();
    // Picks values that a text format easily damages: characters JSON must escape, a long beyond
    // the 53 bits a double holds exactly, a whole double that could return as an integer, a
    // negative zero, and NaN and the infinities, which JSON numbers can't express.
    const std::vector<storage::PropertyEntry> values = {
        {"key", PropertyValue::ofString("a")},
        {"text", PropertyValue::ofString("tab\tline\nquote\"\x1f\xc3\xa9")},
        {"int", PropertyValue::ofInteger(-42)},
        {"big", PropertyValue::ofLong(std::numeric_limits<std::int64_t>::max())},
        {"real", PropertyValue::ofDouble(0.1)},
        {"whole", PropertyValue::ofDouble(3.0)},
        {"negzero", PropertyValue::ofDouble(-0.0)},
        {"nan", PropertyValue::ofDouble(nan)},
        {"inf", PropertyValue::ofDouble(inf)},
        {"minf", PropertyValue::ofDouble(-inf)},
        {"yes", PropertyValue::ofBoolean(true)},
        {"nothing", PropertyValue::ofNull()}};
    for (const auto& p : values) ASSERT_TRUE(graph.setProperty(*txn, a, p.key, p.value)) << p.key;
    auto b = graph.addVertex(*txn, "person").value();
    ASSERT_TRUE(graph.setProperty(*txn, b, "key", PropertyValue::ofString("b")));
    ASSERT_TRUE(graph.addEdge(
        *txn, a, b, "knows",
        std::vector<storage::PropertyEntry>{{"weight", PropertyValue::ofDouble(2.5)},
                                            {"since", PropertyValue::ofInteger(2020)}}));
    // A self-loop without properties, described as "E self b->b", covers both an edge with equal
    // ends and an empty property list.
    ASSERT_TRUE(graph.addEdge(*txn, b, b, "self", {}));
    ASSERT_TRUE(graph.commit(*txn));
  }
  const auto before = describe("src");
  // Two vertices and two edges. Without this check, two empty descriptions would compare equal at
  // the end.
  ASSERT_EQ(before.size(), 4u);
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"src","file":"dump.ndjson"}})"),
            R"({"status":"ok","message":"Exported"})");
  EXPECT_EQ(admin(R"({"import_ndjson":{"db_name":"copy","file":"dump.ndjson"}})"),
            R"({"status":"ok","message":"Imported"})");
  EXPECT_EQ(describe("copy"), before);
}

// A symbolic value of 7 bytes (8 stored bytes in Layout A, an integer's width) imports
// and reads back on both layouts.
TEST_F(NdjsonRoundTripTest, ASevenByteSymbolicValueImportsOnBothLayouts) {
  const fs::path exchange = dir / "data" / "exchange";
  fs::create_directories(exchange);
  // Replace sets exactly these bits, so group and others lose whatever access the directory was
  // created with.
  fs::permissions(exchange, fs::perms::owner_all, fs::perm_options::replace);
  {
    // The block closes the stream, which flushes the line to disk before the first import reads
    // it.
    std::ofstream out(exchange / "symbolic.ndjson");
    out << R"({"type":"V","id":1,"label":"x","props":{"s":{"$symbolic":"MTIzNDU2Nw=="}}})"
        << "\n";
  }
  for (auto layout : {storage::StorageLayout::kLayoutA, storage::StorageLayout::kLayoutB}) {
    const std::string name = layout == storage::StorageLayout::kLayoutA ? "sym_a" : "sym_b";
    SCOPED_TRACE(name);
    // Must be set before the import, which creates the database. Each layout has its own database
    // name, so the second pass doesn't reopen the first one's store.
    registry->newDatabaseLayout = layout;
    EXPECT_EQ(admin(R"({"import_ndjson":{"db_name":")" + name + R"(","file":"symbolic.ndjson"}})"),
              R"({"status":"ok","message":"Imported"})");
    auto service = registry->initDatabase(name);
    ASSERT_TRUE(service);
    // Confirms that the setting took effect; otherwise both passes could test the same layout
    // unnoticed.
    ASSERT_EQ((*service)->graph().layout(), layout);
    auto read = (*service)->beginReadAccess();
    ASSERT_TRUE(read);
    // Declared after the read access, so the cursor is destroyed before the transaction it reads
    // from.
    auto ids = read->graph().vertices(read->txn(), nullptr).value();
    auto id = ids->next().value();
    ASSERT_TRUE(id);
    auto value = read->graph().getVertexProperty(read->txn(), *id, "s").value();
    ASSERT_TRUE(value);
    // The kind is checked as well as the bytes, because the stored size equals an integer's width
    // and could be mistaken for one.
    EXPECT_EQ(value->kind(), storage::PropertyKind::kSymbolic);
    EXPECT_EQ(value->bytes(), "1234567");
  }
}

}  // namespace
}  // namespace korvane::server::admin
