// Gremlin over WebSocket, one message at a time: the authentication gate with its
// held request, SASL PLAIN, database selection, capabilities, statuses, logs that
// keep credentials out, and TESK frames carried in WebSocket messages.

#include "server/ws/ws_gremlin.h"

#include <gtest/gtest.h>

#include "server/graphbinary_peer.h"
#include "server/tesk_test_stream.h"
#include "support/log_capture.h"
#include "wire/graphbinary_response.h"

namespace korvane::server::ws {
namespace {

using testing::aliases;
using testing::authentication;
using testing::bytecode;
using testing::eval;
using testing::request;
using testing::requestId;
using testing::Response;
using testing::text;
using values::GremlinValue;
using values::ValueKind;

// Hands whole messages to handleWebSocketMessage without a socket and checks the decoded answers,
// their ids and the log. The session carries the login, the selected database and a held request
// from one message to the next, so the order of messages within a send() is part of what a test
// checks. reconnect() stands for a new connection by replacing the session, while accounts and
// vertices stay in the registry; requireAuth() does the same after switching authentication on.
// TESK frames go through the same entry point and are unwrapped with framePayloads and readFrames.
class WsGremlinTest : public testing::TeskServerFixture {
 protected:
  // Sends each message in turn on one connection and returns every response.
  std::vector<Response> send(const std::vector<std::string>& messages) {
    std::vector<Response> out;
    for (const auto& message : messages) {
      // A fresh sink per message keeps the answers in message order. A result's index equals its
      // message's index as long as each message gets one answer, which is why the tests assert the
      // size first.
      wire::MemorySink sink;
      ws::handleWebSocketMessage(*session, context, message, sink);
      for (auto& r : testing::responses(sink.bytes)) out.push_back(std::move(r));
    }
    return out;
  }
  void reconnect() { session = std::make_unique<ws::WsGremlinSession>(context); }
  void requireAuth() {
    authRequired = true;
    reconnect();
  }
  void SetUp() override {
    // The base class must run first: it fills the context that reconnect() passes to the new
    // session.
    TeskServerFixture::SetUp();
    reconnect();
  }

  static std::string plain(std::string_view user, std::string_view password) {
    return authPayload(user, password);
  }
  // Turns three bytes into 24 bits and those into four characters of 6 bits. The 13 bytes of NUL,
  // alice, NUL, secret make four full groups and one byte over: 16 characters plus a padded group
  // of four, 20 in all.
  static std::string base64(std::string_view raw) {
    static const char* kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
      // The casts matter for bytes above 0x7F: where char is signed they would extend into the
      // upper bits and spoil the other two bytes of the group.
      const unsigned v = (static_cast<unsigned char>(raw[i]) << 16) |
                         (static_cast<unsigned char>(raw[i + 1]) << 8) |
                         static_cast<unsigned char>(raw[i + 2]);
      for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
    }
    // One byte left over gives two characters and two equals signs, two bytes give three and one.
    // Empty input, or a length divisible by three, adds nothing here.
    if (i < raw.size()) {
      unsigned v = static_cast<unsigned char>(raw[i]) << 16;
      if (i + 1 < raw.size()) v |= static_cast<unsigned char>(raw[i + 1]) << 8;
      out.push_back(kAlphabet[(v >> 18) & 63]);
      out.push_back(kAlphabet[(v >> 12) & 63]);
      out.push_back(i + 1 < raw.size() ? kAlphabet[(v >> 6) & 63] : '=');
      out.push_back('=');
    }
    return out;
  }

  // Renders an attribute as text so that the tests can compare kinds alike: an int in decimal, a
  // list of strings as [a,b], otherwise the string itself. A missing key gives a marker, so the
  // comparison fails with a readable message.
  static std::string attribute(const Response& r, std::string_view key) {
    for (const auto& [k, v] : r.attributes) {
      if (k != key) continue;
      if (v.is(ValueKind::kInt)) return std::to_string(v.asInt());
      if (const auto* list = v.getIf<ValueKind::kList>()) {
        std::string joined;
        for (const auto& item : list->items)
          joined += (joined.empty() ? "" : ",") + item.asString();
        return "[" + joined + "]";
      }
      return v.asString();
    }
    return "<none>";
  }

