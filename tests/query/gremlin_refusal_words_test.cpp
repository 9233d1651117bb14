// Refusals that Gremlin raises too keep this engine's error name and carry Gremlin's
// own words in their detail (what a driver shows as the status message), so a client
// that looks for Gremlin's text finds it.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

// Checks that refusals keep the engine's own error names while their details carry the wording
// Gremlin clients know. Each test passes expectCases a table of failing queries, grouped by the
// sort of step that refuses: list steps, text and conversion steps, loop modulators, edge ends and
// merge maps. The tests for steps that write end by counting vertices or edges through ordered,
// since the right words alone would not show that the graph was left as it was. The loop test also
// runs accepted queries, to show where its refusal stops.
class GremlinRefusalWordsTest : public ModernFixture {};

// The wording depends on which side is wrong and how the argument was given. A literal null reads
// "Argument provided for", while a traversal that yields null reads "traversal argument for"; a
// bad incoming value is named as the incoming traverser whatever the argument holds.
TEST_F(GremlinRefusalWordsTest, ListStepsNameTheCollectionThatIsWrong) {
  // Details that end in "encountered" stop before the name of the kind that was met, so that name
  // is not pinned. An argument of __.V() is refused because it yields a vertex, whereas
  // __.V().fold() yields a list. For merge() the incoming value decides which argument fits, and a
  // map is worded differently when it is written out than when a traversal yields it.
  expectCases({
      {"g.inject(null).combine(__.inject(1))", "", "InvalidType",
       "Incoming traverser for combine step can't be null"},
      {"g.V().values('name').combine(__.V().fold())", "", "InvalidType",
       "combine step can only take an array or an Iterable type for incoming traversers, "
       "encountered"},
      {"g.V().fold().combine(__.constant(null))", "", "InvalidType",
       "traversal argument for combine step must yield an iterable type, not null"},
      {"g.V().fold().combine(__.V())", "", "InvalidType",
       "traversal argument for combine step must yield an iterable type, encountered"},
      {"g.V().values('name').fold().combine(2)", "", "InvalidType",
       "combine step can only take an array or an Iterable as an argument, encountered"},
      {"g.V().values('name').fold().combine(null)", "", "InvalidType",
       "Argument provided for combine step can't be null"},
      {"g.inject(null).product(__.inject(1))", "", "InvalidType",
       "Incoming traverser for product step can't be null"},
      {"g.V().values('name').fold().difference(null)", "", "InvalidType",
       "Argument provided for difference step can't be null"},
      {"g.V().values('name').intersect(__.V().fold())", "", "InvalidType",
       "intersect step can only take an array or an Iterable type for incoming traversers"},
      {"g.V().fold().disjunct(__.constant(null))", "", "InvalidType",
       "traversal argument for disjunct step must yield an iterable type, not null"},
      {"g.inject(null).conjoin('1')", "", "InvalidType",
       "Incoming traverser for conjoin step can't be null"},
      {"g.V().values('name').conjoin('1')", "", "InvalidType",
       "conjoin step can only take an array or an Iterable type for incoming traversers, "
       "encountered"},
      // merge() of maps takes a map; merge() of lists no map.
      {"g.V().elementMap().merge(__.constant('a'))", "", "InvalidType",
       "merge step expected provided argument to evaluate to a Map, encountered"},
      {"g.V().fold().merge(['k':'v'])", "", "InvalidType",
       "step type mismatch: expected argument to be Iterable but got Map"},
      {"g.V().fold().merge(__.V().as('a').project('a').by('name'))", "", "InvalidType",
       "traversal argument for merge step must yield an iterable type, encountered"},
      {"g.V().values('name').fold().merge(null)", "", "InvalidType",
       "Argument provided for merge step can't be null"},
  });
}

