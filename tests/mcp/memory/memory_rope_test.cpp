// Rope bodies: how a body is cut into pieces and chained, that a body is replaced
// whole or not at all, and that reading never passes a damaged chain off as a body.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/base64.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::testing {
namespace {

using MemoryRopeTest = MemoryToolsTest;

// Makes n bytes that repeat the alphabet. As 3072 leaves 4 when divided by 26, each full piece
// starts four letters after the one before ('a', 'e', 'i'), so neighbouring pieces put together in
// the wrong order do not compare equal.
std::string bodyOf(std::size_t n) {
  std::string body;
  for (std::size_t i = 0; i < n; ++i) body += static_cast<char>('a' + i % 26);
  return body;
}

// A piece holds up to 3072 bytes, which are 4096 characters in base64. The first piece stays on
// the entity, so leafLengths lists only the others. For 10000 bytes, 784 remain after three full
// pieces: 262 groups of 3 bytes, the last one padded, give 1048 characters.
TEST_F(MemoryRopeTest, PiecesAndChainsBySize) {
  const struct {
    std::size_t bytes;
    const char* count;
    std::vector<std::size_t> leafLengths;
  } cases[] = {
      {1, "[1]", {}},
      {3072, "[1]", {}},
      {3073, "[2]", {4}},
      {10000, "[4]", {4096, 4096, 1048}},
  };
  // Each round saves over the same entity E, so from the second round on this also tests replacing
  // a body.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string body = bodyOf(c.bytes);
    call("memory_save", R"({"name":"E","type":"t","body":")" + body + "\"}");
    EXPECT_EQ(gremlin("g.V().has('name', 'E').values('chunk_count')"), c.count);
    // Walks the chain from the entity outwards and gives the leaves in chain order, nearest first.
    auto leaves = readJson(
        gremlin("g.V().has('name', 'E').repeat(out('CONTINUES')).emit().values('body')"), {});
    ASSERT_TRUE(leaves && leaves->isArray());
    std::vector<std::size_t> lengths;
    for (const JsonValue& leaf : leaves->items()) lengths.push_back(leaf.asString().size());
    EXPECT_EQ(lengths, c.leafLengths);
    // Every leaf in the graph belongs to this chain: a new body leaves no old leaves.
    EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"),
              "[" + std::to_string(c.leafLengths.size()) + "]");
    auto id = memory::findEntityId(*context_, "E");
    ASSERT_TRUE(id && *id);
    EXPECT_EQ(memory::readRopeBody(*context_, **id), std::optional<std::string>(body));
  }
  // Shorter again: no leaf of the long body is left.
  call("memory_save", R"({"name":"E","type":"t","body":")" + bodyOf(100) + "\"}");
  EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[0]");
  EXPECT_EQ(gremlin("g.V().has('name', 'E').values('chunk_count')"), "[1]");
}

// Neither an empty body nor a missing one clears what is stored. Only the type changes in those
// two saves.
TEST_F(MemoryRopeTest, EmptyBodyKeepsTheStoredOneAndNoBodyReadsAsNone) {
  call("memory_save", R"({"name":"E","type":"t","body":")" + bodyOf(5000) + "\"}");
  call("memory_save", R"({"name":"E","type":"t2","body":""})");
  call("memory_save", R"({"name":"E","type":"t3"})");
  auto id = memory::findEntityId(*context_, "E");
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(memory::readRopeBody(*context_, **id), std::optional<std::string>(bodyOf(5000)));
  call("memory_save", R"({"name":"Bare","type":"t"})");
  id = memory::findEntityId(*context_, "Bare");
  ASSERT_TRUE(id && *id);
  // No body is an empty optional, which is neither an error nor an empty text.
  EXPECT_EQ(memory::readRopeBody(*context_, **id), std::optional<std::string>());
}