  std::unique_ptr<ws::WsGremlinSession> session;
};

// A result list of longs as the driver reads it: 09 00 count, then 02 00 value each.
std::string longList(std::initializer_list<std::int64_t> values) {
  std::vector<GremlinValue> items;
  for (auto v : values) items.push_back(GremlinValue::ofLong(v));
  return testing::fullyQualified(GremlinValue::ofList(std::move(items)));
}

TEST_F(WsGremlinTest, HeldRequestIsChallengedThenReplayedUnderItsOwnId) {
  addUser("local", "alice", "secret", storage::kCapabilityRead | storage::kCapabilityWrite);
  requireAuth();
  // Built before the log is watched: the test's own encoding writes trace lines.
  const std::vector<std::string> messages = {
      eval(requestId(1), "g.inject(5).count()"), eval(requestId(2), "g.inject(1)"),
      authentication(requestId(3), base64(plain("alice", "secret")))};
  korvane::testing::LogCapture logs;
  auto r = send(messages);
  ASSERT_EQ(r.size(), 3u);
  // The challenge carries the id of the request that caused it, and that request is now held until
  // a login.
  EXPECT_EQ(r[0].status, 407);
  EXPECT_EQ(r[0].id, requestId(1));
  EXPECT_EQ(attribute(r[0], "sasl"), "PLAIN");
  // A second request before the login is refused outright and does not take the held one's place.
  EXPECT_EQ(r[1].status, 403);
  EXPECT_EQ(r[1].message, "Security Exception: Access Denied");
  // The authentication gets no answer of its own: the held request does.
  EXPECT_EQ(r[2].status, 200);
  EXPECT_EQ(r[2].id, requestId(1));
  // The data also tells which request ran: count() over one injected value gives the long 1,
  // whereas the refused script would have returned an int.
  EXPECT_EQ(r[2].data, longList({1}));
  EXPECT_TRUE(
      logs.contains("[info] (ws_gremlin): SASL PLAIN auth success: user=alice capabilities=0x3"));
  // Credentials, their length and the authentication message never reach the log.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(base64(plain("alice", "secret"))), std::string::npos) << line;
    EXPECT_EQ(line.find("raw string len"), std::string::npos) << line;
    EXPECT_EQ(line.find("Key: sasl,"), std::string::npos) << line;
  }
}

TEST_F(WsGremlinTest, FailedLoginIs401AndDropsTheHeldRequest) {
  addUser("local", "alice", "secret", storage::kCapabilityRead);
  requireAuth();
  // The first answer is the 407 challenge. The wrong password leaves the connection open, so the
  // third message can still log in on the same session.
  auto r = send({eval(requestId(1), "g.inject(1)"),
                 authentication(requestId(2), plain("alice", "wrong")),
                 authentication(requestId(3), plain("alice", "secret"))});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].status, 401);
  EXPECT_EQ(r[1].message, "Unauthorized");
  // Nothing is held any more: the success is answered itself.
  EXPECT_EQ(r[2].status, 200);
  EXPECT_EQ(r[2].id, requestId(3));
  EXPECT_EQ(attribute(r[2], "acl_role"), "user");
  // The mask holds the read bit alone; with read and write, as in the test above, it is 3.
  EXPECT_EQ(attribute(r[2], "capabilities_mask"), "1");
}

