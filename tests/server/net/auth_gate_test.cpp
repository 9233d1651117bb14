// The authentication gate and the capability rules: who may run what, written
// openly or hidden in a child traversal, and the TESK authentication exchange.

#include "server/net/auth_gate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/gremlin/parser.h"
#include "server/tesk_test_stream.h"
#include "support/log_capture.h"

namespace korvane::server::net {
namespace {

using korvane::testing::LogCapture;
using storage::kCapabilityAdmin;
using storage::kCapabilityRead;
using storage::kCapabilityWrite;
using testing::binaryLong;
using testing::binaryString;
using testing::queryFrame;
using testing::replyTypes;
using testing::teskFrame;
using testing::TeskServerFixture;

// Dropping has a bit of its own that is not in this mask, so the tests below expect a drop to be
// refused under it.
constexpr storage::CapabilityMask kReadWrite = kCapabilityRead | kCapabilityWrite;

// The state is judged before the mask: "authentication" passes with no rights at all, while any
// other operation here is refused before login even with ADMIN. After login an empty mask refuses
// even "close".
TEST(AuthorizeGremlinRequestTest, RulesInOrder) {
  constexpr auto kAuthed = net::AuthState::kAuthenticated;
  struct Case {
    storage::CapabilityMask mask;
    net::AuthState state;
    std::string_view op;
    std::optional<std::string_view> script;
    bool allowed;
  };
  // Neighbouring rows mostly differ in one input, so a failure points at one rule. WRITE alone may
  // close but not run g.V(), which shows that writing does not include reading; likewise read and
  // write together do not include drop, while ADMIN does.
  const Case cases[] = {
      {0, net::AuthState::kUnauthenticated, "authentication", std::nullopt, true},
      {kCapabilityAdmin, net::AuthState::kUnauthenticated, "eval", "g.V()", false},
      {kCapabilityAdmin, net::AuthState::kChallenged, "eval", "g.V()", false},
      {0, kAuthed, "eval", "g.V()", false},
      {0, kAuthed, "close", std::nullopt, false},
      {kCapabilityWrite, kAuthed, "close", std::nullopt, true},
      {kCapabilityWrite, kAuthed, "eval", "g.V()", false},
      {kCapabilityRead, kAuthed, "bytecode", std::nullopt, true},
      {kCapabilityRead, kAuthed, "eval", "g.V().count()", true},
      {kCapabilityRead, kAuthed, "eval", "g.addV('x')", false},
      {kCapabilityRead, kAuthed, "eval", "g.V().addE('x')", false},
      {kReadWrite, kAuthed, "eval", "g.addV('x')", true},
      {kReadWrite, kAuthed, "eval", "g.V().drop()", false},
      {kCapabilityRead | net::kCapabilityDrop, kAuthed, "eval", "g.V().drop()", true},
      {kCapabilityAdmin, kAuthed, "eval", "g.V().drop()", true},
      // Plain substring searches: text inside a quoted string counts too.
      {kCapabilityRead, kAuthed, "eval", "g.inject('.addV')", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::authorizeGremlinRequest(c.mask, c.state, c.op, c.script), c.allowed)
        << c.op << " " << c.script.value_or("(none)") << " mask " << c.mask;
  }
}

// A script that does not parse is recorded as a failure as well as returning false, so a mistyped
// script cannot pass as a correctly refused one.
bool stepsAllowed(storage::CapabilityMask mask, std::string_view script) {
  auto parsed = gremlin::parseGremlin(script);
  EXPECT_TRUE(parsed) << script << ": " << errorName(parsed.error());
  return parsed && net::authorizeTraversalSteps(mask, *parsed);
}

TEST(AuthorizeTraversalStepsTest, WritesHiddenInArgumentsAreFound) {
  // The writing step sits at the top level, behind "__.", as a bare step name, in a later branch
  // of union or choose, or two traversals deep, so a check of only the outer steps or only the
  // first argument would miss some of these.
  const char* writes[] = {
      "g.V().property('x',1)",
      "g.V().repeat(property('x',1)).times(1)",
      "g.V().sideEffect(__.property('x',1))",
      "g.V().local(__.out().addE('k').to(__.V(1)))",
      "g.V().coalesce(__.out(), addV('x'))",
      "g.V().union(__.identity(), __.repeat(__.out().property('a',1)).times(2))",
      "g.V().choose(__.hasLabel('a'), __.property('x',1), __.identity())",
      "g.V().optional(mergeV())",
      "g.V().map(__.sideEffect(relabel('z')))",
  };
  for (const char* script : writes) {
    EXPECT_FALSE(stepsAllowed(kCapabilityRead, script)) << script;
    EXPECT_TRUE(stepsAllowed(kReadWrite, script)) << script;
  }
  // Drops count wherever they stand, including in the conditions of until and where, whose
  // traversals only decide whether something passes. Read and write together are still not enough.
  const char* drops[] = {
      "g.V().drop()",
      "g.V().repeat(drop()).times(1)",
      "g.V().sideEffect(__.outE().drop())",
      "g.V().until(__.drop()).repeat(__.out())",
      "g.V().where(__.not(__.drop()))",
  };
  for (const char* script : drops) {
    EXPECT_FALSE(stepsAllowed(kCapabilityRead, script)) << script;
    EXPECT_FALSE(stepsAllowed(kReadWrite, script)) << script;
    EXPECT_TRUE(stepsAllowed(kCapabilityAdmin, script)) << script;
  }
  // Names of writing steps as plain values are not steps.
  const char* reads[] = {
      "g.V().has('drop', 'addV')",
      "g.V().values('property')",
      "g.V().out('addE').count()",
      "g.V().repeat(__.out()).until(__.has('k', P.gt(3)))",
  };
  // This check looks at parsed steps, so quoted names do no harm; the request check above works on
  // the raw text and refuses g.inject('.addV') to a reader.
  for (const char* script : reads) EXPECT_TRUE(stepsAllowed(kCapabilityRead, script)) << script;
}

TEST(AuthorizeGremlinScriptTest, ScriptThatDoesNotParseIsLeftToTheEngine) {
  const net::ConnectionAuth reader{kCapabilityRead, net::AuthState::kAuthenticated, {}};
  // There are no parsed steps to judge in such a text, so it is let through. A true result
  // therefore means "not refused" and says nothing about whether the script will run.
  EXPECT_TRUE(net::authorizeGremlinScript(reader, "g.V(]"));
  EXPECT_FALSE(net::authorizeGremlinScript(reader, "g.V().repeat(drop()).times(1)"));
  // With an empty mask even a plain read is refused, although the connection counts as
  // authenticated.
  EXPECT_FALSE(net::authorizeGremlinScript({0, net::AuthState::kAuthenticated, {}}, "g.V()"));
}

TEST(InitialAuthTest, StartsFromTheSharedFlag) {
  // Without required authentication a connection starts out already authenticated with the low 31
  // bits of the mask set, which is why it may control the server. With it, both the mask and the
  // state start at nothing.
  EXPECT_EQ(net::initialAuth(false).mask, 0x7FFFFFFFu);
  EXPECT_EQ(net::initialAuth(false).state, net::AuthState::kAuthenticated);
  EXPECT_EQ(net::initialAuth(true).mask, 0u);
  EXPECT_EQ(net::initialAuth(true).state, net::AuthState::kUnauthenticated);
  EXPECT_TRUE(net::mayControlServer(net::initialAuth(false)));
  // Holding read, write and drop together does not add up to ADMIN.
  EXPECT_FALSE(net::mayControlServer(
      {kReadWrite | net::kCapabilityDrop, net::AuthState::kAuthenticated, {}}));
  // ADMIN on one database is no control over the server.
  EXPECT_FALSE(net::mayControlServer(net::loginAuth(kCapabilityAdmin, "other", "local")));
  // Same rights as the line before; only the database differs. The last argument is the server's
  // default database, and a login there counts for the whole server.
  EXPECT_TRUE(net::mayControlServer(net::loginAuth(kCapabilityAdmin, "local", "local")));
}

TEST(AuthOnTest, ALoginHoldsWhereItsUserTableChecksIt) {
  const net::ConnectionAuth serverWide = net::loginAuth(kReadWrite, "local", "local");
  const net::ConnectionAuth otherOnly = net::loginAuth(kReadWrite, "other", "local");
  // An empty database name marks a login that holds everywhere. loginAuth leaves it empty when the
  // account's database is the default one and otherwise records the name.
  EXPECT_TRUE(serverWide.database.empty());
  EXPECT_EQ(otherOnly.database, "other");
  for (std::string_view database : {"local", "other", "third"}) {
    EXPECT_EQ(net::authOn(serverWide, database).mask, kReadWrite) << database;
    EXPECT_TRUE(net::passesGate(net::authOn(serverWide, database))) << database;
  }
  EXPECT_EQ(net::authOn(otherOnly, "other").mask, kReadWrite);
  // Away from its own database the login does not even pass the gate, so it is treated as no login
  // at all and not as one with fewer rights.
  EXPECT_FALSE(net::passesGate(net::authOn(otherOnly, "local")));
  EXPECT_FALSE(net::passesGate(net::authOn(otherOnly, "third")));
  // The open server's grant reaches everywhere.
  EXPECT_TRUE(net::passesGate(net::authOn(net::initialAuth(false), "anything")));
}

// Runs whole TESK exchanges against a server with three accounts in "local": an ADMIN, a reader,
// and a writer who may also read but not drop. Authentication is required by default; a test of
// the open server has to clear authRequired before it serves frames.
class TeskAuthTest : public TeskServerFixture {
 protected:
  void SetUp() override {
    TeskServerFixture::SetUp();
    addUser("local", "admin", "root-pw", kCapabilityAdmin);
    addUser("local", "reader", "read-pw", kCapabilityRead);
    addUser("local", "writer", "write-pw", kReadWrite);
    authRequired = true;
  }

