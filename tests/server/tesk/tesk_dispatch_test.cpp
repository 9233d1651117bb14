// Answering TESK frames: what each message type replies, which replies end the
// connection, the dispatch log lines, and paging that never loses a result.

#include "server/tesk/tesk_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "engine/gremlin/parser.h"
#include "server/tesk_test_stream.h"
#include "support/log_capture.h"

namespace korvane::server::tesk {
namespace {

using korvane::testing::LogCapture;
using testing::binaryInt;
using testing::binaryLong;
using testing::binaryString;
using testing::queryFrame;
using testing::readFrames;
using testing::ReplyFrame;
using testing::replyTypes;
using testing::requestId;
using testing::teskFrame;
using testing::TeskServerFixture;

// These are request type bytes, the sixth byte of a frame's header after the four magic bytes and
// the version. The tests below write the other request types, and the reply types they expect, as
// bare numbers: in replies 5 is a result, 6 the end, 7 a page pause and 9 an error.
constexpr std::uint8_t kShutdown = 4;
constexpr std::uint8_t kAdmin = 8;
constexpr std::uint8_t kFlushPrivileges = 11;
constexpr std::uint8_t kMcpHello = 12;

class TeskDispatchTest : public TeskServerFixture {};

TEST_F(TeskDispatchTest, QueryStreamsResultsThenEndWithTheRequestId) {
  LogCapture logs;
  const auto id = requestId(0xC3);
  // Both requests travel on one connection, so the reply frames form one list. The count yields
  // frames 0 and 1, the two strings yield frames 2 and 3, and frame 4 ends the second request.
  // Different ids show which request each frame answers.
  auto exchange = serveFrames({queryFrame("g.inject(3,4).count()", {}, id),
                               queryFrame("g.inject('a','b')", {}, requestId(0x01))});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,5,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryLong(2));
  EXPECT_EQ(exchange.frames[2].payload, binaryString("a"));
  EXPECT_EQ(exchange.frames[3].payload, binaryString("b"));
  EXPECT_EQ(exchange.frames[0].id, id);
  EXPECT_EQ(exchange.frames[1].id, id);
  EXPECT_EQ(exchange.frames[4].id, requestId(0x01));
  // The frame names no database, yet the log line must show the one the server fell back to.
  EXPECT_TRUE(logs.contains("[info] (dispatch): TESK request [db=local]: g.inject(3,4).count()"));
}

TEST_F(TeskDispatchTest, AQueryIsParsedOnceForTheGateAndTheRun) {
  // The counter may already stand above zero from earlier tests, so only the difference across
  // this one query is compared.
  const std::uint64_t before = gremlin::scriptsParsed();
  auto exchange = serveFrames({queryFrame("g.inject(1,2).sum()")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,6");
  // A sum of two ints comes back as an int, 1 + 2 = 3, whereas count() is answered as a long.
  EXPECT_EQ(exchange.frames[0].payload, binaryInt(3));
  EXPECT_EQ(gremlin::scriptsParsed() - before, 1u);
}

TEST_F(TeskDispatchTest, EngineErrorIsAnErrorFrameThenEndAndTheConnectionStays) {
  LogCapture logs;
  // The first script names a step that does not exist and the second stops before its closing
  // parenthesis. Each costs an error frame plus an end frame, so the third query's result is frame
  // 4.
  auto exchange = serveFrames({queryFrame("g.inject(1).foo()"), queryFrame("g.inject(1"),
                               queryFrame("g.inject(9).count()")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  ASSERT_EQ(replyTypes(exchange.frames), "9,6,9,6,5,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("UnrecognizedGremlinStep"));
  EXPECT_EQ(exchange.frames[4].payload, binaryLong(1));
  EXPECT_TRUE(
      logs.contains("[info] (dispatch): Gremlin execution error: error.UnrecognizedGremlinStep"));
}

TEST_F(TeskDispatchTest, FrameNameSelectsTheDatabaseForThatFrameOnly) {
  LogCapture logs;
  auto exchange =
      serveFrames({queryFrame("g.inject(1).count()", "other"), queryFrame("g.inject(1).count()")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6");
  const auto lines = logs.lines();
  std::vector<std::string> requests;
  for (const auto& line : lines) {
    // Other lines may be logged between the requests, so only the request lines are kept, in the
    // order they were served.
    if (line.find("TESK request") != std::string::npos) requests.push_back(line);
  }
  // This has to be an ASSERT: the two lines below index the vector and would read past its end if
  // a line were absent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(requests[0].find("[db=other]"), std::string::npos);
  EXPECT_NE(requests[1].find("[db=local]"), std::string::npos);
}

TEST_F(TeskDispatchTest, NamesThatAreNotPlainFolderNamesAreRefused) {
  // The name with an embedded NUL needs its explicit length of 3. Without it the string would end
  // at the NUL and become plain "a", which is a valid name.
  for (const std::string& name :
       std::vector<std::string>{".", "..", "a/b", "a\\b", std::string("a\0b", 3), "../local"}) {
    // The name is checked before the type is acted on: the payload is no login message, yet type
    // 10 must still answer BadPathName, and a shutdown frame with such a name must not stop
    // anything. The hello sent behind each one proves that the connection still serves.
    for (std::uint8_t type : {std::uint8_t{0}, std::uint8_t{10}, kShutdown}) {
      auto exchange = serveFrames({teskFrame(type, "g.inject(1)", name), teskFrame(kMcpHello, "")});
      EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed) << name;
      ASSERT_EQ(replyTypes(exchange.frames), "9,6,5,6") << name;
      EXPECT_EQ(exchange.frames[0].payload, binaryString("BadPathName"));
    }
  }
  EXPECT_TRUE(running);
  // Nothing was created outside the data folder, nor a folder named by the frame.
  EXPECT_FALSE(std::filesystem::exists(dir / "local"));
  // A folder "a" is what "a/b" would leave behind, and also what the NUL name would become if a
  // path call cut it short.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "a"));
}

TEST_F(TeskDispatchTest, UnknownAndServerToClientTypesCloseTheConnection) {
  // Each type is paired with the text the log must show: lower-case hex without padding, so 13 is
  // 0xd. Types 5, 6, 7 and 9 are ones the server itself sends.
  const std::pair<std::uint8_t, const char*> cases[] = {{1, "0x1"}, {2, "0x2"},  {3, "0x3"},
                                                        {5, "0x5"}, {6, "0x6"},  {7, "0x7"},
                                                        {9, "0x9"}, {13, "0xd"}, {255, "0xff"}};
  for (const auto& [type, hex] : cases) {
    // A fresh capture for each type keeps a line logged for an earlier one from satisfying the
    // check.
    LogCapture logs;
    const auto id = requestId(type);
    auto exchange = serveFrames({teskFrame(type, "x", {}, id), queryFrame("g.inject(1)")});
    EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kClosedByServer) << int(type);
    // An error that closes the connection is a lone 9 with no end frame after it, unlike the "9,6"
    // of errors the connection survives. The query sent behind it gets no answer.
    ASSERT_EQ(replyTypes(exchange.frames), "9") << int(type);
    EXPECT_EQ(exchange.frames[0].payload, binaryString("UnknownMessageType"));
    EXPECT_EQ(exchange.frames[0].id, id);
    EXPECT_TRUE(logs.contains(
        std::string("[info] (dispatch): Unexpected inbound TESK message type: ") + hex))
        << int(type);
  }
}

TEST_F(TeskDispatchTest, ShutdownStopsTheServerWithoutAReply) {
  LogCapture logs;
  int wakeups = 0;
  // The callback must run exactly once for one shutdown frame; the counter would expose a second
  // call.
  context.onShutdown = [&] { ++wakeups; };
  auto exchange = serveFrames({teskFrame(kShutdown, ""), teskFrame(kMcpHello, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kShutdown);
  // Nothing at all is written, so the hello queued behind the shutdown is not answered either.
  EXPECT_TRUE(exchange.raw.empty());
  EXPECT_FALSE(running);
  EXPECT_EQ(wakeups, 1);
  EXPECT_TRUE(logs.contains("[info] (dispatch): Remote shutdown requested via TESK"));
  EXPECT_TRUE(logs.contains("[info] (winserve): remote shutdown requested"));
}

TEST_F(TeskDispatchTest, AdminCommandsAreAnsweredAndNeverLogged) {
  LogCapture logs;
  const std::string command =
      R"({"add_user":{"db_name":"local","username":"eve","password":"hunter2","capabilities":1}})";
  const auto id = requestId(0x5A);
  auto exchange =
      serveFrames({teskFrame(kAdmin, command, {}, id), queryFrame("g.inject(1).count()")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  // The command has to succeed here, or the check that its password stays out of the log would
  // prove little.
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6");
  EXPECT_EQ(exchange.frames[0].payload,
            binaryString(R"({"status":"ok","message":"User created"})"));
  EXPECT_EQ(exchange.frames[0].id, id);
  EXPECT_EQ(exchange.frames[1].id, id);
  EXPECT_TRUE(logs.contains("[info] (dispatch): Admin command requested via TESK"));
  EXPECT_FALSE(logs.contains("hunter2"));
}

// Without an account to log in with, turning logins on would lock every new
// connection out until a restart: it is refused by name and nothing changes.
TEST_F(TeskDispatchTest, FlushPrivilegesWithoutAnAccountIsRefused) {
  LogCapture logs;
  auto exchange = serveFrames({teskFrame(kFlushPrivileges, ""), queryFrame("g.inject(1).count()")});
  // The refusal is an error the connection survives, and the query behind it runs without a login,
  // so the flag was not switched on for this session.
  ASSERT_EQ(replyTypes(exchange.frames), "9,6,5,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("NoUserAccounts"));
  EXPECT_FALSE(authRequired);
  EXPECT_TRUE(logs.contains("FLUSH PRIVILEGES refused: 'local' has no user account"));
  // An account of another database is no account of the server's own.
  addUser("other", "olga", "olga-pw", storage::kCapabilityAdmin);
  exchange = serveFrames({teskFrame(kFlushPrivileges, ""), queryFrame("g.inject(1).count()")});
  ASSERT_EQ(replyTypes(exchange.frames), "9,6,5,6");
  EXPECT_FALSE(authRequired);
}

TEST_F(TeskDispatchTest, FlushPrivilegesChangesOnlyLaterConnections) {
  // The account must exist before the flush, which is refused otherwise, as the test above shows.
  addUser("local", "admin", "root-pw", storage::kCapabilityAdmin);
  LogCapture logs;
  auto exchange = serveFrames({teskFrame(kFlushPrivileges, ""), queryFrame("g.inject(1).count()")});
  // Success is a bare end frame with no result. The query behind it on the same connection still
  // runs, although authRequired is already true by then.
  ASSERT_EQ(replyTypes(exchange.frames), "6,5,6");
  EXPECT_TRUE(authRequired);
  EXPECT_TRUE(
      logs.contains("[info] (dispatch): FLUSH PRIVILEGES: auth enabled for all new connections"));

  // Each serveFrames call is a new connection, so this one falls under the new rule and its query
  // is refused without a login.
  exchange = serveFrames({queryFrame("g.inject(1).count()")});
  ASSERT_EQ(replyTypes(exchange.frames), "9,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("Unauthorized"));
  EXPECT_TRUE(logs.contains("[warn] (dispatch): Unauthorized request attempt on TESK stream"));
}

// A standby's databases come from its leader only: a query naming one the leader has
// not sent creates nothing there, whatever the session may do.
TEST_F(TeskDispatchTest, AStandbyCreatesNoDatabaseForAQuery) {
  // The server's own database is opened before the switch to standby, so that the second query
  // below has something to read.
  ASSERT_TRUE(registry->initDatabase("local"));
  registry->setStandby(true);
  auto exchange = serveFrames({queryFrame("g.V().count()", "ghost"), queryFrame("g.V().count()")});
  ASSERT_EQ(replyTypes(exchange.frames), "9,6,5,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("DatabaseNotFound"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "ghost"));
  registry->setStandby(false);
  // The same query succeeds once standby is off, and creates the database on demand. The refusal
  // above therefore came from the standby role and not from the name.
  exchange = serveFrames({queryFrame("g.V().count()", "ghost")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,6");
}

// A connection keeps the database its last query ran on, so the next query on it
// does not ask the registry; a database deleted meanwhile is never served from what
// the connection kept.
TEST_F(TeskDispatchTest, AConnectionKeepsItsDatabaseUntilItCloses) {
  // This test calls dispatchMessage directly instead of serving a stream, because it needs to look
  // inside the session between messages.
  TeskSession session(context);
  auto query = [&](std::string_view script, std::string_view database = {}) {
    // Every call gets its own reply buffer, so the frames returned belong to that one message.
    ReplyBuffer replies;
    EXPECT_EQ(dispatchMessage(session, context, queryFrame(script, database), replies),
              DispatchAction::kKeep);
    return readFrames(replies.bytes);
  };
  ASSERT_EQ(replyTypes(query("g.addV('a').addV('a').count()")), "5,6");
  ASSERT_TRUE(session.database.service);
  EXPECT_EQ(session.database.name, "local");
  // The raw pointer is kept only to compare identity and is never dereferenced; ownership stays
  // with the session.
  const storage::Service* kept = session.database.service.get();
  auto counted = query("g.V().count()");
  ASSERT_EQ(replyTypes(counted), "5,6");
  EXPECT_EQ(counted[0].payload, binaryLong(2));
  EXPECT_EQ(session.database.service.get(), kept);

  // The session has room for one database, so a query naming another replaces the one it kept.
  ASSERT_EQ(replyTypes(query("g.V().count()", "other")), "5,6");
  EXPECT_EQ(session.database.name, "other");
  ASSERT_EQ(replyTypes(query("g.addV('b').count()", "other")), "5,6");
  // The delete happens while the session still holds the database. The next query must count 0 and
  // not the vertex just added, which shows that it ran on a newly created database.
  ASSERT_TRUE(registry->deleteDatabase("other"));
  counted = query("g.V().count()", "other");
  ASSERT_EQ(replyTypes(counted), "5,6");
  EXPECT_EQ(counted[0].payload, binaryLong(0));
  // What the session holds now must be the reopened database, not the closed one it had before.
  EXPECT_FALSE(session.database.service->closed());

  // Where open databases are capped, a connection keeps none: one it kept could not be
  // closed to make room for another.
  registry->maxOpenDatabases = 8;
  // A new session is needed, since the first one already holds a database. Only two databases have
  // been used here, well under the cap of 8, so having a cap is enough to stop the keeping; it
  // need not be reached.
  TeskSession capped(context);
  ReplyBuffer replies;
  ASSERT_EQ(dispatchMessage(capped, context, queryFrame("g.V().count()"), replies),
            DispatchAction::kKeep);
  EXPECT_EQ(replyTypes(readFrames(replies.bytes)), "5,6");
  EXPECT_FALSE(capped.database.service);
}

TEST_F(TeskDispatchTest, WithoutAuthenticationEveryRequestTypeRuns) {
  // The shutdown goes last because it ends the connection, and it adds no frames to the reply.
  auto exchange = serveFrames(
      {queryFrame("g.inject(1).count()"), teskFrame(kAdmin, "{}"), teskFrame(kShutdown, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kShutdown);
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6");
  // A command that cannot be understood is still answered with a result frame whose JSON reports
  // the error, and not with an error frame of type 9.
  EXPECT_EQ(exchange.frames[2].payload,
            binaryString(R"({"status":"error","message":"Invalid admin command JSON"})"));
}

class TeskPagingTest : public TeskDispatchTest {
 protected:
  void SetUp() override {
    // The base set-up runs first, since the vertices and the tuning go into what the base fixture
    // provides. Five vertices at two a page make pages of 2, 2 and 1, so the last page is short
    // and ends with a 6 instead of a 7.
    TeskDispatchTest::SetUp();
    addVertices("local", 5);
    tuning.values["KORVANEDB_PAGE_SIZE"] = "2";
  }

  static std::uint64_t vertexIdOf(const ReplyFrame& frame) {
    // BinaryValue vertex: kind 8, then the id as a long (kind 3, 8 big-endian bytes).
    EXPECT_EQ(frame.payload.substr(0, 2), "\x08\x03");
    // A failed EXPECT does not stop the test, so the length is checked again before eight bytes
    // are read from offset 2. A payload under 10 bytes gives 0.
    return frame.payload.size() >= 10 ? loadBe64(frame.payload.data() + 2) : 0;
  }
};

TEST_F(TeskPagingTest, PausedQueryResumesWhenSentAgainAndLosesNothing) {
  LogCapture logs;
  auto exchange = serveFrames(
      {queryFrame("g.V()"), queryFrame("g.V()"), queryFrame("g.V()"), queryFrame("g.V()")});
  // Three pages (2, 2, 1), then the next identical query starts afresh.
  ASSERT_EQ(replyTypes(exchange.frames), "5,5,7,5,5,7,5,6,5,5,7");
  // The pause frame's payload is the bookmark, and its length must match the one in the log line
  // checked below.
  EXPECT_EQ(exchange.frames[2].payload.size(), 10u);
  std::multiset<std::uint64_t> seen;
  // These are the result frames of the three pages; frames 2 and 5 are pauses and frame 7 is the
  // end. Five distinct ids out of five vertices mean that none was lost or sent twice.
  for (std::size_t i : {0u, 1u, 3u, 4u, 6u}) seen.insert(vertexIdOf(exchange.frames[i]));
  EXPECT_EQ(seen.size(), 5u);
  EXPECT_EQ(std::set<std::uint64_t>(seen.begin(), seen.end()).size(), 5u);
  EXPECT_EQ(vertexIdOf(exchange.frames[8]), vertexIdOf(exchange.frames[0]));
  EXPECT_TRUE(logs.contains("[info] (dispatch): TESK page pause — bookmark (10 bytes) available"));
}

TEST_F(TeskPagingTest, AnotherQueryDropsThePage) {
  auto exchange =
      serveFrames({queryFrame("g.V()"), queryFrame("g.inject(1).count()"), queryFrame("g.V()")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,5,7,5,6,5,5,7");
  // Had the page survived the other query, frame 5 would hold the third vertex instead of the
  // first.
  EXPECT_EQ(vertexIdOf(exchange.frames[5]), vertexIdOf(exchange.frames[0]));

  // The same script against another database is another query.
  addVertices("other", 3);
  exchange = serveFrames({queryFrame("g.V()"), queryFrame("g.V()", "other")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,5,7,5,5,7");
}

TEST_F(TeskPagingTest, McpHelloTurnsPagingOff) {
  LogCapture logs;
  auto exchange = serveFrames({queryFrame("g.V()"), teskFrame(kMcpHello, ""), queryFrame("g.V()")});
  // Frames 3 and 4 answer the hello. The repeated query then sends all five vertices and an end,
  // not the three left after the first page, so the paused page is not resumed.
  ASSERT_EQ(replyTypes(exchange.frames), "5,5,7,5,6,5,5,5,5,5,6");
  EXPECT_TRUE(exchange.frames[3].payload.empty());
  EXPECT_TRUE(
      logs.contains("[info] (dispatch): MCP hello received — connection granted MCP write origin"));
}

}  // namespace
}  // namespace korvane::server::tesk