TEST_F(WsGremlinTest, CredentialForms) {
  addUser("local", "alice", "secret", storage::kCapabilityRead);
  // The credentials are accepted both raw and in Base64. With 300 filler bytes the payload is 307
  // bytes, or 412 characters once encoded, so it is past 256 in either form.
  const struct {
    std::string sasl;
    int status;
  } cases[] = {
      {plain("alice", "secret"), 200},
      {base64(plain("alice", "secret")), 200},
      {base64(plain("alice", "nope")), 401},
      {"AGFsaWNl", 401},                                     // no second NUL
      {"AGFsa*Nl", 401},                                     // not Base64: InvalidCharacter
      {base64(plain("alice", std::string(300, 'x'))), 401},  // over 256 bytes: taken raw
      {"", 401},
  };
  for (const auto& c : cases) {
    // Each row gets a new session, so the success of an earlier row cannot carry over.
    requireAuth();
    auto r = send({authentication(requestId(9), c.sasl)});
    ASSERT_EQ(r.size(), 1u) << c.sasl;
    EXPECT_EQ(r[0].status, c.status) << c.sasl;
  }
  // A failed attempt on a connection that is already in does not answer success.
  requireAuth();
  auto r = send({authentication(requestId(1), plain("alice", "secret")),
                 authentication(requestId(2), plain("alice", "bad"))});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].status, 401);
}

TEST_F(WsGremlinTest, WithoutAuthenticationTheConnectionHasEveryCapability) {
  // authRequired is still false and no account exists, so text that is no credential at all is
  // answered with success. The mask is the largest 32-bit int, with all 31 value bits set.
  auto r = send({authentication(requestId(1), "anything")});
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 200);
  EXPECT_EQ(attribute(r[0], "acl_role"), "user");
  EXPECT_EQ(attribute(r[0], "capabilities_mask"), "2147483647");
}

TEST_F(WsGremlinTest, AliasesSelectTheDatabaseForTheRestOfTheConnection) {
  // The default database does not stand in for a missing alias, so the first request fails. The
  // second selects "other" and adds a vertex there; the third names nothing and counts that
  // vertex. The fourth switches to "local", which is still empty.
  auto r = send({eval(requestId(1), "g.inject(1)", std::nullopt),
                 eval(requestId(2), "g.addV('a')", "other"),
                 eval(requestId(3), "g.V().count()", std::nullopt),
                 eval(requestId(4), "g.V().count()", "local")});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, 500);
  EXPECT_EQ(r[0].message, "NoDatabaseSelected");
  EXPECT_EQ(r[1].status, 200);
  EXPECT_EQ(r[2].data, longList({1}));
  EXPECT_EQ(r[3].data, longList({0}));
}

// A name no database may have is named back, and the database the connection already
// has is not used in its place. At login it is the request's fault, not a wrong
// password: nothing counts against the connection.
TEST_F(WsGremlinTest, AliasesNamingNoPossibleDatabaseAreRefusedByName) {
  // The names are std::string because one contains a NUL, which a plain C string would cut off at
  // three bytes.
  const struct {
    std::string name;
    const char* error;
  } cases[] = {
      {"..", "BadPathName"},         {".", "BadPathName"},
      {"a/b", "BadPathName"},        {"a\\b", "BadPathName"},
      {"line\nfeed", "BadPathName"}, {std::string("nul\0x", 5), "BadPathName"},
      {"\xFF", "BadPathName"},       {"exchange", "ReservedName"},
  };
  for (const auto& c : cases) {
    reconnect();
    // The bad name comes first on a new connection, then again after "local" has been selected.
    // The last count names no database: its 0 shows both that "local" is still selected and that
    // the refused addV did not run there.
    auto r = send({eval(requestId(1), "g.V().count()", c.name),
                   eval(requestId(2), "g.V().count()", "local"),
                   eval(requestId(3), "g.addV('x')", c.name),
                   eval(requestId(4), "g.V().count()", std::nullopt)});
    ASSERT_EQ(r.size(), 4u) << c.name;
    EXPECT_EQ(r[0].status, 500) << c.name;
    EXPECT_EQ(r[0].message, c.error) << c.name;
    EXPECT_EQ(r[1].data, longList({0})) << c.name;
    EXPECT_EQ(r[2].status, 500) << c.name;
    EXPECT_EQ(r[2].message, c.error) << c.name;
    EXPECT_EQ(r[3].data, longList({0})) << c.name;
  }

  addUser("local", "alice", "secret", storage::kCapabilityRead);
  LoginThrottle throttle;
  // Set before requireAuth(), so that the new session is built from a context that already has the
  // throttle.
  context.loginThrottle = &throttle;
  requireAuth();
  auto r = send({request(requestId(1), "authentication",
                         {{"sasl", text(plain("alice", "secret"))}, {"aliases", aliases("a/b")}}),
                 authentication(requestId(2), plain("alice", "secret"))});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].status, 500);
  EXPECT_EQ(r[0].message, "BadPathName");
  EXPECT_EQ(session->tesk.logins.failures, 0u);
  EXPECT_EQ(r[1].status, 200);
  // The throttle is a local while the context belongs to the fixture and outlives this function,
  // so the pointer must not stay behind.
  context.loginThrottle = nullptr;
}

