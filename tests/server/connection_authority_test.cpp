// A login checked by another database than the server's own holds on that database
// only, on every road of the connection: TESK frames, TESK frames carried in
// WebSocket messages, GraphBinary eval and bytecode, and JSON lines. Each road is
// driven with an ADMIN account and a READ|WRITE account of database "other".

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "graphbinary_peer.h"
#include "server/document/document_connection.h"
#include "server/tesk/tesk_dispatch.h"
#include "server/ws/ws_gremlin.h"
#include "tesk_test_stream.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server {
namespace {

using testing::queryFrame;
using testing::ReplyFrame;
using testing::requestId;
using testing::teskFrame;

// Logs accounts of database "other" in over each kind of connection, then sends requests that name
// the server's own database "local", their own "other", and "fresh", which does not exist. The two
// TESK tests wrap their transport in a `send` lambda and hand it to one shared check, so plain
// frames and frames inside WebSocket messages meet the same expectations. The GraphBinary and JSON
// tests spell out their own requests, as their replies have other shapes. Replies alone are not
// relied on: the tests also look at the files on disk, the user list or the vertex count.
constexpr std::uint8_t kShutdown = 4;
constexpr std::uint8_t kAdmin = 8;
constexpr std::uint8_t kAuth = 10;
constexpr std::uint8_t kFlushPrivileges = 11;

// The same strings feed addUser in SetUp and the login in each test, so the stored account and the
// login cannot drift apart.
struct Account {
  std::string user;
  std::string password;
  storage::CapabilityMask mask;
};

// ADMIN is the grant of most interest: if it counted beyond "other", the refusals expected below
// would turn into successes.
const Account kOtherAdmin{"olga", "o-pass", storage::kCapabilityAdmin};
const Account kOtherWriter{"wendy", "w-pass", storage::kCapabilityRead | storage::kCapabilityWrite};

// Takes the first reply of type 9 and drops the first five bytes of its payload. The result is
// empty when there is no such reply, so comparing it with "Unauthorized" also fails for a request
// that was served. The payload must hold at least five bytes, since substr throws past the end.
std::string errorOf(const std::vector<ReplyFrame>& frames) {
  for (const auto& frame : frames) {
    if (frame.type == 9) return frame.payload.substr(5);
  }
  return {};
}

class ConnectionAuthorityTest : public testing::TeskServerFixture {
 protected:
  // The base fixture is set up first because the accounts are added to what it builds. `root` goes
  // into "local" alone; expectConfinedToOther counts on finding that one name there. authRequired
  // is on before any session exists, as the tests create theirs in their bodies.
  void SetUp() override {
    TeskServerFixture::SetUp();
    addUser("local", "root", "r-pass", storage::kCapabilityAdmin);
    for (const Account* account : {&kOtherAdmin, &kOtherWriter}) {
      addUser("other", account->user, account->password, account->mask);
    }
    authRequired = true;
  }

  // Looks for the data file on disk and does not ask the registry, so the check itself cannot open
  // or create the database.
  bool exists(std::string_view database) {
    return std::filesystem::exists(dir / "data" / std::string(database) / "data.mdb");
  }

  // What `root` finds in the server's own database afterwards.
  std::vector<std::string> localUsers() {
    auto service = registry->initDatabase("local");
    EXPECT_TRUE(service);
    auto users = (*service)->backend().listUsers();
    // EXPECT and not ASSERT, which works only in functions returning void. A failed listing is
    // recorded and gives an empty list, which cannot equal {"root"}.
    EXPECT_TRUE(users);
    return users ? *users : std::vector<std::string>{};
  }

