// Refusals that Gremlin raises too keep this engine's error name and carry Gremlin's
// own words in their detail (what a driver shows as the status message), so a client
// that looks for Gremlin's text finds it.

#include <gtest/gtest.h>

#include <string>

#include "base/error_detail.h"
#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

struct Refusal {
  const char* script;
  Error error;
  const char* words;  // found in the detail
};

class GremlinRefusalWordsTest : public ModernFixture {
 protected:
  void expectRefusals(std::initializer_list<Refusal> refusals) {
    for (const auto& refusal : refusals) {
      clearErrorDetail();
      EXPECT_EQ(runError(refusal.script), refusal.error) << refusal.script;
      const std::string detail = takeErrorDetail();
      EXPECT_NE(detail.find(refusal.words), std::string::npos)
          << refusal.script << " said: " << detail;
    }
  }
};

TEST_F(GremlinRefusalWordsTest, ListStepsNameTheCollectionThatIsWrong) {
  expectRefusals({
      {"g.inject(null).combine(__.inject(1))", Error::InvalidType,
       "Incoming traverser for combine step can't be null"},
      {"g.V().values('name').combine(__.V().fold())", Error::InvalidType,
       "combine step can only take an array or an Iterable type for incoming traversers, "
       "encountered"},
      {"g.V().fold().combine(__.constant(null))", Error::InvalidType,
       "traversal argument for combine step must yield an iterable type, not null"},
      {"g.V().fold().combine(__.V())", Error::InvalidType,
       "traversal argument for combine step must yield an iterable type, encountered"},
      {"g.V().values('name').fold().combine(2)", Error::InvalidType,
       "combine step can only take an array or an Iterable as an argument, encountered"},
      {"g.V().values('name').fold().combine(null)", Error::InvalidType,
       "Argument provided for combine step can't be null"},
      {"g.inject(null).product(__.inject(1))", Error::InvalidType,
       "Incoming traverser for product step can't be null"},
      {"g.V().values('name').fold().difference(null)", Error::InvalidType,
       "Argument provided for difference step can't be null"},
      {"g.V().values('name').intersect(__.V().fold())", Error::InvalidType,
       "intersect step can only take an array or an Iterable type for incoming traversers"},
      {"g.V().fold().disjunct(__.constant(null))", Error::InvalidType,
       "traversal argument for disjunct step must yield an iterable type, not null"},
      {"g.inject(null).conjoin('1')", Error::InvalidType,
       "Incoming traverser for conjoin step can't be null"},
      {"g.V().values('name').conjoin('1')", Error::InvalidType,
       "conjoin step can only take an array or an Iterable type for incoming traversers, "
       "encountered"},
      // merge() of maps takes a map; merge() of lists no map.
      {"g.V().elementMap().merge(__.constant('a'))", Error::InvalidType,
       "merge step expected provided argument to evaluate to a Map, encountered"},
      {"g.V().fold().merge(['k':'v'])", Error::InvalidType,
       "step type mismatch: expected argument to be Iterable but got Map"},
      {"g.V().fold().merge(__.V().as('a').project('a').by('name'))", Error::InvalidType,
       "traversal argument for merge step must yield an iterable type, encountered"},
      {"g.V().values('name').fold().merge(null)", Error::InvalidType,
       "Argument provided for merge step can't be null"},
  });
}

TEST_F(GremlinRefusalWordsTest, TextAndConversionStepsNameWhatTheyCannotRead) {
  expectRefusals({
      {"g.inject(['a','b']).toLower()", Error::InvalidType,
       "The toLower() step can only take string as argument"},
      {"g.inject(['a','b']).replace('a', 'b')", Error::InvalidType,
       "The replace() step can only take string as argument"},
      {"g.inject(5).split('a')", Error::InvalidType,
       "The split() step can only take string as argument"},
      {"g.inject([1, 2]).rTrim(Scope.local)", Error::InvalidType,
       "The rTrim(local) step can only take string or list of strings"},
      {"g.inject(5).concat('a')", Error::InvalidType,
       "String concat() can only take string as argument"},
      {"g.inject(null, 1).asString()", Error::InvalidType, "Can't parse"},
      {"g.inject([1, null]).asString(Scope.local)", Error::InvalidType, "Can't parse"},
      {"g.inject(null).asBool()", Error::InvalidType, "Can't parse null as Boolean."},
      {"g.inject('hello').asBool()", Error::InvalidType, "Can't parse hello as Boolean."},
      {"g.inject([1, 2]).asBool()", Error::InvalidType, "Can't parse"},
      {"g.inject('test').asNumber()", Error::InvalidType, "Can't parse string 'test' as number."},
      {"g.inject([1, 2, 3, 4]).asNumber()", Error::InvalidType,
       "Can't parse type ArrayList as number."},
      {"g.inject(true).asNumber()", Error::InvalidType, "Can't parse type Boolean as number."},
      {"g.inject(32768).asNumber(GType.VERTEX)", Error::UnsupportedGremlinArgument,
       "asNumber() requires a numeric type token, got VERTEX"},
      {"g.inject('x').dateAdd(DT.day, 1)", Error::InvalidType, "dateAdd accept only DateTime."},
      {"g.inject('x').dateDiff(datetime('2020-01-01'))", Error::InvalidType,
       "DateDiff can only take DateTime as argument, encountered class java.lang.String"},
      {"g.inject(32768).asNumber(N.short)", Error::Overflow,
       "Can't convert number of type Integer to Short due to overflow."},
      {"g.inject(300).asNumber(N.byte)", Error::Overflow,
       "Can't convert number of type Integer to Byte due to overflow."},
  });
}