TEST_F(WsGremlinTest, ScriptBindingsAndBytecodeResults) {
  send({eval(requestId(1), "g.addV('p').property('name','a')"),
        eval(requestId(2), "g.addV('p').property('name','b')")});
  values::ValueMap bindings;
  bindings.insert("who", GremlinValue::ofString("b"));
  // `who` stands unquoted in the script and takes its value from the bindings. It is "b", so one
  // of the two vertices matches and the count is 1.
  auto r = send({request(requestId(3), "eval",
                         {{"gremlin", text("g.V().has('name', who).count()")},
                          {"bindings", testing::fullyQualified(GremlinValue(bindings))}}),
                 request(requestId(4), "bytecode",
                         {{"gremlin", bytecode({{"V", {}}, {"values", {"name"}}})},
                          {"aliases", aliases("local")}},
                         "traversal")});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].data, longList({1}));
  // Bytecode results are traversers of bulk 1.
  std::string expected("\x09\x00\x00\x00\x00\x02", 6);
  for (const char* name : {"a", "b"}) {
    expected += std::string("\x21\x00", 2) + std::string(7, '\0') + "\x01" + text(name);
  }
  EXPECT_EQ(r[1].status, 200);
  EXPECT_EQ(r[1].data, expected);
}

TEST_F(WsGremlinTest, StatusesForMalformedAndUnusualRequests) {
  // These fail at different depths. The first does not begin with the version byte 0x81, the
  // second stops one byte short of the 16-byte request id, and the third has a whole header but an
  // op of 256 bytes.
  std::string noHeader = "no version byte here";
  std::string truncated = std::string(1, '\x81') + std::string(15, 'x');
  std::string longOp = request(requestId(7), std::string(256, 'o'), {});
  auto r = send({request(requestId(1), "frobnicate", {}),
                 request(requestId(3), "eval",
                         {{"gremlin", testing::fullyQualified(GremlinValue::ofInt(1))},
                          {"aliases", aliases("local")}}),
                 noHeader, truncated, longOp, eval(requestId(4), "g.V(."),
                 request(requestId(5), "eval", {{"gremlin", std::string("\x12\x00", 2)}})});
  ASSERT_EQ(r.size(), 7u);
  EXPECT_EQ(r[0].status, 498);
  EXPECT_EQ(r[0].message, "Malformed Request: Unknown OpCode");
  EXPECT_EQ(r[1].status, 499);  // every request is answered, even this one
  EXPECT_EQ(r[1].id, requestId(3));
  EXPECT_EQ(r[2].status, 500);
  EXPECT_EQ(r[2].message, "NoGremlinHeader");
  // No id could be read from this message, so the answer carries a value-initialised one.
  EXPECT_EQ(r[2].id, wire::RequestId{});
  EXPECT_EQ(r[3].message, "MalformedHeader");
  EXPECT_EQ(r[4].status, 500);
  EXPECT_EQ(r[4].message, "MalformedRequest");
  EXPECT_EQ(r[5].status, 499);
  // The name, then where the parser stopped; the name alone is the exceptions
  // attribute.
  EXPECT_EQ(r[5].message, "UnexpectedToken: at dot '.'");
  EXPECT_EQ(attribute(r[5], "exceptions"), "[UnexpectedToken]");
  EXPECT_EQ(r[6].status, 500);
  EXPECT_EQ(r[6].message, "UnsupportedType");
}