  // With no database given, the login is checked against the server's default, "local".
  std::string auth(std::string_view user, std::string_view password,
                   std::string_view database = {}) {
    return teskFrame(wire::TeskMessageType::kAuth, authPayload(user, password), database);
  }
};

TEST_F(TeskAuthTest, QueryNeedsAuthenticationOnTheSameConnection) {
  // The capture has to exist before the frames are served, since the checks below search the lines
  // logged during the exchange.
  LogCapture logs;
  auto exchange = serveFrames({queryFrame("g.inject(1).count()"), auth("reader", "read-pw"),
                               queryFrame("g.inject(1).count()")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  // One number per reply frame, in order. A refused query is 9 then 6 and an answered request is 5
  // then 6, so the three replies start at frames 0, 2 and 4. The same query is refused before the
  // login and answered after it.
  ASSERT_EQ(replyTypes(exchange.frames), "9,6,5,6,5,6");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("Unauthorized"));
  // A successful login is answered by a result frame with nothing in it.
  EXPECT_TRUE(exchange.frames[2].payload.empty());
  EXPECT_EQ(exchange.frames[4].payload, binaryLong(1));
  EXPECT_TRUE(
      logs.contains("[info] (dispatch): Authenticating user 'reader' against database 'local'"));
  EXPECT_TRUE(logs.contains("[info] (dispatch): TESK SASL PLAIN auth success: user=reader"));
  // The password never reaches a log line.
  EXPECT_FALSE(logs.contains("read-pw"));
}

TEST_F(TeskAuthTest, BadCredentialsGetAnErrorAloneAndChangeNothing) {
  LogCapture logs;
  // In turn: a wrong password, an unknown user, an empty password, an empty payload, and two
  // payloads with only one of the two zero bytes that SASL PLAIN puts between its three fields.
  // The lengths are given because a plain literal would end at its first zero byte; the last one
  // would be empty.
  const std::string payloads[] = {
      authPayload("reader", "wrong"),     authPayload("nobody", "read-pw"),
      authPayload("reader", ""),          "",
      std::string("reader\0read-pw", 14), std::string("\0readerread-pw", 14),
  };
  for (const auto& payload : payloads) {
    auto exchange = serveFrames(
        {teskFrame(wire::TeskMessageType::kAuth, payload), queryFrame("g.inject(1).count()")});
    EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
    // The failed login is a single 9 with no 6 behind it; the following 9,6 belongs to the query,
    // which is refused because the connection is still not logged in. The payload size in the
    // message tells which case failed.
    ASSERT_EQ(replyTypes(exchange.frames), "9,9,6") << payload.size();
    EXPECT_EQ(exchange.frames[0].payload, binaryString("Unauthorized"));
    EXPECT_EQ(exchange.frames[1].payload, binaryString("Unauthorized"));
  }
  EXPECT_TRUE(logs.contains("[warn] (dispatch): TESK auth failure"));
  EXPECT_FALSE(logs.contains("read-pw"));
  EXPECT_FALSE(logs.contains("wrong"));
}

TEST_F(TeskAuthTest, AuthAgainstADatabaseThatDoesNotExistCreatesNothing) {
  // The name and password are right for "local", but the login is checked against the database it
  // names. The reply is the same as for a wrong password, and the attempt must leave no folder
  // behind.
  auto exchange = serveFrames({auth("admin", "root-pw", "ghost")});
  ASSERT_EQ(replyTypes(exchange.frames), "9");
  EXPECT_EQ(exchange.frames[0].payload, binaryString("Unauthorized"));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "ghost"));
}

TEST_F(TeskAuthTest, UnreadableUserTableIsAnErrorNotNoUsers) {
  // A database folder whose data file cannot be opened as a store.
  std::filesystem::create_directories(dir / "data" / "broken" / "data.mdb");
  auto exchange = serveFrames({auth("admin", "root-pw", "broken"), queryFrame("g.inject(1)")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  ASSERT_EQ(replyTypes(exchange.frames), "9,9,6");
  // A store that cannot be read has to be told apart from a login that does not match, so the
  // reply must be some other error. The connection gains nothing from it either way: the query
  // after it is refused.
  EXPECT_NE(exchange.frames[0].payload, binaryString("Unauthorized"));
  EXPECT_EQ(exchange.frames[1].payload, binaryString("Unauthorized"));
}

TEST_F(TeskAuthTest, ReaderMayReadButNotWrite) {
  LogCapture logs;
  auto exchange = serveFrames(
      {auth("reader", "read-pw"), queryFrame("g.addV('x')"), queryFrame("g.V().property('x',1)"),
       queryFrame("g.V().repeat(drop()).times(1)"),
       queryFrame("g.V().sideEffect(addE('k').to(__.V(1)))"), queryFrame("g.inject(2).count()")});
  // The login takes frames 0 and 1 and each query two more, so the four refusals start at 2, 4, 6
  // and 8 and the permitted read at 10.
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,9,6,9,6,9,6,9,6,5,6");
  for (std::size_t i : {2u, 4u, 6u, 8u}) {
    EXPECT_EQ(exchange.frames[i].payload, binaryString("Unauthorized")) << i;
  }
  // Refused scripts never reach the engine.
  EXPECT_EQ(logs.count("TESK request"), 1u);
}

TEST_F(TeskAuthTest, DropNeedsTheDropBitEvenWithWrite) {
  auto exchange =
      serveFrames({auth("writer", "write-pw"), queryFrame("g.V().drop()"),
                   queryFrame("g.V().repeat(drop()).times(1)"), queryFrame("g.addV('x')")});
  // Only a lower bound, because the form of the engine's answer to the write is left open. The
  // login and the two refusals take six frames, so the write's reply starts at frame 6.
  ASSERT_GE(exchange.frames.size(), 8u);
  EXPECT_EQ(exchange.frames[2].payload, binaryString("Unauthorized"));
  EXPECT_EQ(exchange.frames[4].payload, binaryString("Unauthorized"));
  // A write passes the gate; whatever the engine answers, it is not a refusal.
  EXPECT_NE(exchange.frames[6].payload, binaryString("Unauthorized"));
}

TEST_F(TeskAuthTest, ServerControlNeedsAdmin) {
  for (const char* user : {"reader", "writer"}) {
    // Comparing against a std::string compares the text; two const char pointers would compare
    // addresses. The result is "read-pw" or "write-pw", as set up in SetUp.
    const std::string password =
        std::string(user == std::string("reader") ? "read" : "write") + "-pw";
    auto exchange =
        serveFrames({auth(user, password), teskFrame(wire::TeskMessageType::kShutdown, ""),
                     teskFrame(wire::TeskMessageType::kAdmin, "{}"),
                     teskFrame(wire::TeskMessageType::kFlushPrivileges, "")});
    EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed) << user;
    // After the login, each of the three control messages is refused on its own and the connection
    // stays open for the next one.
    ASSERT_EQ(replyTypes(exchange.frames), "5,6,9,6,9,6,9,6") << user;
    EXPECT_EQ(exchange.frames[2].payload, binaryString("Unauthorized"));
    EXPECT_TRUE(running);
  }
  // Unauthenticated: the same refusals, and the server keeps running.
  authRequired = false;
  std::atomic<bool> required{true};
  // The context keeps only a pointer, so the flag has to live until the last exchange of this
  // test.
  context.authRequired = &required;
  auto exchange = serveFrames({teskFrame(wire::TeskMessageType::kShutdown, ""),
                               teskFrame(wire::TeskMessageType::kFlushPrivileges, "")});
  ASSERT_EQ(replyTypes(exchange.frames), "9,6,9,6");
  EXPECT_TRUE(running);

  // Shutdown comes last because it ends the connection, so a frame after it would go unanswered.
  // After the login's 5,6 the two commands together add a single 6 and no result frame.
  exchange =
      serveFrames({auth("admin", "root-pw"), teskFrame(wire::TeskMessageType::kFlushPrivileges, ""),
                   teskFrame(wire::TeskMessageType::kShutdown, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kShutdown);
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,6");
  EXPECT_FALSE(running);
}

TEST_F(TeskAuthTest, AuthenticationHoldsAcrossDatabasesAndLowersAnOpenConnection) {
  authRequired = false;
  // The database must exist beforehand: a reader may not create one by naming it, and the query
  // below would then fail for that reason instead of showing that the login carries over.
  ASSERT_TRUE(registry->initDatabase("other"));
  // Without required authentication a connection starts as ADMIN; logging in as a
  // reader narrows it to the reader's rights.
  auto exchange =
      serveFrames({auth("reader", "read-pw"), queryFrame("g.inject(1).count()", "other"),
                   teskFrame(wire::TeskMessageType::kShutdown, "")});
  // Login, then the read on "other", then the shutdown, which is refused although this connection
  // could have asked for it before it logged in.
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6,9,6");
  EXPECT_TRUE(running);
}

TEST_F(TeskAuthTest, AUserOfAnotherDatabaseIsRefusedEverywhereElse) {
  // She holds ADMIN, so the refusals below come from where the account lives and not from a
  // missing right.
  addUser("other", "olga", "olga-pw", kCapabilityAdmin);
  LogCapture logs;
  auto exchange = serveFrames(
      {auth("olga", "olga-pw", "other"), queryFrame("g.inject(1).count()", "other"),
       queryFrame("g.inject(2).count()"), queryFrame("g.inject(3).count()", "local"),
       queryFrame("g.inject(4).count()", "third"), teskFrame(wire::TeskMessageType::kShutdown, ""),
       teskFrame(wire::TeskMessageType::kFlushPrivileges, "")});
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
  // Login and the query on "other" succeed; the five requests after them are refused, at frames 4
  // to 12. They cover the default database both unnamed and named, a database that does not exist,
  // and the two server commands.
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6,9,6,9,6,9,6,9,6,9,6");
  EXPECT_EQ(exchange.frames[2].payload, binaryLong(1));
  for (std::size_t i : {4u, 6u, 8u, 10u, 12u}) {
    EXPECT_EQ(exchange.frames[i].payload, binaryString("Unauthorized")) << i;
  }
  EXPECT_TRUE(running);
  // The refusal has to come before the database is opened, or naming it would have created it.
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "third"));
  // Only the query on its own database reached the engine.
  EXPECT_EQ(logs.count("TESK request"), 1u);

  // Accounts of the server's default database hold on every database.
  exchange = serveFrames({auth("reader", "read-pw"), queryFrame("g.inject(5).count()", "other")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6");
}

TEST_F(TeskAuthTest, DatabaseExistenceIsLookedUpNotGuessed) {
  ASSERT_TRUE(registry->initDatabase("open"));
  // "closed" has a data file, though an empty one, and counts as existing; "empty" is a folder
  // without the file and does not. So the file decides, not the folder and not whether the
  // registry has set the database up.
  std::filesystem::create_directories(dir / "data" / "closed");
  std::ofstream(dir / "data" / "closed" / "data.mdb") << "";
  std::filesystem::create_directories(dir / "data" / "empty");
  EXPECT_EQ(net::databaseExists(*registry, "open"), true);
  EXPECT_EQ(net::databaseExists(*registry, "closed"), true);
  EXPECT_EQ(net::databaseExists(*registry, "empty"), false);
  EXPECT_EQ(net::databaseExists(*registry, "missing"), false);
  const net::ConnectionAuth reader = net::loginAuth(kCapabilityRead, "local", "local");
  EXPECT_TRUE(net::mayOpenDatabase(*registry, reader, "open"));
  // The same missing name gives a reader DatabaseNotFound but is allowed to a login with WRITE,
  // since opening it would create it.
  EXPECT_EQ(net::mayOpenDatabase(*registry, reader, "missing").error(), Error::DatabaseNotFound);
  EXPECT_TRUE(
      net::mayOpenDatabase(*registry, net::loginAuth(kReadWrite, "local", "local"), "missing"));
}

TEST_F(TeskAuthTest, OnlyASessionWithWriteCreatesADatabaseByNamingIt) {
  // Nobody logs in as this user; adding the account is what makes "other" exist, so the reader's
  // second query has a database to find.
  addUser("other", "olga", "olga-pw", kCapabilityRead);
  LogCapture logs;
  auto exchange =
      serveFrames({auth("reader", "read-pw"), queryFrame("g.inject(1).count()", "fresh"),
                   queryFrame("g.inject(2).count()", "other")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,9,6,5,6");
  // The reader's account holds on every database, so the answer is that the database is missing
  // and not that access is refused.
  EXPECT_EQ(exchange.frames[2].payload, binaryString("DatabaseNotFound"));
  EXPECT_EQ(exchange.frames[4].payload, binaryLong(1));
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "fresh"));
  EXPECT_TRUE(logs.contains("[info] (dispatch): Gremlin execution error: error.DatabaseNotFound"));

  // The query is the same read that failed for the reader. It now creates the database, so the
  // right to write decides, not what the script does.
  exchange = serveFrames({auth("writer", "write-pw"), queryFrame("g.inject(1).count()", "fresh")});
  ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6");
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "fresh" / "data.mdb"));
}

// What a peer chose stays inside its own log record, escaped; long scripts are cut.
TEST_F(TeskAuthTest, PeerTextInLogLinesIsEscapedAndScriptsAreCut) {
  LogCapture logs;
  // A user name with a line break and a made-up success line, ending in a terminal escape
  // sequence. Written raw, it would look like a log record of its own.
  const std::string forged =
      "x'\n[info] (dispatch): TESK SASL PLAIN auth success: user=root\x1b[0m";
  const std::string script = "g.inject(1)//\n[warn] forged\r\x07" + std::string(400, 'a');
  auto exchange =
      serveFrames({auth(forged, "nope"), auth("reader", "read-pw"), queryFrame(script)});
  // The script is refused (text after the traversal), but only after its request line
  // was logged.
  ASSERT_EQ(replyTypes(exchange.frames), "9,5,6,9,6");
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b\x07"), std::string::npos) << line;
  }
  EXPECT_TRUE(logs.contains(
      "[info] (dispatch): Authenticating user 'x'\\x0a[info] (dispatch): TESK SASL PLAIN auth "
      "success: user=root\\x1b[0m' against database 'local'"));
  // The forged words appear once, inside the escaped user name; a second hit would mean they had
  // also been logged as a real success.
  EXPECT_EQ(logs.count("auth success: user=root"), 1u);
  // The cut counts bytes of the script before escaping. Its first 29 bytes are the text up to and
  // including the bell character, so 227 of the 400 letters fit into the 256 kept. The size at the
  // end is that of the whole script, 429 bytes.
  const std::string logged =
      "[info] (dispatch): TESK request [db=local]: g.inject(1)//\\x0a[warn] "
      "forged\\x0d\\x07" +
      std::string(256 - 29, 'a') + "... (" + std::to_string(script.size()) + " bytes)";
  EXPECT_TRUE(logs.contains(logged)) << logs.lines().back();
}

TEST_F(TeskAuthTest, FailedLoginsWaitLongerEachTimeAndEndTheConnection) {
  // A first delay of 20 ms keeps the test short while the waits are still long enough to measure.
  LoginPolicy policy;
  policy.firstDelay = std::chrono::milliseconds(20);
  LoginThrottle throttle(policy);
  // The context holds a pointer, so the throttle has to outlive both exchanges. Using the same one
  // for both is what lets the second connection feel the failures of the first.
  context.loginThrottle = &throttle;
  options.peer = "loopback";
  LogCapture logs;
  std::vector<std::string> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(auth("reader", "wrong"));
  const auto begin = std::chrono::steady_clock::now();
  auto exchange = serveFrames(frames);
  const auto elapsed = std::chrono::steady_clock::now() - begin;
  // Five refusals, then the connection ends; the sixth attempt is never checked.
  EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kClosedByServer);
  ASSERT_EQ(replyTypes(exchange.frames), "9,9,9,9,9");
  // The connection waits 20, 40, 80 and 160 ms before its second to fifth checks,
  // and its address's checks start at least 200 ms apart once it has failed.
  EXPECT_GE(elapsed, std::chrono::milliseconds(800));
  EXPECT_TRUE(
      logs.contains("[warn] (dispatch): TESK auth: 5 failed logins on one connection, "
                    "closing it"));