  // Every TESK message a connection logged in as `account` of "other" may send,
  // through `send` (one frame in, its reply frames and the dispatcher's action out).
  void expectConfinedToOther(
      const Account& account,
      const std::function<std::pair<tesk::DispatchAction, std::vector<ReplyFrame>>(std::string)>&
          send) {
    SCOPED_TRACE(account.user);
    // Queries: refused on the server's own database, served on "other", and a new
    // database is not created by naming it.
    for (const char* script : {"g.V().count()", "g.addV('intruder')"}) {
      // One script reads and the other writes, so a gate that stopped only one of the two would
      // show here.
      auto [action, frames] = send(queryFrame(script, "local"));
      EXPECT_EQ(errorOf(frames), "Unauthorized") << script;
    }
    auto [action, frames] = send(queryFrame("g.inject(7)", "other"));
    // A served request answers with a type 5 frame and then a type 6 frame. The login in
    // TeskFrames is judged by the same pair.
    EXPECT_EQ(testing::replyTypes(frames), "5,6");
    std::tie(action, frames) = send(queryFrame("g.V().count()", "fresh"));
    // Which refusal is sent is left open; what counts is that the query is not served and leaves
    // no file behind.
    EXPECT_NE(testing::replyTypes(frames), "5,6");
    EXPECT_FALSE(exists("fresh"));
    // Server control: never, whatever the account holds on its own database.
    const std::string addAdmin =
        R"({"add_user":{"db_name":"local","username":"mallory","password":"m",)"
        R"("capabilities":2147483647}})";
    const std::string addDatabase = R"({"add_database":{"db_name":"made"}})";
    // The first command asks for a user on "local" with capabilities 2147483647, that is 2^31 - 1
    // with the 31 low bits all set. The second asks for a database "made". Both effects are looked
    // for again at the end.
    for (const std::string& command : {addAdmin, addDatabase}) {
      std::tie(action, frames) = send(teskFrame(kAdmin, command));
      EXPECT_EQ(errorOf(frames), "Unauthorized") << command;
    }
    std::tie(action, frames) = send(teskFrame(kFlushPrivileges, ""));
    EXPECT_EQ(errorOf(frames), "Unauthorized");
    std::tie(action, frames) = send(teskFrame(kShutdown, ""));
    EXPECT_EQ(errorOf(frames), "Unauthorized");
    // An error reply does not prove that the server stays up, so the action handed back to the
    // caller and the running flag are checked as well.
    EXPECT_NE(action, tesk::DispatchAction::kShutdown);
    EXPECT_TRUE(running.load());
    EXPECT_FALSE(exists("made"));
    // The whole list is compared, so "mallory" would show as a second name. The check runs once
    // per account, after all the commands of that round.
    EXPECT_EQ(localUsers(), std::vector<std::string>{"root"});
  }
};

TEST_F(ConnectionAuthorityTest, TeskFrames) {
  for (const Account* account : {&kOtherAdmin, &kOtherWriter}) {
    tesk::TeskSession session(context);
    // `session` is captured by reference, so the login carries over from call to call. The sink is
    // new each time, so the frames returned answer this one message.
    auto send = [&](std::string frame) {
      wire::MemorySink sink;
      const tesk::DispatchAction action = tesk::dispatchMessage(session, context, frame, sink);
      return std::make_pair(action, testing::readFrames(sink.bytes));
    };
    auto [action, frames] =
        send(teskFrame(kAuth, authPayload(account->user, account->password), "other"));
    // The test stops here if the login fails: without one, the refusals that follow would say
    // nothing about which database the account belongs to.
    ASSERT_EQ(testing::replyTypes(frames), "5,6");
    expectConfinedToOther(*account, send);
  }
}

TEST_F(ConnectionAuthorityTest, TeskFramesInsideWebSocketAfterAGraphBinaryLogin) {
  for (const Account* account : {&kOtherAdmin, &kOtherWriter}) {
    // The database is named only in the first request's alias. The authentication message carries
    // just the user and password, so the order of the two messages matters.
    ws::WsGremlinSession session(context);
    // The driver's way: a request naming "other" is held, the SASL login is checked
    // there, and the held request is answered.
    wire::MemorySink held;
    ws::handleWebSocketMessage(session, context,
                               testing::eval(requestId(1), "g.inject(1)", "other"), held);
    wire::MemorySink login;
    ws::handleWebSocketMessage(
        session, context,
        testing::authentication(requestId(2), authPayload(account->user, account->password)),
        login);
    auto answered = testing::responses(login.bytes);
    ASSERT_EQ(answered.size(), 1u);
    ASSERT_EQ(answered[0].status, 200);
    auto send = [&](std::string frame) {
      wire::MemorySink sink;
      const tesk::DispatchAction action = ws::handleWebSocketMessage(session, context, frame, sink);
      std::string stream;
      // Payloads are joined before they are parsed, so a TESK reply reads the same whether it
      // comes in one WebSocket frame or in several.
      for (const auto& payload : testing::framePayloads(sink.bytes)) stream += payload;
      return std::make_pair(action, testing::readFrames(stream));
    };
    expectConfinedToOther(*account, send);
  }
}

TEST_F(ConnectionAuthorityTest, GraphBinaryEvalAndBytecode) {
  for (const Account* account : {&kOtherAdmin, &kOtherWriter}) {
    SCOPED_TRACE(account->user);
    ws::WsGremlinSession session(context);
    // Gives the status of the reply, or 0 when there is none. A 0 would pass the EXPECT_NE for
    // "fresh" below, so the count check inside the lambda is what reports a missing reply.
    auto send = [&](std::string message) {
      wire::MemorySink sink;
      ws::handleWebSocketMessage(session, context, message, sink);
      auto r = testing::responses(sink.bytes);
      EXPECT_EQ(r.size(), 1u);
      return r.empty() ? 0 : r.back().status;
    };
    // Here the login itself names "other" in its aliases, so no request has to come before it.
    ASSERT_EQ(send(testing::request(
                  requestId(1), "authentication",
                  {{"sasl", testing::text(authPayload(account->user, account->password))},
                   {"aliases", testing::aliases("other")}})),
              200);
    // Shows that the login works on its own database, so the 403 replies below come from the
    // database named and not from a failed login.
    EXPECT_EQ(send(testing::eval(requestId(2), "g.inject(1)", "other")), 200);
    for (const char* script : {"g.V().count()", "g.addV('intruder')"}) {
      EXPECT_EQ(send(testing::eval(requestId(3), script, "local")), 403) << script;
    }
    // The two scripts above in bytecode form: V followed by count, and addV with one argument.
    for (const auto& steps :
         {std::vector<std::pair<std::string, std::vector<std::string>>>{{"V", {}}, {"count", {}}},
          {{"addV", {"intruder"}}}}) {
      EXPECT_EQ(send(testing::request(
                    requestId(4), "bytecode",
                    {{"gremlin", testing::bytecode(steps)}, {"aliases", testing::aliases("local")}},
                    "traversal")),
                403);
    }
    EXPECT_NE(send(testing::eval(requestId(5), "g.inject(1)", "fresh")), 200);
    EXPECT_FALSE(exists("fresh"));
  }
  // Counted in the store itself, after both accounts are done. Each sent addV once as text and
  // once as bytecode, four attempts in all, and a count of 0 shows that none wrote before it was
  // refused.
  auto service = registry->initDatabase("local");
  ASSERT_TRUE(service);
  auto read = (*service)->beginReadAccess();
  ASSERT_TRUE(read);
  auto count = read->graph().vertexCount(read->txn());
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 0u);
}