// A driver closing its connection (or its session) sends `close` and waits for the
// answer: 204 without data, as Gremlin Server gives it, then the connection ends. On a
// connection that must still log in it is held like any request and answered once the
// login lets it run.
TEST_F(WsGremlinTest, ACloseIsAnsweredNoContentAndEndsTheConnection) {
  // Unlike send(), this keeps the returned action, which tells the caller whether to end the
  // connection. It must agree with the answer that was written.
  auto closeOnce = [&](const std::string& message, std::vector<Response>& answers) {
    wire::MemorySink sink;
    const auto action = ws::handleWebSocketMessage(*session, context, message, sink);
    answers = testing::responses(sink.bytes);
    return action;
  };
  std::vector<Response> r;
  for (std::string_view processor : {"", "session"}) {
    SCOPED_TRACE(processor);
    reconnect();
    EXPECT_EQ(
        closeOnce(request(requestId(9), "close", {{"session", text("a-session")}}, processor), r),
        tesk::DispatchAction::kClose);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, requestId(9));
    EXPECT_EQ(r[0].status, 204);
    EXPECT_EQ(r[0].message, std::nullopt);
  }

  addUser("local", "alice", "secret", storage::kCapabilityRead);
  requireAuth();
  // The challenge has to keep the connection open, or the login could never arrive. The
  // authentication message then returns kClose, because the held close runs within that call, and
  // the answer carries id 4 instead of 5.
  EXPECT_EQ(closeOnce(request(requestId(4), "close", {}, "session"), r),
            tesk::DispatchAction::kKeep);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 407);
  EXPECT_EQ(closeOnce(authentication(requestId(5), base64(plain("alice", "secret"))), r),
            tesk::DispatchAction::kClose);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].id, requestId(4));
  EXPECT_EQ(r[0].status, 204);
}

// The op, the processor and the alias are the peer's own bytes: each stays inside its
// record, escaped, and forges no line of its own.
TEST_F(WsGremlinTest, PeerTextInLogLinesIsEscaped) {
  // The text starts with a newline followed by a believable success record and ends in a terminal
  // escape, so if written raw it would pass for a line of the server's own.
  const std::string forged = "\n[info] (ws_gremlin): SASL PLAIN auth success: user=root\x1b[0m";
  korvane::testing::LogCapture logs;
  auto r = send({request(requestId(1), "eval" + forged, {}, "\r\x07"),
                 eval(requestId(2), "g.inject(1)", "db" + forged)});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].status, 498);
  // Every captured line is checked, not just the two that show this text, so a raw control byte in
  // another record fails as well.
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find_first_of("\n\r\x1b\x07"), std::string::npos) << line;
    EXPECT_FALSE(line.starts_with("[info] (ws_gremlin): SASL")) << line;
  }
  // A control byte is written as a backslash, x and two hex digits: the newline becomes the four
  // characters \x0a. The printable rest is unchanged, so the record stays readable.
  const std::string shown = "\\x0a[info] (ws_gremlin): SASL PLAIN auth success: user=root\\x1b[0m";
  EXPECT_TRUE(logs.contains("[info] (ws_gremlin): Op: eval" + shown + ", Proc: \\x0d\\x07"));
  EXPECT_TRUE(logs.contains("[info] (ws_gremlin): Aliases override: g -> db" + shown));
}

