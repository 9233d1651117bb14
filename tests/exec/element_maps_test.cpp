// valueMap, elementMap and propertyMap.

#include <gtest/gtest.h>

#include "exec/modern_fixture.h"

namespace korvane::exec::testing {
namespace {

using ElementMaps = ModernFixture;

// The keys of a map result as they read, in its order.
std::vector<std::string> keysOf(const values::GremlinValue& value) {
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.get<values::ValueKind::kMap>()) keys.push_back(key);
  return keys;
}

// The entry whose key reads as `key`, whatever the key's kind (T.id reads "t.id").
const values::GremlinValue& entry(const values::GremlinValue& map, std::string_view key) {
  for (const auto& [text, member] : map.get<values::ValueKind::kMap>()) {
    if (text == key) return member;
  }
  ADD_FAILURE() << "no entry " << key;
  static const values::GremlinValue kNone;
  return kNone;
}

TEST_F(ElementMaps, ValueMap) {
  // Properties come in the store's key order; the tests compare them in key order.
  EXPECT_EQ(sortedKeys("g.V().hasLabel('person').valueMap('name','age')"),
            "{age: [29L], name: ['marko']} | {age: [27L], name: ['vadas']} | "
            "{age: [32L], name: ['josh']} | {age: [35L], name: ['peter']}");
  EXPECT_EQ(sortedKeys("g.V().has('name','lop').valueMap()"), "{lang: ['java'], name: ['lop']}");
  EXPECT_EQ(text("g.V().has('name','lop').valueMap('nokey')"), "{}");
  auto tokens = run("g.V().has('name','lop').valueMap(true,'name')");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(keysOf(tokens[0]), (std::vector<std::string>{"t.id", "t.label", "name"}));
  EXPECT_EQ(valueText(entry(tokens[0], "t.label")), "'software'");
  // The tokens are T.id and T.label themselves, reading as "t.id" and "t.label".
  EXPECT_EQ(*tokens[0].get<values::ValueKind::kMap>().keyValueAt(1),
            values::GremlinValue(values::Predicate{"label", {}}));
  auto withTokens = run("g.V().has('name','lop').valueMap('name').with(WithOptions.tokens)");
  ASSERT_EQ(withTokens.size(), 1u);
  EXPECT_EQ(keysOf(withTokens[0]), (std::vector<std::string>{"t.id", "t.label", "name"}));
  EXPECT_EQ(sortedKeys("g.V().has('name','lop').valueMap(false)"),
            "{lang: ['java'], name: ['lop']}");
  EXPECT_EQ(sortedKeys("g.V().has('name','lop').valueMap().by(unfold())"),
            "{lang: 'java', name: 'lop'}");
  // Only elements have maps.
  EXPECT_EQ(text("g.inject(1).valueMap()"), "");
  // The path goes on with the map.
  auto path = run("g.V().has('name','lop').valueMap().path()");
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].get<values::ValueKind::kPath>().objects.size(), 2u);
}

TEST_F(ElementMaps, ElementMap) {
  auto marko = run("g.V().has('name','marko').elementMap()");
  ASSERT_EQ(marko.size(), 1u);
  auto keys = keysOf(marko[0]);
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[0], "t.id");
  EXPECT_EQ(keys[1], "t.label");
  const auto& markoMap = marko[0].get<values::ValueKind::kMap>();
  EXPECT_EQ(valueText(entry(marko[0], "t.label")), "'person'");
  EXPECT_EQ(valueText(*markoMap.find("name")), "'marko'");
  EXPECT_EQ(valueText(*markoMap.find("age")), "29L");
  // Keys keep only the properties they name; the id and the label stay.
  auto named = run("g.V().has('name','marko').elementMap('name', 'absent')");
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(keysOf(named[0]), (std::vector<std::string>{"t.id", "t.label", "name"}));
  EXPECT_EQ(keysOf(run("g.V().has('name','marko').outE('knows').limit(1).elementMap('none')")[0]),
            (std::vector<std::string>{"t.id", "t.label", "IN", "OUT"}));
  auto edges = run("g.V().has('name','marko').outE('knows').elementMap()");
  ASSERT_EQ(edges.size(), 2u);
  const auto& edge = edges[0].get<values::ValueKind::kMap>();
  // Only the properties the edge has: its weight, no time it was never given.
  EXPECT_EQ(keysOf(edges[0]), (std::vector<std::string>{"t.id", "t.label", "IN", "OUT", "weight"}));
  EXPECT_EQ(valueText(*edge.find("weight")), "0.5");
  EXPECT_EQ(valueText(entry(edges[0], "t.label")), "'knows'");
  // Each end carries its id and its label.
  EXPECT_EQ(valueText(entry(entry(edges[0], "IN"), "t.label")), "'person'");
  EXPECT_EQ(valueText(entry(entry(edges[0], "OUT"), "t.label")), "'person'");
  EXPECT_TRUE(edge.find("weight")->is(values::ValueKind::kDouble));
  EXPECT_TRUE(edge.find("timestamp") == nullptr);
}

