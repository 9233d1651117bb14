// Every refusal a user can cause says what is wrong: a malformed math() expression
// where it went wrong, a property() without its value or with a dangling meta-property
// key, a write in a session that may only read, and the merge and choose refusals in
// Gremlin's own words.

#include <gtest/gtest.h>

#include <string>

#include "query/modern_fixture.h"

namespace korvane::query::testing {
namespace {

// Runs Gremlin queries that must be refused against the fixture's modern graph and pins both the
// error name and words from the detail. Most tests hand expectCases a table whose rows hold a
// query, an empty answer, the error name and a piece of the detail. Where a refused step could
// have written something, the test then reads the graph back through ordered, so a refusal that
// left a change behind fails as well. Those reads rest on the modern data, such as marko's age of
// 29 and the six edges, and must come after the refused queries to prove anything.
class GremlinRefusalDetailsTest : public ModernFixture {};

// Positions count from 1 over the expression, spaces included: in '_ * * 2' the second star is the
// fifth character, so the detail says position 5. Where the text runs out there is no character to
// point at, and the detail says "at the end" instead.
TEST_F(GremlinRefusalDetailsTest, MathSaysWhatIsWrongAndWhere) {
  // A row needs only part of the detail, which is why the later ones drop the "math() cannot read"
  // opening. The number in math(5) is refused as an argument, not as bad syntax, since there is no
  // text to parse.
  expectCases({
      {"g.inject(1).math('_ +')", "", "MathSyntaxError",
       "math() cannot read '_ +': a number, a name or '(' is missing at the end"},
      {"g.inject(1).math('(_ + 1')", "", "MathSyntaxError",
       "math() cannot read '(_ + 1': a ')' is missing at the end"},
      {"g.inject(1).math('_ 2')", "", "MathSyntaxError",
       "math() cannot read '_ 2': an operator is missing at position 3 ('2')"},
      {"g.inject(1).math('_ * * 2')", "", "MathSyntaxError",
       "a number, a name or '(' is missing at position 5 ('*')"},
      {"g.inject(1).math('1.2.3 + _')", "", "MathSyntaxError",
       "'1.2.3' is no number at position 1 ('1')"},
      {"g.inject(1).math('')", "", "MathSyntaxError", "is missing at the end"},
      {"g.inject(1).math(5)", "", "UnsupportedGremlinArgument",
       "math() takes its expression as a text"},
  });
}

TEST_F(GremlinRefusalDetailsTest, PropertyNamesWhatItLacks) {
  // The row with 'age', 30, 'x' holds one complete pair before the dangling key, so it also asks
  // that a good pair is not written ahead of the refusal. Keys are told apart by kind: T.label may
  // stand as a key, T.key and a number may not, and T.id has an error name of its own.
  expectCases({
      {"g.V().has('name','marko').property('age')", "", "UnsupportedGremlinArgument",
       "property(age) names no value"},
      {"g.V().has('name','marko').property('age', 30, 'x')", "", "UnsupportedGremlinArgument",
       "The provided key/value array length must be a multiple of two"},
      {"g.V().has('name','marko').property(5, 30)", "", "UnsupportedGremlinArgument",
       "property() takes a text or T.label as its key"},
      {"g.V().has('name','marko').property(T.key, 30)", "", "UnsupportedGremlinArgument",
       "property() takes a text or T.label as its key, not T.key"},
      {"g.addV('x').property(T.id, 5)", "", "ElementIdNotSettable",
       "Vertex does not support user supplied identifiers"},
      {"g.mergeV([(T.id): 99999, name:'new'])", "", "ElementIdNotSettable",
       "Vertex does not support user supplied identifiers"},
  });
  // Still 29 and not 30: the complete pair in the refused call was not applied.
  EXPECT_EQ(ordered("g.V().has('name','marko').values('age')"), Texts{"29"});
}

TEST_F(GremlinRefusalDetailsTest, AReadOnlySessionSaysWhyItRefusesAWrite) {
  // The flag belongs to the session, so it holds for each query run on it until it is cleared
  // below.
  session->readOnly = true;
  expectCases({
      {"g.addV('person')", "", "ReadOnlySession", "this session may only read"},
      {"g.V().has('name','marko').property('age', 30)", "", "ReadOnlySession",
       "this session may only read"},
  });
  session->readOnly = false;
  // The refused property() would have made this 30.
  EXPECT_EQ(ordered("g.V().has('name','marko').values('age')"), Texts{"29"});
}

TEST_F(GremlinRefusalDetailsTest, MergeEdgeRefusalsInGremlinsWords) {
  // The id is read from the graph and spliced into the query texts, so the rows don't depend on
  // which id marko was given. front() needs the lookup to find him.
  const std::string marko = ordered("g.V().has('name','marko').id()").front();
  // The two onCreate rows differ in what the search finds: marko has 'knows' edges, while no edge
  // is labelled 'nothing'. The same refusal is expected for both, so the check can't wait for the
  // create path.
  expectCases({
      {"g.mergeE([(T.label):'knows', (OUT):" + marko + ", (IN):100000])", "", "EndpointNotFound",
       "Vertex id could not be resolved from mergeE: 100000"},
      // onCreate may not change the map searched for, even where an edge matches.
      {"g.mergeE([(T.label):'knows', (OUT):" + marko + "]).option(Merge.onCreate, [(T.label):'x'])",
       "", "InvalidMergeKey",
       "option(onCreate) cannot override values from merge() argument: (label, x)"},
      {"g.mergeE([(T.label):'nothing', (OUT):" + marko +
           "]).option(Merge.onCreate, [(T.label):'x'])",
       "", "InvalidMergeKey",
       "option(onCreate) cannot override values from merge() argument: (label, x)"},
  });
  // Repeating a searched value in onCreate is no change.
  EXPECT_EQ(ordered("g.mergeE([(T.label):'knows', (OUT):" + marko +
                    "]).option(Merge.onCreate, [(T.label):'knows']).count()"),
            Texts{"2"});
  // The modern graph starts with six edges; a seventh would mean that a refused merge, or the one
  // that matched, had created one.
  EXPECT_EQ(ordered("g.E().count()"), Texts{"6"});
}

TEST_F(GremlinRefusalDetailsTest, ChooseTakesTheFirstOptionOfAKeyAndNoTraversalKey) {
  // The four people are aged 29, 27, 32 and 35, so only one of them takes option 27 and three fall
  // to Pick.none. Nobody has the property 'nothing', which makes the choice unproductive for all
  // four. In the branch() row the people who match no option give no result, leaving just the two
  // answers of the one aged 27. Rows compare in any order because V() is not sorted here.
  expectCases(anyOrder({
      {"g.V().hasLabel('person').choose(values('age')).option(27, constant('x'))"
       ".option(27, constant('y')).option(Pick.none, constant('z'))",
       "'x' | 'z' | 'z' | 'z'"},
      {"g.V().hasLabel('person').choose(values('age')).option(27, constant('x'))"
       ".option(Pick.none, constant('z')).option(Pick.none, constant('w'))",
       "'x' | 'z' | 'z' | 'z'"},
      {"g.V().hasLabel('person').choose(values('nothing')).option(Pick.unproductive, "
       "constant('u')).option(Pick.unproductive, constant('v'))",
       "'u' | 'u' | 'u' | 'u'"},
      // branch() takes every option that matches.
      {"g.V().hasLabel('person').branch(values('age')).option(27, constant('x'))"
       ".option(27, constant('y'))",
       "'x' | 'y'"},
  }));
  // These rows stay outside anyOrder because a refusal has no results to put in order.
  expectCases({
      {"g.V().hasLabel('person').choose(values('age'))"
       ".option(__.is(gt(30)), constant('old')).option(Pick.none, constant('young'))",
       "", "UnsupportedGremlinArgument",
       "Traversal is not allowed as a Pick token for choose().option()"},
      {"g.V().choose(values('age')).option(Pick.any, constant(1))", "",
       "UnsupportedGremlinArgument",
       "Choose step can not have an any-option as only one option per traverser is allowed"},
  });
}

// Loops, fold operators and slices say what is wrong, in Gremlin's words where Gremlin
// raises the same error.
TEST_F(GremlinRefusalDetailsTest, LoopsFoldsAndSlicesSayWhatIsWrong) {
  // The overflow rows fold up to the limit first: 0 + 9223372036854775807 still fits a long, and
  // adding 1 does not. Likewise div gives 1 / 1 = 1 before it meets the 0. A negative times() is
  // Overflow, since it is a number outside the range, while a text is a wrong argument. limit(-2)
  // is reported as the range [0, -2], whereas tail(-2) speaks of a count. Details that stop at
  // "not a " leave the kind that follows unpinned.
  expectCases({
      {"g.V().repeat(out()).times(2).times(3)", "", "UnsupportedGremlinArgument",
       "The repeat()-step already has its loop section declared"},
      {"g.V().repeat(out()).emit().emit()", "", "UnsupportedGremlinArgument",
       "The repeat()-step already has its emit section declared"},
      {"g.V().repeat(out()).times('x')", "", "UnsupportedGremlinArgument",
       "times() takes a number, not a "},
      {"g.V().repeat(out()).times(-1)", "", "Overflow",
       "times() takes a number of passes from 0 to 4294967295"},
      {"g.V().repeat(out()).until()", "", "UnsupportedGremlinArgument",
       "until() takes a traversal or a predicate"},
      {"g.V().repeat(out()).until(5)", "", "UnsupportedGremlinArgument",
       "until() takes a traversal or a predicate, not a "},
      {"g.V().repeat(out()).times(1).loops('x')", "", "UndefinedLoopName",
       "Loop name not defined: x"},
      {"g.V().loops(1)", "", "UnsupportedGremlinArgument",
       "loops() takes nothing or a loop's name"},
      {"g.inject(1, 0).fold(1, div)", "", "DivisionByZero", "/ by zero"},
      {"g.inject(9223372036854775807L, 1L).fold(0L, sum)", "", "Overflow", "long overflow"},
      {"g.inject(9223372036854775807L, 1L).fold(0L, sumLong)", "", "Overflow", "long overflow"},
      {"g.inject('a').fold(0, sum)", "", "InvalidType",
       "class java.lang.String cannot be cast to class java.lang.Number"},
      {"g.inject(1).fold(true, and)", "", "InvalidType",
       "class java.lang.Integer cannot be cast to class java.lang.Boolean"},
      {"g.inject(1).fold([], addAll)", "", "InvalidType",
       "class java.lang.Integer cannot be cast to class java.util.Collection"},
      {"g.V().range(2, 1)", "", "UnsupportedGremlinArgument", "Not a legal range: [2, 1]"},
      {"g.V().tail(-2)", "", "UnsupportedGremlinArgument", "A count must not be negative: -2"},
      {"g.V().limit(-2)", "", "UnsupportedGremlinArgument", "Not a legal range: [0, -2]"},
      {"g.inject(1, 2).limit(-2)", "", "UnsupportedGremlinArgument", "Not a legal range: [0, -2]"},
      {"g.V().limit(1e300)", "", "UnsupportedGremlinArgument", "A count or bound must fit a long"},
      {"g.V().range(0, 1e300)", "", "UnsupportedGremlinArgument",
       "A count or bound must fit a long"},
  });
}

}  // namespace
}  // namespace korvane::query::testing
