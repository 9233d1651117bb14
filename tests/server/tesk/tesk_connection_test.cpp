// Cutting frames out of a byte stream: any split of the bytes gives the same
// dispatches, and a stream that breaks a framing rule ends silently, never with a
// crash, a hang or an allocation of what a peer merely announced.

#include "server/tesk/tesk_connection.h"

#include <gtest/gtest.h>

#include <random>

#include "server/net/input_budget.h"
#include "server/tesk/tesk_dispatch.h"
#include "server/tesk_test_stream.h"

namespace korvane::server::tesk {
namespace {

using testing::binaryLong;
using testing::binaryString;
using testing::bytePieces;
using testing::MemoryStream;
using testing::queryFrame;
using testing::replyTypes;
using testing::requestId;
using testing::teskFrame;
using testing::TeskServerFixture;

class TeskConnectionTest : public TeskServerFixture {};

std::string rawHeader(std::string_view magic, std::uint8_t version, std::uint8_t type,
                      std::uint16_t nameLength, std::uint32_t payloadLength) {
  std::string out(magic);
  out.push_back(static_cast<char>(version));
  out.push_back(static_cast<char>(type));
  out.append(16, '\0');
  appendBe16(out, nameLength);
  appendBe32(out, payloadLength);
  return out;
}

TEST_F(TeskConnectionTest, FrameDeliveredOneBytePerReadIsDispatchedOnce) {
  const auto id = requestId(0x42);
  auto exchange = serve(bytePieces(queryFrame("g.inject(5).count()", {}, id)));
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  ASSERT_EQ(replyTypes(exchange.frames), "5,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryLong(1));
  for (const auto& frame : exchange.frames) {
    EXPECT_EQ(frame.id, id);
    EXPECT_EQ(frame.nameLength, 0);
  }
}

TEST_F(TeskConnectionTest, AnySplitGivesTheSameReplies) {
  const std::string bytes = queryFrame("g.inject(1,2)", {}, requestId(1)) +
                            teskFrame(12, "", {}, requestId(2)) +
                            queryFrame("g.inject('a').count()", "local", requestId(3));
  const auto whole = serve({bytes});
  ASSERT_EQ(replyTypes(whole.frames), "5,5,6,5,6,5,6");
  for (std::size_t size : {1u, 3u, 27u, 28u, 29u, 64u}) {
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += size)
      pieces.push_back(bytes.substr(at, size));
    auto split = serve(pieces);
    EXPECT_EQ(split.raw, whole.raw) << "pieces of " << size;
    EXPECT_EQ(split.end, tesk::TeskConnectionEnd::kPeerClosed);
  }
}

TEST_F(TeskConnectionTest, SniffedBytesStartTheFirstFrame) {
  const std::string bytes = queryFrame("g.inject(7).count()");
  MemoryStream stream({bytes.substr(6)});
  const auto end = tesk::serveTeskConnection(stream, context, std::string_view(bytes).substr(0, 6));
  EXPECT_EQ(end, tesk::TeskConnectionEnd::kPeerClosed);
  EXPECT_EQ(replyTypes(testing::readFrames(stream.written)), "5,6");
}

struct MalformedCase {
  const char* what;
  std::vector<std::string> pieces;
  tesk::TeskConnectionEnd end;
};

TEST_F(TeskConnectionTest, MalformedStreamsEndWithoutAReply) {
  const std::string valid = teskFrame(12, "");
  const MalformedCase cases[] = {
      {"bad magic", {rawHeader("TESX", 3, 0, 0, 0)}, tesk::TeskConnectionEnd::kFramingViolation},
      {"lower-case magic",
       {rawHeader("tesk", 3, 0, 0, 0)},
       tesk::TeskConnectionEnd::kFramingViolation},
      {"version 2", {rawHeader("TESK", 2, 0, 0, 0)}, tesk::TeskConnectionEnd::kFramingViolation},
      {"version 4", {rawHeader("TESK", 4, 0, 0, 0)}, tesk::TeskConnectionEnd::kFramingViolation},
      // Refused from the header alone: the announced payload never arrives.
      {"payload over 64 MiB",
       {rawHeader("TESK", 3, 0, 0, 67108865)},
       tesk::TeskConnectionEnd::kFramingViolation},
      {"payload length all ones",
       {rawHeader("TESK", 3, 0, 0, 0xffffffffu)},
       tesk::TeskConnectionEnd::kFramingViolation},
      {"GREM stream",
       {std::string("GREM") + std::string(24, 'x')},
       tesk::TeskConnectionEnd::kFramingViolation},
      {"GREM short of a header",
       {std::string("GREM") + std::string(23, 'x')},
       tesk::TeskConnectionEnd::kPeerClosed},
      {"three bytes", {"TES"}, tesk::TeskConnectionEnd::kPeerClosed},
      {"short header",
       {rawHeader("TESK", 3, 0, 0, 4).substr(0, 27)},
       tesk::TeskConnectionEnd::kPeerClosed},
      {"largest payload announced, none sent",
       {rawHeader("TESK", 3, 0, 0, 67108864)},
       tesk::TeskConnectionEnd::kPeerClosed},
      {"payload shorter than announced",
       {rawHeader("TESK", 3, 0, 0, 100) + std::string(50, 'g')},
       tesk::TeskConnectionEnd::kPeerClosed},
      {"name shorter than announced",
       {rawHeader("TESK", 3, 0, 300, 0) + "local"},
       tesk::TeskConnectionEnd::kPeerClosed},
      {"bad magic one byte at a time", bytePieces(rawHeader("XESK", 3, 0, 0, 0)),
       tesk::TeskConnectionEnd::kFramingViolation},
  };
  for (const auto& c : cases) {
    auto exchange = serve(c.pieces);
    EXPECT_EQ(exchange.end, c.end) << c.what;
    EXPECT_TRUE(exchange.raw.empty()) << c.what;
  }

  // A good frame is answered before the garbage behind it ends the connection.
  auto exchange = serve({valid + rawHeader("TESX", 3, 0, 0, 0)});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kFramingViolation);
  EXPECT_EQ(replyTypes(exchange.frames), "5,6");
}

TEST_F(TeskConnectionTest, CorruptedStreamsNeverCrashOrDesynchronise) {
  const std::string clean = teskFrame(10, std::string("\0bob\0pw", 7)) +
                            queryFrame("g.inject(1,2).fold()", "local") + teskFrame(12, "") +
                            queryFrame("g.inject('x').count()");
  std::mt19937 random(20240611);
  for (int round = 0; round < 300; ++round) {
    std::string bytes = clean;
    const int flips = 1 + static_cast<int>(random() % 3);
    for (int i = 0; i < flips; ++i) {
      bytes[random() % std::min<std::size_t>(bytes.size(), 80)] = static_cast<char>(random());
    }
    const std::size_t piece = 1 + random() % 40;
    std::vector<std::string> pieces;
    for (std::size_t at = 0; at < bytes.size(); at += piece)
      pieces.push_back(bytes.substr(at, piece));
    running = true;
    authRequired = false;
    auto exchange = serve(pieces);
    // Whatever came back is a sequence of whole frames.
    std::size_t total = 0;
    for (const auto& frame : exchange.frames) total += 28 + frame.payload.size();
    EXPECT_EQ(total, exchange.raw.size()) << "round " << round;
  }
}

TEST_F(TeskConnectionTest, ScriptOfExactlyOneMebibyteRunsAndItsReplyGoesOutInPieces) {
  const std::string prefix = "g.inject('";
  const std::string suffix = "')";
  const std::string text(tesk::kMaxScriptBytes - prefix.size() - suffix.size(), 'k');
  const std::string script = prefix + text + suffix;
  ASSERT_EQ(script.size(), tesk::kMaxScriptBytes);
  MemoryStream stream({queryFrame(script)});
  EXPECT_EQ(tesk::serveTeskConnection(stream, context), tesk::TeskConnectionEnd::kPeerClosed);
  auto frames = testing::readFrames(stream.written);
  ASSERT_EQ(replyTypes(frames), "5,6");
  EXPECT_EQ(frames[0].payload, binaryString(text));
  // The reply is over 1 MiB: it leaves in sends of at most 1 MiB.
  EXPECT_GE(stream.writes, 2u);
  EXPECT_LE(stream.largestWrite, 1024u * 1024u);
}

// A short answer costs the server one send: its results and the end frame leave in
// one write. A long one goes out in batches while it runs, and still ends whole.
TEST_F(TeskConnectionTest, ResultsAndTheEndFrameLeaveTogether) {
  struct Case {
    std::string script;
    std::size_t results;
    std::size_t writes;
  };
  const std::vector<Case> cases = {
      {"g.inject(5).count()", 1, 1},
      {"g.inject(1, 2, 3)", 3, 1},
      {"g.inject(1).limit(0)", 0, 1},
      {"g.inject(1, 2).fold()", 1, 1},
  };
  for (const auto& c : cases) {
    MemoryStream stream({queryFrame(c.script)});
    EXPECT_EQ(tesk::serveTeskConnection(stream, context), tesk::TeskConnectionEnd::kPeerClosed);
    auto frames = testing::readFrames(stream.written);
    ASSERT_EQ(frames.size(), c.results + 1) << c.script << ": " << replyTypes(frames);
    EXPECT_EQ(frames.back().type, 6) << c.script;
    EXPECT_EQ(stream.writes, c.writes) << c.script;
  }
  std::string many = "g.inject(0";
  for (int i = 1; i < 1200; ++i) many += "," + std::to_string(i);
  many += ")";
  MemoryStream stream({queryFrame(many)});
  EXPECT_EQ(tesk::serveTeskConnection(stream, context), tesk::TeskConnectionEnd::kPeerClosed);
  auto frames = testing::readFrames(stream.written);
  ASSERT_EQ(frames.size(), 1201u);
  EXPECT_EQ(frames[1199].type, 5);
  EXPECT_EQ(frames.back().type, 6);
  // 500 frames make a batch: two go out as the run goes, the rest with the end.
  EXPECT_EQ(stream.writes, 3u);
}

TEST_F(TeskConnectionTest, OversizedScriptIsRefusedAndClosesTheConnection) {
  const std::string script(tesk::kMaxScriptBytes + 1, ' ');
  auto exchange = serveFrames({queryFrame(script), teskFrame(12, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kClosedByServer);
  ASSERT_EQ(replyTypes(exchange.frames), "9");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("PayloadTooLarge"));

  // Before login a frame may hold only what a login needs: the connection ends at
  // the header of a larger one, unanswered.
  authRequired = true;
  exchange = serveFrames({queryFrame(script), teskFrame(12, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kFramingViolation);
  EXPECT_EQ(replyTypes(exchange.frames), "");
}

TEST_F(TeskConnectionTest, BeforeLoginFramesHoldOnlyWhatALoginNeeds) {
  addUser("local", "root", "x", storage::kCapabilityAdmin);
  authRequired = true;
  const std::string largest(net::kPreLoginMessageLimit, 'q');
  const std::string larger(net::kPreLoginMessageLimit + 1, 'q');
  // Refused from the header alone: nothing more of the frame needs to arrive.
  MemoryStream header({queryFrame(larger).substr(0, 28)});
  EXPECT_EQ(tesk::serveTeskConnection(header, context), tesk::TeskConnectionEnd::kFramingViolation);
  // A frame of exactly the limit is taken (and refused by the gate).
  auto exchange = serveFrames({queryFrame(largest), teskFrame(12, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  EXPECT_EQ(replyTypes(exchange.frames), "9,6,5,6");
  // Once logged in, larger frames are served.
  exchange = serveFrames(
      {teskFrame(10, authPayload("root", "x")), queryFrame("g.inject('" + larger + "').count()")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  EXPECT_EQ(replyTypes(exchange.frames), "5,6,5,6");
}

TEST_F(TeskConnectionTest, AFrameThatPassesTheServersInputBudgetEndsTheConnection) {
  net::InputBudget budget(64 * 1024);
  context.inputBudget = &budget;
  net::InputCharge other(&budget);
  ASSERT_TRUE(other.hold(40 * 1024));
  // Another connection holds most of the budget: a frame of 32 KiB cannot be held.
  std::string frame = queryFrame("g.inject('" + std::string(32 * 1024, 'b') + "')");
  auto exchange = serve({frame.substr(0, 20000), frame.substr(20000)});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kClosedByServer);
  EXPECT_EQ(budget.used(), 40u * 1024);
  // Once the other gives its bytes back, the same frame goes through, and what it
  // held is given back when it is answered.
  ASSERT_TRUE(other.hold(0));
  exchange = serve({frame.substr(0, 20000), frame.substr(20000)});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  EXPECT_EQ(replyTypes(exchange.frames), "5,6");
  EXPECT_EQ(budget.used(), 0u);
}

TEST_F(TeskConnectionTest, FailedSendEndsTheConnection) {
  MemoryStream stream({teskFrame(12, "") + teskFrame(12, "")});
  stream.failWrites = true;
  EXPECT_EQ(tesk::serveTeskConnection(stream, context), tesk::TeskConnectionEnd::kSendFailed);
  EXPECT_TRUE(stream.written.empty());
}

}  // namespace
}  // namespace korvane::server::tesk