TEST_F(ElementMaps, PropertyMap) {
  EXPECT_EQ(sortedKeys("g.V().has('name','lop').propertyMap()"),
            "{lang: [vp[lang='java']], name: [vp[name='lop']]}");
  EXPECT_EQ(text("g.V().has('name','lop').propertyMap('lang', 3)"), "{lang: [vp[lang='java']]}");
  auto edge = run("g.V().has('name','marko').outE('created').propertyMap()");
  ASSERT_EQ(edge.size(), 1u);
  const auto& weight =
      edge[0].get<values::ValueKind::kMap>().find("weight")->get<values::ValueKind::kList>();
  ASSERT_EQ(weight.items.size(), 1u);
  EXPECT_TRUE(weight.items[0].get<values::ValueKind::kVertexProperty>().ownerEdge.has_value());
  // A map step: the path goes on with the map.
  auto path = run("g.V().has('name','lop').propertyMap().path()");
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].get<values::ValueKind::kPath>().objects.size(), 2u);
}

TEST_F(ElementMaps, EveryFormListsPropertiesInTheOrderPropertiesGivesThem) {
  run("g.addV('k').property('zeta',1).property('alpha',2).property('mid',3).property('beta',4)"
      ".as('a').addV('k2').addE('e').from('a').property('zeta',1).property('alpha',2)"
      ".property('beta',3)");
  using Keys = std::vector<std::string>;
  const Keys tokens = {"t.id", "t.label"};
  auto join = [](Keys front, const Keys& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
  };
  for (const std::string element : {"g.V().hasLabel('k')", "g.E().hasLabel('e')"}) {
    SCOPED_TRACE(element);
    // The store's order, as properties() gives it; every map follows it.
    Keys all;
    for (const auto& key : run(element + ".properties().key()")) all.push_back(key.asString());
    ASSERT_GE(all.size(), 3u);
    Keys chosen;
    for (const auto& key : all) {
      if (key == "beta" || key == "zeta") chosen.push_back(key);
    }
    const Keys ends = element.starts_with("g.E") ? Keys{"IN", "OUT"} : Keys{};
    struct Case {
      std::string step;
      Keys keys;
    };
    // Keys named in the step choose entries, never their order; one named twice is
    // there once.
    const Case cases[] = {
        {".valueMap()", all},
        {".valueMap().by(unfold())", all},
        {".valueMap(true)", join(tokens, all)},
        {".valueMap().with(WithOptions.tokens, WithOptions.labels)", join({"t.label"}, all)},
        {".valueMap('beta','zeta','beta')", chosen},
        {".elementMap()", join(join(tokens, ends), all)},
        {".elementMap('beta','zeta')", join(join(tokens, ends), chosen)},
        {".propertyMap()", all},
        {".propertyMap('beta','zeta','beta')", chosen},
    };
    for (const Case& c : cases) {
      auto maps = run(element + c.step);
      ASSERT_EQ(maps.size(), 1u) << c.step;
      EXPECT_EQ(keysOf(maps[0]), c.keys) << c.step;
    }
    Keys named;
    for (const auto& key : run(element + ".properties('beta','zeta').key()")) {
      named.push_back(key.asString());
    }
    EXPECT_EQ(named, chosen);
  }
}

}  // namespace
}  // namespace korvane::exec::testing
