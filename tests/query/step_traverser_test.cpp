#include <gtest/gtest.h>

#include "engine/exec/traversal_state.h"
#include "engine/exec/traverser.h"
#include "engine/values/step.h"
#include "query/query_test_util.h"
#include "support/log_capture.h"

namespace korvane::query {
namespace {

using testing::parseArg;
using testing::pred;
using testing::str;

TEST(TraverserTest, FreshTraverserAroundVertexStartsItsPath) {
  values::Vertex v{7, "person", {}};
  exec::Traverser t = exec::newTraverser(values::GremlinValue(v));
  EXPECT_EQ(t.value, values::GremlinValue(v));
  ASSERT_EQ(t.pathValue().objects.size(), 1u);
  EXPECT_EQ(t.pathValue().objects[0], values::GremlinValue(v));
  ASSERT_EQ(t.pathValue().labels.size(), 1u);
  EXPECT_TRUE(t.pathValue().labels[0].empty());
  EXPECT_TRUE(t.state().labelled.empty());
  EXPECT_FALSE(t.state().pendingEdge.label.has_value());
  EXPECT_TRUE(t.state().loopCounters.empty());
  EXPECT_FALSE(t.state().sack.has_value());

  exec::Traverser e = exec::newTraverser(values::GremlinValue(values::Edge{}));
  EXPECT_EQ(e.pathValue().objects.size(), 1u);

  // Any value starts a path; a null stands for nothing and starts none.
  exec::Traverser n = exec::newTraverser(values::GremlinValue::ofLong(5));
  EXPECT_EQ(n.pathValue().objects,
            std::vector<values::GremlinValue>{values::GremlinValue::ofLong(5)});
  EXPECT_TRUE(exec::newTraverser(values::GremlinValue::null()).pathValue().objects.empty());
}

TEST(StepTest, SkipTextMarker) {
  EXPECT_EQ(values::skipTextMarker("abc"), "abc");
  const std::string_view three("\x01\x00\x00", 3);
  EXPECT_EQ(values::skipTextMarker(three), three);
  EXPECT_EQ(values::skipTextMarker(std::string_view("\x01\x00\x00\x00x", 5)), "x");
  EXPECT_EQ(values::skipTextMarker(std::string_view("\x01\x00\x00\x00", 4)), "");
  EXPECT_EQ(values::skipTextMarker(""), "");
}

TEST(StepTest, IsLabelArgument) {
  // The text is a property key; the token (bare, or T.label) is the label.
  EXPECT_FALSE(values::isLabelArgument(str("label")));
  EXPECT_TRUE(values::isLabelArgument(parseArg("label")));
  EXPECT_TRUE(values::isLabelArgument(pred("label")));
  EXPECT_FALSE(values::isLabelArgument(str("Label")));
  // __.label() is the two steps __ and label.
  EXPECT_FALSE(values::isLabelArgument(parseArg("__.label()")));
  values::Bytecode one;
  one.steps.emplace_back("label", std::vector<values::GremlinValue>{});
  EXPECT_TRUE(values::isLabelArgument(values::GremlinValue::ofBytecode(std::move(one))));
  EXPECT_FALSE(values::isLabelArgument(pred("id")));
}

TEST(StepTest, LogInterpretInternalStartedIsDebugOnly) {
  {
    korvane::testing::LogCapture capture(log::Style::kBracket, log::Level::kDebug);
    values::logInterpretInternalStarted();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"[debug] (interpreter): InterpretInternal started"}));
  }
  korvane::testing::LogCapture quiet(log::Style::kBracket, log::Level::kInfo);
  values::logInterpretInternalStarted();
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(TraversalStateTest, InitEmptiesEverything) {
  exec::TraversalState state;
  state.recordStep(2, 5, 100);
  state.recordStep(2, 1, 50);
  state.profileEnabled = true;
  state.parked.push_back(exec::newTraverser(str("x")));
  state.namedCollections.emplace("a", str("b"));
  state.warnedKeys.insert("k");
  EXPECT_EQ(state.profileOf(2).count, 6u);
  EXPECT_EQ(state.profileOf(2).durationNanos, 150u);
  EXPECT_EQ(state.profileOf(0).count, 0u);
  EXPECT_EQ(state.profileOf(9).count, 0u);

  exec::initTraversalState(state);
  EXPECT_TRUE(state.stepProfiles.empty());
  EXPECT_FALSE(state.profileEnabled);
  EXPECT_TRUE(state.parked.empty());
  EXPECT_TRUE(state.namedCollections.empty());
  EXPECT_TRUE(state.warnedKeys.empty());
}

}  // namespace
}  // namespace korvane::query