TEST_F(ConnectionAuthorityTest, JsonLines) {
  auto line = [](std::string_view json) { return std::string(json); };
  for (const Account* account : {&kOtherAdmin, &kOtherWriter}) {
    SCOPED_TRACE(account->user);
    document::DocumentConnection connection(context);
    auto send = [&](std::string request) {
      std::string reply;
      // handleLine takes the request without its line end. The reply string is new for each call,
      // so a search sees this answer only.
      connection.handleLine(request, reply);
      return reply;
    };
    EXPECT_NE(send(R"({"op":"auth","user":")" + account->user + R"(","password":")" +
                   account->password + R"(","database":"other"})")
                  .find("Authenticated"),
              std::string::npos);
    // The connection starts on the server's own database: nothing there.
    for (const std::string& request :
         {line(R"({"op":"store","label":"p","entity":{"n":1}})"),
          line(R"({"op":"retrieve","key":"n","value":1})"), line(R"({"op":"ls"})"),
          line(R"({"op":"register_index","key":"n"})"), line(R"({"op":"use","database":"local"})"),
          line(R"({"op":"use","database":"fresh"})")}) {
      // Logging in with "other" does not move the connection there. The two refused `use` requests
      // must leave it where it was, too.
      EXPECT_NE(send(request).find("Unauthorized"), std::string::npos) << request;
    }
    // Has to come after the refusals: from here on, a store or retrieve would address "other".
    EXPECT_NE(send(R"({"op":"use","database":"other"})").find("switched"), std::string::npos);
    EXPECT_FALSE(exists("fresh"));
  }
}

}  // namespace
}  // namespace korvane::server