TEST_F(MemoryRopeTest, ALongBodyAcrossSeveralScripts) {
  // More pieces than one script writes.
  const std::string body = bodyOf(3072 * 600 + 17);
  call("memory_save", R"({"name":"Long","type":"t","body":")" + body + "\"}");
  // The body makes 601 pieces: one on the entity, 599 full leaves and a last leaf of 17 bytes.
  EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[600]");
  // Read whole in one reply, at the largest reply budget.
  context_->replies.replyBytes = kMaxReplyBytes;
  EXPECT_EQ(call("memory_context", R"({"name":"Long"})").text,
            R"({"entity":{"name":"Long","type":"t","body":")" + body +
                R"("},"neighbors":[],"edges":[]})");
}

// After a failed save the entity must read as before, and new pieces already written must be gone
// again.
TEST_F(MemoryRopeTest, AFailedReplacementKeepsTheOldBodyWholeAndLeavesNoPieces) {
  const std::string old = bodyOf(7000);
  call("memory_save", R"({"name":"E","type":"t","body":")" + old + "\"}");
  const std::string newer =
      "{\"name\":\"E\",\"type\":\"t\",\"body\":\"" + bodyOf(3072 * 300) + "\"}";
  // The swap fails; then the second script of new pieces fails.
  for (const auto& [fragment, skip] :
       {std::pair<const char*, int>{"sideEffect", 0}, std::pair<const char*, int>{"as('a0')", 0}}) {
    SCOPED_TRACE(fragment);
    backend_->failWhen(fragment, "MapFull", skip);
    EXPECT_EQ(call("memory_save", newer),
              (ToolAnswer{R"({"error": "Save failed: MapFull"})", true}));
    backend_->stopFailing();
    // The old 7000 bytes are one piece on the entity and two leaves. Any leaf left over from the
    // new body of 300 pieces would raise this count.
    EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[2]");
    auto id = memory::findEntityId(*context_, "E");
    ASSERT_TRUE(id && *id);
    EXPECT_EQ(memory::readRopeBody(*context_, **id), std::optional<std::string>(old));
  }
}

// A piece that cannot be decoded reads as no body, while a missing piece is an error. In neither
// case is a part of the body returned.
TEST_F(MemoryRopeTest, DamagedChains) {
  call("memory_save", R"({"name":"E","type":"t","body":")" + bodyOf(10000) + "\"}");
  auto id = memory::findEntityId(*context_, "E");
  ASSERT_TRUE(id && *id);
  gremlin("g.V().has('name', 'E').out('CONTINUES').property('body', 'not base64!')");
  EXPECT_EQ(memory::readRopeBody(*context_, **id), std::optional<std::string>());
  // Drops the second of three leaves, so the chain now ends after 2 pieces while chunk_count still
  // says 4. The first leaf is still not base64, so the broken chain is reported in preference to
  // the bad piece.
  gremlin("g.V().has('name', 'E').out('CONTINUES').out('CONTINUES').drop()");
  EXPECT_EQ(memory::readRopeBody(*context_, **id), fail(Error::RopeChainBroken));
}

// The relation has the same label as the links between body pieces. Following that label alone
// would take B for a piece of A's body and drop it when the body is replaced or forgotten.
TEST_F(MemoryRopeTest, ARelationNamedContinuesIsNoBodyPiece) {
  call("memory_save", R"({"name":"A","type":"t","body":")" + bodyOf(5000) + "\"}");
  call("memory_save", R"({"name":"B","type":"t","body":"b"})");
  call("memory_relate", R"({"source":"A","target":"B","relation":"CONTINUES"})");
  // Replacing and forgetting A's body never reaches B.
  call("memory_save", R"({"name":"A","type":"t","body":")" + bodyOf(9000) + "\"}");
  EXPECT_EQ(call("memory_forget", R"({"name":"A"})").isError, false);
  // B is still there after both steps, and the next check shows that A's own leaves are gone.
  EXPECT_EQ(gremlin("g.V().values('name')"), R"(["B"])");
  EXPECT_EQ(gremlin("g.V().hasLabel('_rope_leaf').count()"), "[0]");
}

}  // namespace
}  // namespace korvane::mcp::testing