// The error name tells three causes apart: InvalidType for a value the step can't read,
// UnsupportedGremlinArgument for a token that names no numeric type, and Overflow for a number
// that is readable but too large for the type asked for.
TEST_F(GremlinRefusalWordsTest, TextAndConversionStepsNameWhatTheyCannotRead) {
  // The numbers lie outside their targets: a short ends at 32767, so 32768 is one too many, and a
  // byte ends at 127, well below 300. With GType.VERTEX the same 32768 fails on the token instead.
  // Scope.local makes a step look inside the list, so rTrim fails on the numbers in it and
  // asString on the null, while toLower without that scope refuses the list itself.
  expectCases({
      {"g.inject(['a','b']).toLower()", "", "InvalidType",
       "The toLower() step can only take string as argument"},
      {"g.inject(['a','b']).replace('a', 'b')", "", "InvalidType",
       "The replace() step can only take string as argument"},
      {"g.inject(5).split('a')", "", "InvalidType",
       "The split() step can only take string as argument"},
      {"g.inject([1, 2]).rTrim(Scope.local)", "", "InvalidType",
       "The rTrim(local) step can only take string or list of strings"},
      {"g.inject(5).concat('a')", "", "InvalidType",
       "String concat() can only take string as argument"},
      {"g.inject(null, 1).asString()", "", "InvalidType", "Can't parse"},
      {"g.inject([1, null]).asString(Scope.local)", "", "InvalidType", "Can't parse"},
      {"g.inject(null).asBool()", "", "InvalidType", "Can't parse null as Boolean."},
      {"g.inject('hello').asBool()", "", "InvalidType", "Can't parse hello as Boolean."},
      {"g.inject([1, 2]).asBool()", "", "InvalidType", "Can't parse"},
      {"g.inject('test').asNumber()", "", "InvalidType", "Can't parse string 'test' as number."},
      {"g.inject([1, 2, 3, 4]).asNumber()", "", "InvalidType",
       "Can't parse type ArrayList as number."},
      {"g.inject(true).asNumber()", "", "InvalidType", "Can't parse type Boolean as number."},
      {"g.inject(32768).asNumber(GType.VERTEX)", "", "UnsupportedGremlinArgument",
       "asNumber() requires a numeric type token, got VERTEX"},
      {"g.inject('x').dateAdd(DT.day, 1)", "", "InvalidType",
       "dateAdd() accept only OffsetDateTime or Date (deprecated)."},
      {"g.inject('x').dateDiff(datetime('2020-01-01'))", "", "InvalidType",
       "DateDiff can only take OffsetDateTime or Date (deprecated) as argument, encountered "
       "class java.lang.String"},
      {"g.inject(32768).asNumber(N.short)", "", "Overflow",
       "Can't convert number of type Integer to Short due to overflow."},
      {"g.inject(300).asNumber(N.byte)", "", "Overflow",
       "Can't convert number of type Integer to Byte due to overflow."},
  });
}

// A loop modulator without its repeat() is refused before anything runs, even where no
// traverser would reach it.
TEST_F(GremlinRefusalWordsTest, LoopModulatorsWithoutRepeatAreRefused) {
  // The 'nobody' row has no traverser to reach emit(), and the union() row hides emit() in a child
  // traversal, so the check has to look at the steps themselves and go down into nested
  // traversals.
  expectCases({
      {"g.V().emit()", "", "UnsupportedGremlinArgument", "The repeat()-traversal was not defined"},
      {"g.V().until(__.identity())", "", "UnsupportedGremlinArgument",
       "The repeat()-traversal was not defined"},
      {"g.V().times(5)", "", "UnsupportedGremlinArgument",
       "The repeat()-traversal was not defined"},
      {"g.V().has('name','nobody').emit().values('name')", "", "UnsupportedGremlinArgument",
       "The repeat()-traversal was not defined"},
      {"g.V().union(__.emit(), __.out())", "", "UnsupportedGremlinArgument",
       "The repeat()-traversal was not defined"},
  });
  // Beside their repeat(), before or after it, they are its own.
  EXPECT_EQ(ordered("g.V().has('name','marko').emit().repeat(__.out()).times(1).count()"),
            Texts{"4"});
  // Three, not four: without emit() marko himself is not sent out, only the three vertices his
  // outgoing edges lead to after one pass. In the query above, emit() stands before repeat() and
  // adds him.
  EXPECT_EQ(ordered("g.V().has('name','marko').times(1).repeat(__.out()).count()"), Texts{"3"});
}