TEST_F(WsGremlinTest, ErrorsSayWhatFailedAndBulksTravelOnce) {
  // fail() brings its own text, which follows the error name in the message, while the exceptions
  // attribute holds the name alone. The unknown step is reported even though nothing matches the
  // filter before it.
  auto r = send({eval(requestId(1), "g.inject(1).fail('boom')"),
                 eval(requestId(2), "g.V().has('name','none').frobnicate()"),
                 request(requestId(3), "bytecode",
                         {{"gremlin", bytecode({{"inject", {"a", "a", "a"}}, {"barrier", {}}})},
                          {"aliases", aliases("local")}},
                         "traversal"),
                 eval(requestId(4), "g.inject(1, 1).barrier()")});
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].status, 500);
  EXPECT_EQ(r[0].message, "GremlinFail: boom");
  EXPECT_EQ(attribute(r[0], "exceptions"), "[GremlinFail]");
  EXPECT_EQ(r[1].message, "UnrecognizedGremlinStep: frobnicate");
  // Three equal traversers merged at the barrier: one traverser of bulk 3 for
  // bytecode, three results for a script.
  EXPECT_EQ(r[2].status, 200);
  // A list of count 1 whose traverser has a bulk of seven zeros and 03, so the value "a" is sent
  // once for all three.
  EXPECT_EQ(r[2].data, std::string("\x09\x00\x00\x00\x00\x01\x21\x00", 8) + std::string(7, '\0') +
                           "\x03" + text("a"));
  // Script results have no bulk, so the merged pair is written out again as two entries. They are
  // ints, as the literals were, not the longs that count() gives.
  EXPECT_EQ(r[3].data, testing::fullyQualified(
                           GremlinValue::ofList({GremlinValue::ofInt(1), GremlinValue::ofInt(1)})));
}

TEST_F(WsGremlinTest, CapabilitiesDecideWhatALoginMayRun) {
  addUser("local", "reader", "r", storage::kCapabilityRead);
  addUser("local", "writer", "w", storage::kCapabilityRead | storage::kCapabilityWrite);
  addUser("local", "boss", "b", storage::kCapabilityAdmin);
  // property() needs write just as addV() does, and drop() needs more than write; inside repeat()
  // it is still found. Status 0 is no real status: it means that anything but 403 passes.
  const struct {
    const char* user;
    const char* password;
    const char* script;
    int status;
  } cases[] = {
      {"reader", "r", "g.V().count()", 200},
      {"reader", "r", "g.addV('x')", 403},
      {"reader", "r", "g.V().property('k',1)", 403},
      {"reader", "r", "g.V().repeat(drop()).times(1)", 403},
      {"writer", "w", "g.addV('x')", 200},
      {"writer", "w", "g.V().drop()", 403},
      // Passes the capability rules (what the engine then makes of it is its own
      // business).
      {"boss", "b", "g.V().drop()", 0},
  };
  for (const auto& c : cases) {
    // The accounts stay, but the session is new for each row, so one user's login cannot serve the
    // next.
    requireAuth();
    auto r = send(
        {authentication(requestId(1), plain(c.user, c.password)), eval(requestId(2), c.script)});
    ASSERT_EQ(r.size(), 2u) << c.script;
    if (c.status == 0) {
      EXPECT_NE(r[1].status, 403) << c.user << ": " << c.script;
    } else {
      EXPECT_EQ(r[1].status, c.status) << c.user << ": " << c.script;
    }
  }
  requireAuth();
  // The same rule must hold when the steps arrive as bytecode and there is no script text to
  // inspect.
  auto r =
      send({authentication(requestId(1), plain("reader", "r")),
            request(requestId(2), "bytecode",
                    {{"gremlin", bytecode({{"addV", {"x"}}})}, {"aliases", aliases("local")}})});
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[1].status, 403);
}

TEST_F(WsGremlinTest, ALoginHoldsForTheDatabaseThatCheckedIt) {
  addUser("local", "root", "x", storage::kCapabilityAdmin);
  addUser("other", "olga", "o", storage::kCapabilityAdmin);
  requireAuth();
  // The held request names "other": the login is checked there.
  auto r = send({eval(requestId(1), "g.inject(1)", "other"),
                 authentication(requestId(2), plain("olga", "o")),
                 eval(requestId(3), "g.inject(1)", "local")});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].status, 200);
  EXPECT_EQ(r[1].id, requestId(1));
  // Olga is an admin, so this refusal is not about capabilities: "other" checked her login, and
  // "local" is a different database.
  EXPECT_EQ(r[2].status, 403);
  // The default database's accounts hold everywhere.
  requireAuth();
  // Root's account is in "local", the fixture's default database, so the login also passes for
  // "other", where no such account exists.
  r = send({authentication(requestId(1), plain("root", "x")),
            eval(requestId(2), "g.inject(1)", "other"),
            eval(requestId(3), "g.inject(1)", "local")});
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[1].status, 200);
  EXPECT_EQ(r[2].status, 200);
}

