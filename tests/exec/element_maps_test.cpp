// valueMap, elementMap and propertyMap.

#include <gtest/gtest.h>

#include "exec/modern_fixture.h"

namespace korvane::exec::testing {
namespace {

using ElementMaps = ModernFixture;

TEST_F(ElementMaps, ValueMap) {
  EXPECT_EQ(text("g.V().hasLabel('person').valueMap('name','age')"),
            "{name: ['marko'], age: [29L]} | {name: ['vadas'], age: [27L]} | "
            "{name: ['josh'], age: [32L]} | {name: ['peter'], age: [35L]}");
  EXPECT_EQ(text("g.V().has('name','lop').valueMap()"), "{name: ['lop'], lang: ['java']}");
  EXPECT_EQ(text("g.V().has('name','lop').valueMap('nokey')"), "{}");
  auto tokens = text("g.V().has('name','lop').valueMap(true,'name')");
  EXPECT_NE(tokens.find("t.label: 'software', name: ['lop']}"), std::string::npos) << tokens;
  EXPECT_EQ(tokens.substr(0, 6), "{t.id:");
  EXPECT_EQ(text("g.V().has('name','lop').valueMap(false)"), "{name: ['lop'], lang: ['java']}");
  EXPECT_EQ(text("g.V().has('name','lop').valueMap().by(unfold())"), "{name: 'lop', lang: 'java'}");
  // Only elements have maps.
  EXPECT_EQ(text("g.inject(1).valueMap()"), "");
  // The path goes on with the map.
  auto path = run("g.V().has('name','lop').valueMap().path()");
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].get<query::ValueKind::kPath>().objects.size(), 2u);
}

TEST_F(ElementMaps, ElementMap) {
  auto marko = text("g.V().has('name','marko').elementMap()");
  EXPECT_EQ(marko.substr(0, 6), "{t.id:");
  EXPECT_NE(marko.find("t.label: 'person', name: 'marko', age: 29L}"), std::string::npos) << marko;
  EXPECT_EQ(text("g.V().has('name','marko').elementMap('name')"), marko);
  auto edges = run("g.V().has('name','marko').outE('knows').elementMap()");
  ASSERT_EQ(edges.size(), 2u);
  const auto& edge = edges[0].get<query::ValueKind::kMap>();
  std::vector<std::string> keys;
  for (const auto& [key, value] : edge) keys.push_back(key);
  // The stored weight takes the place of the fixed entry of that name.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"t.id", "t.label", "IN", "OUT", "weight", "timestamp"}));
  EXPECT_EQ(valueText(*edge.find("weight")), "0.5");
  EXPECT_EQ(valueText(*edge.find("t.label")), "'knows'");
  EXPECT_TRUE(edge.find("IN")->get<query::ValueKind::kMap>().find("id") != nullptr);
  EXPECT_TRUE(edge.find("weight")->is(query::ValueKind::kDouble));
  EXPECT_TRUE(edge.find("timestamp") != nullptr);
}

TEST_F(ElementMaps, PropertyMap) {
  EXPECT_EQ(text("g.V().has('name','lop').propertyMap()"),
            "{name: [vp[name='lop']], lang: [vp[lang='java']]}");
  EXPECT_EQ(text("g.V().has('name','lop').propertyMap('lang', 3)"), "{lang: [vp[lang='java']]}");
  auto edge = run("g.V().has('name','marko').outE('created').propertyMap()");
  ASSERT_EQ(edge.size(), 1u);
  const auto& weight =
      edge[0].get<query::ValueKind::kMap>().find("weight")->get<query::ValueKind::kList>();
  ASSERT_EQ(weight.items.size(), 1u);
  EXPECT_TRUE(weight.items[0].get<query::ValueKind::kVertexProperty>().ownerEdge.has_value());
  // The path is not extended.
  auto path = run("g.V().has('name','lop').propertyMap().path()");
  ASSERT_EQ(path.size(), 1u);
  EXPECT_EQ(path[0].get<query::ValueKind::kPath>().objects.size(), 1u);
}

}  // namespace
}  // namespace korvane::exec::testing
