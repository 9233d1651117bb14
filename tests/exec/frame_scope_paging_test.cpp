// Frame behaviour that needs a step family's cooperation: a source that resumes
// after the page bookmark, and a step that runs traversers in a nested list.
// Stand-in handlers play those families here.

#include <gtest/gtest.h>

#include "body_step.h"
#include "engine/exec/step_table.h"
#include "engine/gremlin/step_registry.h"
#include "exec_session.h"
#include "support/allocation_failures.h"

namespace korvane::exec {
namespace {

using exec::ScopedStepHandler;
using testing::ExecSession;
using testing::I;
using testing::L;
using testing::Lst;
using testing::runBodyOnce;
using testing::RunSetup;
using values::GremlinValue;
using values::ValueKind;

constexpr std::uint64_t kVertexCount = 7;

// Emits vertices 1..7 in id order, starting after the vertex a bookmark names.
Result<void> resumingVertexSource(StepCall& call) {
  std::uint64_t after = 0;
  const exec::PagingBookmark* bookmark = call.frame.options.pagingBookmark;
  if (bookmark != nullptr && bookmark->length == 10 && bookmark->text[0] == 'v') {
    for (int i = 0; i < 8; ++i) {
      after = (after << 8) | static_cast<unsigned char>(bookmark->text[2 + i]);
    }
  }
  call.frame.pageResumable = true;
  for (std::uint64_t id = kVertexCount; id > after; --id) {
    values::Vertex vertex;
    vertex.id = id;
    vertex.label = "p";
    KORVANE_TRY_VOID(
        call.frame.push(exec::newTraverser(GremlinValue(std::move(vertex))), call.index + 1));
  }
  return {};
}

std::vector<std::uint64_t> ids(const std::vector<GremlinValue>& values) {
  std::vector<std::uint64_t> out;
  for (const auto& v : values) out.push_back(v.get<ValueKind::kVertex>().id);
  return out;
}

TEST(FramePaging, PagesResumeWithoutLosingOrRepeatingResults) {
  // Counts what one run does.
  korvane::testing::NoAllocationFailures oneRun;
  ExecSession session;
  ScopedStepHandler source("V", resumingVertexSource);
  for (std::uint32_t pageSize : {1u, 3u, 7u, 50u}) {
    exec::PagingBookmark bookmark;
    RunSetup setup;
    setup.options = [&](exec::InterpretOptions& o) {
      o.pagingBookmark = &bookmark;
      o.pageSize = pageSize;
    };
    std::vector<std::uint64_t> all;
    int pages = 0;
    do {
      bookmark.paused = false;
      auto page = ids(session.values("g.V()", setup));
      EXPECT_LE(page.size(), pageSize);
      all.insert(all.end(), page.begin(), page.end());
      ++pages;
    } while (bookmark.paused && pages < 20);
    EXPECT_EQ(all, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7})) << "page size " << pageSize;
  }
}

TEST(FramePaging, BookmarkNamesTheLastResultOfThePage) {
  ExecSession session;
  ScopedStepHandler source("V", resumingVertexSource);
  exec::PagingBookmark bookmark;
  RunSetup setup;
  setup.options = [&](exec::InterpretOptions& o) {
    o.pagingBookmark = &bookmark;
    o.pageSize = 2;
  };
  EXPECT_EQ(ids(session.values("g.V()", setup)), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(bookmark.paused);
  ASSERT_EQ(bookmark.length, 10);
  EXPECT_EQ(std::string(bookmark.text, 10), std::string("vb\0\0\0\0\0\0\0\x02", 10));

  // Without a bookmark the same traversal is never cut.
  EXPECT_EQ(session.values("g.V()").size(), kVertexCount);
}

TEST(FrameScope, OutputsOfABodyStepStayInTheBodyAndThenResume) {
  ExecSession session;
  ScopedStepHandler body("repeat", runBodyOnce);
  // unfold in the body emits two traversers; both must run the rest of the body
  // (constant) before they resume after repeat.
  EXPECT_EQ(session.values("g.inject(1).repeat(__.constant([1,2]).unfold().constant(5)).fold()"),
            std::vector{Lst({I(5), I(5)})});
  EXPECT_EQ(session.values("g.inject(1,2).repeat(__.identity()).count()"), std::vector{L(2)});
}

}  // namespace
}  // namespace korvane::exec