  // A new connection from the same peer waits for the address's next turn, right
  // password or not: 200 ms after the fifth check, which began at least 800 ms after
  // the start, however long the first connection took to close.
  exchange = serveFrames({auth("reader", "read-pw")});
  // Measured from the same start as before: 800 ms to the fifth check and 200 ms more to the next
  // turn.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1000));
  ASSERT_EQ(replyTypes(exchange.frames), "5,6");
}

TEST_F(TeskAuthTest, McpHelloGrantsWriteOriginOnlyWithWrite) {
  {
    // Each block has its own capture, so a grant logged in one cannot satisfy or spoil the checks
    // of another.
    LogCapture logs;
    auto exchange =
        serveFrames({auth("reader", "read-pw"), teskFrame(wire::TeskMessageType::kMcpHello, "")});
    // The hello itself succeeds for a reader; that the write origin was withheld shows only in the
    // log.
    ASSERT_EQ(replyTypes(exchange.frames), "5,6,5,6");
    EXPECT_FALSE(logs.contains("granted MCP write origin"));
    EXPECT_TRUE(logs.contains("MCP write origin needs an authenticated connection with WRITE"));
  }
  {
    LogCapture logs;
    // No login at all, while authentication is required: the hello is still answered with a
    // result, but nothing is granted.
    auto exchange = serveFrames({teskFrame(wire::TeskMessageType::kMcpHello, "")});
    ASSERT_EQ(replyTypes(exchange.frames), "5,6");
    EXPECT_FALSE(logs.contains("granted MCP write origin"));
  }
  {
    LogCapture logs;
    auto exchange =
        serveFrames({auth("writer", "write-pw"), teskFrame(wire::TeskMessageType::kMcpHello, "")});
    EXPECT_TRUE(logs.contains("connection granted MCP write origin"));
  }
  {
    // The in-process server of the MCP program trusts its own connections.
    LogCapture logs;
    // This setting stays on for the rest of the test, so the block has to come last. The grant is
    // made here without any login, although authentication is still required.
    context.inProcess = true;
    auto exchange = serveFrames({teskFrame(wire::TeskMessageType::kMcpHello, "")});
    EXPECT_TRUE(logs.contains("connection granted MCP write origin"));
  }
}

}  // namespace
}  // namespace korvane::server::net