// A loop modulator without its repeat() is refused before anything runs, even where no
// traverser would reach it.
TEST_F(GremlinRefusalWordsTest, LoopModulatorsWithoutRepeatAreRefused) {
  expectRefusals({
      {"g.V().emit()", Error::UnsupportedGremlinArgument, "The repeat()-traversal was not defined"},
      {"g.V().until(__.identity())", Error::UnsupportedGremlinArgument,
       "The repeat()-traversal was not defined"},
      {"g.V().times(5)", Error::UnsupportedGremlinArgument,
       "The repeat()-traversal was not defined"},
      {"g.V().has('name','nobody').emit().values('name')", Error::UnsupportedGremlinArgument,
       "The repeat()-traversal was not defined"},
      {"g.V().union(__.emit(), __.out())", Error::UnsupportedGremlinArgument,
       "The repeat()-traversal was not defined"},
  });
  // Beside their repeat(), before or after it, they are its own.
  EXPECT_EQ(ordered("g.V().has('name','marko').emit().repeat(__.out()).times(1).count()"),
            Texts{"4"});
  EXPECT_EQ(ordered("g.V().has('name','marko').times(1).repeat(__.out()).count()"), Texts{"3"});
}

TEST_F(GremlinRefusalWordsTest, AddEdgeEndsThatNameNoVertex) {
  expectRefusals({
      {"g.V().has('name','marko').addE('knows').to(__.V().has('name','nobody'))",
       Error::EdgeEndpointMissing,
       "The value given to addE(knows).to() must resolve to a Vertex or the ID of a Vertex "
       "present in the graph, but null was specified instead"},
      {"g.V().has('name','marko').addE('knows').to(999999)", Error::EndpointNotFound,
       "The value given to addE(knows).to() must resolve to a Vertex or the ID of a Vertex "
       "present in the graph. The provided value does not match any vertices in the graph"},
  });
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

TEST_F(GremlinRefusalWordsTest, MergeMapsRefuseReservedKeys) {
  expectRefusals({
      {"g.mergeV([(OUT): 1])", Error::InvalidMergeKey,
       "mergeV() and option(onCreate) args expect keys in Map to be either String or [id, "
       "label] - check: OUT"},
      {"g.mergeV([name:'x']).option(onMatch, [(T.label):'y'])", Error::InvalidMergeKey,
       "option(onMatch) expects keys in Map to be of String - check: label"},
      {"g.mergeV([name:'kim']).option(onCreate, [name:'tim'])", Error::InvalidMergeKey,
       "option(onCreate) cannot override values from merge() argument: (name, tim)"},
      // Hidden keys and labels (a leading ~) belong to the graph, in every map.
      {"g.mergeV(['~id': '1'])", Error::InvalidMergeKey,
       "Property key can not be a hidden key: ~id"},
      {"g.mergeV([:]).option(Merge.onCreate, ['~label': 'vertex'])", Error::InvalidMergeKey,
       "Property key can not be a hidden key: ~label"},
      {"g.mergeV([name:'marko']).option(Merge.onMatch, ['~id': 5])", Error::InvalidMergeKey,
       "Property key can not be a hidden key: ~id"},
      {"g.mergeV([(T.label): '~vertex'])", Error::InvalidMergeKey,
       "Label can not be a hidden key: ~vertex"},
      {"g.mergeE(['~label': 'knows'])", Error::InvalidMergeKey,
       "Property key can not be a hidden key: ~label"},
      {"g.mergeE([(T.label): 'knows']).option(Merge.onMatch, ['~label': 'x'])",
       Error::InvalidMergeKey, "Property key can not be a hidden key: ~label"},
  });
  EXPECT_EQ(ordered("g.V().count()"), Texts{"6"});
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

}  // namespace
}  // namespace korvane::query::testing