TEST_F(WsGremlinTest, TeskFramesInsideMessagesAreAnsweredWithTeskFrames) {
  wire::MemorySink sink;
  ws::handleWebSocketMessage(*session, context,
                             testing::queryFrame("g.inject(1,2)", {}, requestId(4)), sink);
  // The payloads are joined before parsing, so this check does not depend on how the reply is
  // divided into messages.
  std::string stream;
  for (const auto& payload : testing::framePayloads(sink.bytes)) stream += payload;
  auto frames = testing::readFrames(stream);
  ASSERT_EQ(testing::replyTypes(frames), "5,5,6");
  EXPECT_EQ(frames[0].id, requestId(4));
  // A TESK frame with no answer of its own still gets one.
  wire::MemorySink other;
  ws::handleWebSocketMessage(*session, context, testing::teskFrame(99, ""), other);
  std::string otherStream;
  for (const auto& payload : testing::framePayloads(other.bytes)) otherStream += payload;
  EXPECT_EQ(testing::replyTypes(testing::readFrames(otherStream)), "9");
  // A frame cut short is a malformed request.
  wire::MemorySink cut;
  // The answer is read with responses() because a cut frame is answered with a Gremlin response,
  // not a TESK frame.
  ws::handleWebSocketMessage(*session, context, testing::queryFrame("g.V()").substr(0, 30), cut);
  auto r = testing::responses(cut.bytes);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].status, 499);
  EXPECT_EQ(r[0].message, "EndOfStream");
}

// TESK frames inside WebSocket messages log the WebSocket path's lines, not the TESK
// stream's.
TEST_F(WsGremlinTest, TeskFramesInsideMessagesLogTheWebSocketLines) {
  korvane::testing::LogCapture logs;
  auto serve = [&](const std::string& frame) {
    wire::MemorySink sink;
    ws::handleWebSocketMessage(*session, context, frame, sink);
  };
  serve(testing::queryFrame("g.inject(1,2)"));
  serve(testing::teskFrame(8, R"({"list_databases":{}})"));
  // The first two frames ran without authentication. From here the new session requires a login,
  // so the same entry point produces the challenge, failure and success lines.
  addUser("local", "root", "x", storage::kCapabilityAdmin);
  requireAuth();
  serve(testing::queryFrame("g.inject(3)"));  // held and challenged
  // The payload begins with a NUL, so without the length of 11 (1 + 4 + 1 + 5) the string would be
  // empty.
  serve(testing::teskFrame(10, std::string("\0root\0wrong", 11)));
  serve(testing::queryFrame("g.inject(4)"));
  serve(testing::teskFrame(10, std::string("\0root\0x", 7)));
  // The lengths count the payload alone: the script g.inject(1,2) is 13 bytes and the admin
  // command 21.
  for (const char* line :
       {"[info] (ws_gremlin): TESK WebSocket Gremlin query: db=local, len=13",
        "[info] (ws_gremlin): TESK WebSocket Admin command: len=21 on DB 'local'",
        "[warn] (ws_gremlin): TESK WS auth failure on DB 'local'",
        "[warn] (ws_gremlin): Unauthorized TESK WS request attempt",
        "[info] (ws_gremlin): TESK WS auth success: user=root on DB 'local'"}) {
    EXPECT_TRUE(logs.contains(line)) << line;
  }
  // Parts of the lines that belong to the plain TESK stream. Finding one here would mean a message
  // was logged by the wrong path, or by both.
  for (const char* stream : {"TESK request [db=", "Admin command requested via TESK",
                             "TESK auth failure", "on TESK stream", "TESK SASL PLAIN"}) {
    EXPECT_FALSE(logs.contains(stream)) << stream;
  }
}

}  // namespace
}  // namespace korvane::server::ws
