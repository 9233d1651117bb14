// Values of kinds the store cannot hold still have an identity of their own: a UUID
// is its 16 bytes in dedup, group keys and every predicate, and an edge's property
// is its key and its value, as Gremlin compares them.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

class ValueIdentityTest : public ModernFixture {
 protected:
  static constexpr const char* kA = "UUID('0a000000-0000-4000-8000-00000000000a')";
  static constexpr const char* kB = "UUID('0b000000-0000-4000-8000-00000000000b')";
  static constexpr const char* kAText = "uuid[0a000000-0000-4000-8000-00000000000a]";
  static constexpr const char* kBText = "uuid[0b000000-0000-4000-8000-00000000000b]";

  std::string inject(const std::string& values) { return "g.inject(" + values + ")"; }
};

TEST_F(ValueIdentityTest, AUuidIsItsSixteenBytes) {
  const std::string a = kA;
  const std::string b = kB;
  const std::string both = inject(a + ", " + b);
  const std::string aText = kAText;
  const std::string bText = kBText;
  expectCases({
      {both + ".dedup()", aText + " | " + bText},
      {inject(a + ", " + b + ", " + a) + ".dedup().count()", "2L"},
      {both + ".groupCount().unfold().select(values)", "1L | 1L"},
      {inject(a + ", " + a + ", " + b) + ".groupCount().select(keys).unfold()",
       aText + " | " + bText},
      {inject(b) + ".is(P.eq(" + b + "))", bText},
      {inject(b) + ".is(" + b + ")", bText},
      {both + ".is(P.eq(" + b + "))", bText},
      {both + ".is(P.neq(" + b + "))", aText},
      {both + ".is(P.within(" + b + "))", bText},
      {both + ".is(P.within([" + a + ", " + b + "])).count()", "2L"},
      {both + ".is(P.without(" + b + "))", aText},
      {both + ".is(P.not(P.eq(" + a + ")))", bText},
      // A UUID is never its own text, nor another kind.
      {both + ".is(P.eq('0a000000-0000-4000-8000-00000000000a'))", ""},
      {inject(b + ", '0b000000-0000-4000-8000-00000000000b'") + ".dedup().count()", "2L"},
      // UUIDs order by their bytes.
      {both + ".is(P.gt(" + a + "))", bText},
      {both + ".is(P.lte(" + a + "))", aText},
      {both + ".is(P.gt(1))", ""},
      {both + ".order().by(desc)", bText + " | " + aText},
      {both + ".fold().dedup(local).count(local)", "2L"},
      {inject("UUID(), UUID()") + ".dedup().count()", "2L"},
      {both + ".as('x').V().has('name','marko').select('x').where(P.eq(" + b + "))", bText},
      {both + ".asString()",
       "'0a000000-0000-4000-8000-00000000000a' | '0b000000-0000-4000-8000-00000000000b'"},
  });
}

TEST_F(ValueIdentityTest, AnEdgePropertyIsItsKeyAndValue) {
  expectCases({
      // Six edges, met twice each, with four weights among them.
      {"g.V().bothE().properties().dedup().count()", "4L"},
      {"g.E().properties().dedup().count()", "4L"},
      {"g.E().properties('weight').groupCount().select(values).unfold().order()",
       "1L | 1L | 2L | 2L"},
      {"g.E().has('weight', 1.0).properties().as('p').E().has('weight', 1.0).properties()"
       ".where(P.eq('p')).count()",
       "4L"},
      // A vertex property stays one of its own vertex.
      {"g.V().properties('name').dedup().count()", "6L"},
      {"g.V().hasLabel('software').properties('lang').dedup().count()", "2L"},
  });
}

}  // namespace
}  // namespace korvane::query::testing