// Two error names share one opening sentence: a traversal that finds nothing gives no end at all,
// which is EdgeEndpointMissing, while 999999 is an id that matches no vertex, which is
// EndpointNotFound.
TEST_F(GremlinRefusalWordsTest, AddEdgeEndsThatNameNoVertex) {
  expectCases({
      {"g.V().has('name','marko').addE('knows').to(__.V().has('name','nobody'))", "",
       "EdgeEndpointMissing",
       "The value given to addE(knows).to() must resolve to a Vertex or the ID of a Vertex "
       "present in the graph, but null was specified instead"},
      {"g.V().has('name','marko').addE('knows').to(999999)", "", "EndpointNotFound",
       "The value given to addE(knows).to() must resolve to a Vertex or the ID of a Vertex "
       "present in the graph. The provided value does not match any vertices in the graph"},
  });
  // Neither refused addE() may leave a half-made edge, so the six edges of the modern graph
  // remain.
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

TEST_F(GremlinRefusalWordsTest, MergeMapsRefuseReservedKeys) {
  // The same token can be fine in one map and refused in another: T.label may be searched for or
  // set in onCreate, but not in onMatch, where only text keys are taken. The 'kim' row searches
  // for one name and would create another, so the refusal shows the key and the value that clash.
  // '~id' and '~label' are plain texts, not the tokens T.id and T.label, and a leading ~ is
  // refused in a label's value as well as in a key.
  expectCases({
      {"g.mergeV([(OUT): 1])", "", "InvalidMergeKey",
       "mergeV() and option(onCreate) args expect keys in Map to be either String or [id, "
       "label] - check: OUT"},
      {"g.mergeV([name:'x']).option(onMatch, [(T.label):'y'])", "", "InvalidMergeKey",
       "option(onMatch) expects keys in Map to be of String - check: label"},
      {"g.mergeV([name:'kim']).option(onCreate, [name:'tim'])", "", "InvalidMergeKey",
       "option(onCreate) cannot override values from merge() argument: (name, tim)"},
      // Hidden keys and labels (a leading ~) belong to the graph, in every map.
      {"g.mergeV(['~id': '1'])", "", "InvalidMergeKey",
       "Property key can not be a hidden key: ~id"},
      {"g.mergeV([:]).option(Merge.onCreate, ['~label': 'vertex'])", "", "InvalidMergeKey",
       "Property key can not be a hidden key: ~label"},
      {"g.mergeV([name:'marko']).option(Merge.onMatch, ['~id': 5])", "", "InvalidMergeKey",
       "Property key can not be a hidden key: ~id"},
      {"g.mergeV([(T.label): '~vertex'])", "", "InvalidMergeKey",
       "Label can not be a hidden key: ~vertex"},
      {"g.mergeE(['~label': 'knows'])", "", "InvalidMergeKey",
       "Property key can not be a hidden key: ~label"},
      {"g.mergeE([(T.label): 'knows']).option(Merge.onMatch, ['~label': 'x'])", "",
       "InvalidMergeKey", "Property key can not be a hidden key: ~label"},
  });
  // No one in the modern graph is called 'kim' or 'x', so a merge that ran in spite of its refusal
  // could have added a seventh vertex.
  EXPECT_EQ(ordered("g.V().count()"), Texts{"6"});
  // The mergeE() rows need a count of their own, as the vertex count would not show an added edge.
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

}  // namespace
}  // namespace korvane::query::testing
