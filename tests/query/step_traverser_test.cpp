#include <gtest/gtest.h>

#include "engine/exec/traversal_state.h"
#include "engine/exec/traverser.h"
#include "engine/values/step.h"
#include "support/log_capture.h"
#include "support/query_test_util.h"

namespace korvane::query {
namespace {

using testing::parseArg;
using testing::pred;
using testing::str;

TEST(TraverserTest, FreshTraverserAroundVertexStartsItsPath) {
  Vertex v{7, "person", {}};
  Traverser t = newTraverser(GremlinValue(v));
  EXPECT_EQ(t.value, GremlinValue(v));
  ASSERT_EQ(t.pathValue().objects.size(), 1u);
  EXPECT_EQ(t.pathValue().objects[0], GremlinValue(v));
  ASSERT_EQ(t.pathValue().labels.size(), 1u);
  EXPECT_TRUE(t.pathValue().labels[0].empty());
  EXPECT_TRUE(t.state().labelled.empty());
  EXPECT_FALSE(t.state().pendingEdge.label.has_value());
  EXPECT_TRUE(t.state().loopCounters.empty());
  EXPECT_FALSE(t.state().sack.has_value());

  Traverser e = newTraverser(GremlinValue(Edge{}));
  EXPECT_EQ(e.pathValue().objects.size(), 1u);

  // Any value starts a path; a null stands for nothing and starts none.
  Traverser n = newTraverser(GremlinValue::ofLong(5));
  EXPECT_EQ(n.pathValue().objects, std::vector<GremlinValue>{GremlinValue::ofLong(5)});
  EXPECT_TRUE(newTraverser(GremlinValue::null()).pathValue().objects.empty());
}

TEST(StepTest, SkipTextMarker) {
  EXPECT_EQ(skipTextMarker("abc"), "abc");
  const std::string_view three("\x01\x00\x00", 3);
  EXPECT_EQ(skipTextMarker(three), three);
  EXPECT_EQ(skipTextMarker(std::string_view("\x01\x00\x00\x00x", 5)), "x");
  EXPECT_EQ(skipTextMarker(std::string_view("\x01\x00\x00\x00", 4)), "");
  EXPECT_EQ(skipTextMarker(""), "");
}

TEST(StepTest, IsLabelArgument) {
  EXPECT_TRUE(isLabelArgument(str("label")));
  EXPECT_TRUE(isLabelArgument(parseArg("label")));
  EXPECT_FALSE(isLabelArgument(str("Label")));
  // __.label() is the two steps __ and label.
  EXPECT_FALSE(isLabelArgument(parseArg("__.label()")));
  Bytecode one;
  one.steps.emplace_back("label", std::vector<GremlinValue>{});
  EXPECT_TRUE(isLabelArgument(GremlinValue::ofBytecode(std::move(one))));
  EXPECT_FALSE(isLabelArgument(pred("id")));
}

TEST(StepTest, LogInterpretInternalStartedIsDebugOnly) {
  {
    korvane::testing::LogCapture capture(log::Style::kBracket, log::Level::kDebug);
    logInterpretInternalStarted();
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"[debug] (interpreter): InterpretInternal started"}));
  }
  korvane::testing::LogCapture quiet(log::Style::kBracket, log::Level::kInfo);
  logInterpretInternalStarted();
  EXPECT_TRUE(quiet.lines().empty());
}

TEST(TraversalStateTest, InitEmptiesEverything) {
  TraversalState state;
  state.recordStep(2, 5, 100);
  state.recordStep(2, 1, 50);
  state.profileEnabled = true;
  state.parked.push_back(newTraverser(str("x")));
  state.namedCollections.emplace("a", str("b"));
  state.warnedKeys.insert("k");
  EXPECT_EQ(state.profileOf(2).count, 6u);
  EXPECT_EQ(state.profileOf(2).durationNanos, 150u);
  EXPECT_EQ(state.profileOf(0).count, 0u);
  EXPECT_EQ(state.profileOf(9).count, 0u);

  initTraversalState(state);
  EXPECT_TRUE(state.stepProfiles.empty());
  EXPECT_FALSE(state.profileEnabled);
  EXPECT_TRUE(state.parked.empty());
  EXPECT_TRUE(state.namedCollections.empty());
  EXPECT_TRUE(state.warnedKeys.empty());
}

}  // namespace
}  // namespace korvane::query
