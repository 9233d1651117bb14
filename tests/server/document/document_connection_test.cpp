// JSON-line connections: how the stream is cut into requests, the gate and the
// capabilities each request needs, logins, and lines that are refused outright.

#include "server/document/document_connection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/login_throttle.h"
#include "server/document/document_json.h"
#include "server/net/input_budget.h"
#include "server/tesk_test_stream.h"

namespace korvane::server::document {
namespace {

using testing::MemoryStream;
using testing::TeskServerFixture;

// Feeds JSON-line connections scripted input and compares what they write back. `serve` runs one
// connection over the given pieces, `replies` cuts its output into lines, and `login` builds the
// line that goes first once authentication is on. The number of replies matters as much as their
// text: a connection that ends early shows as fewer replies than requests. Each call of `replies`
// is a new connection on the same fixture, so a login is gone afterwards while stored documents
// stay. The throttle test also calls handleLine directly, to set the peer and measure time.
class DocumentConnectionTest : public TeskServerFixture {
 protected:
  // One connection: the client sends the pieces, then closes. Answers what the server
  // wrote.
  std::string serve(std::vector<std::string> pieces,
                    const tesk::TeskServerContext* server = nullptr) {
    MemoryStream stream(std::move(pieces));
    const std::string first = stream.written;  // empty: nothing sniffed in these tests
    // A null `server` stands for the fixture's own context.
    net::ConnectionInfo info{server ? *server : context, net::Transport::kTcp, true};
    document::serveDocumentConnection(stream, first, info);
    return stream.written;
  }
  std::vector<std::string> replies(std::vector<std::string> pieces) {
    std::vector<std::string> lines;
    std::string all = serve(std::move(pieces));
    std::size_t start = 0;
    // Cuts at each line end. For "a\nb\n", 4 bytes long, the ends are at 1 and 3 and `start`
    // finishes at 4, the size. An unfinished last line would leave `start` short of it, which the
    // check after the loop reports.
    for (std::size_t end; (end = all.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(all.substr(start, end - start));
    }
    EXPECT_EQ(start, all.size()) << "a reply without its line end";
    return lines;
  }
  // The names are pasted in without escaping, so they must hold no quotes or backslashes. Without
  // a database the member is left out, and the account is looked up in "local". The line end is
  // included.
  static std::string login(std::string_view user, std::string_view password,
                           std::string_view database = {}) {
    std::string line = R"({"op":"auth","user":")" + std::string(user) + R"(","password":")" +
                       std::string(password) + "\"";
    if (!database.empty()) line += R"(,"database":")" + std::string(database) + "\"";
    return line + "}\n";
  }
};

// The one answer to a wrong password, an unknown user, a missing capability and a request before
// login. It is compared whole, so a reply that told these cases apart would fail.
constexpr std::string_view kUnauthorized =
    R"({"status":"error","code":"Unauthorized","message":"Unauthorized"})";
constexpr std::string_view kAuthenticated = R"({"status":"ok","message":"Authenticated"})";

TEST_F(DocumentConnectionTest, LinesMayArriveInAnyPieces) {
  const std::string store = R"({"op":"store","label":"p","entity":{"n":1}})";
  // Two empty lines come first, then the store request: three bytes here and the rest one byte per
  // piece.
  std::vector<std::string> pieces = {"\n\n" + store.substr(0, 3)};
  for (char c : store.substr(3)) pieces.emplace_back(1, c);
  // Ends the store line with a carriage return, which must not spoil the request, and brings two
  // more whole lines in one piece. That makes three replies; the empty lines at the start get
  // none.
  pieces.push_back("\r\n{\"op\":\"retrieve\",\"key\":\"n\",\"value\":1}\n{\"op\":\"ls\"}\n");
  auto lines = replies(pieces);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"status":"ok","message":{"_label":"p","_id":1}})");
  EXPECT_NE(lines[1].find(R"("n":1)"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find(R"("message":[{)"), std::string::npos) << lines[2];
  // A line without its end is never answered.
  EXPECT_TRUE(replies({R"({"op":"server_info"})"}).empty());
  // A line of a lone carriage return is a request, and not a valid one.
  EXPECT_EQ(replies({"\r\n"}).at(0),
            R"({"status":"error","code":"UnexpectedEndOfInput","message":"UnexpectedEndOfInput"})");
}

TEST_F(DocumentConnectionTest, HttpLooksAreRecognised) {
  // Header lines count as well as request lines. Some end in a carriage return because HTTP ends
  // lines with "\r\n" and cutting at "\n" leaves it in place.
  for (const char* line :
       {"POST / HTTP/1.1", "POST /x HTTP/1.1\r", "PUT * HTTP/1.0", "OPTIONS http://h/ HTTP/1.1",
        "HEAD /", "Host: 127.0.0.1:8080", "Content-Type: text/plain\r", "x-custom-header:1"}) {
    EXPECT_TRUE(document::looksLikeHttp(line)) << line;
  }
  // Broken JSON such as `nul` must stay a JSON fault and not close the connection as HTTP. A
  // method word alone is not enough, and a header inside a JSON text does not count.
  for (const char* line : {R"({"op":"server_info"})", " {\"a\":1}", "[1]", "nul", "true",
                           "\"Host: x\"", "GET", "POST"}) {
    EXPECT_FALSE(document::looksLikeHttp(line)) << line;
  }
}

TEST_F(DocumentConnectionTest, AnHttpRequestIsClosedWithoutReachingTheStore) {
  // The body is a store request that would be valid on its own line. If the header lines were just
  // answered with errors, reading on would reach it and run it.
  const std::string browser =
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nContent-Type: text/plain\r\n"
      "Content-Length: 60\r\n\r\n"
      R"({"op":"store","label":"p","entity":{"n":1}})"
      "\n";
  // The first four bytes, "POST", are handed over as already sniffed and the stream holds the
  // rest. The line is recognised only if the two are joined.
  MemoryStream stream({browser.substr(4)});
  net::ConnectionInfo info{context, net::Transport::kTcp, true};
  document::serveDocumentConnection(stream, browser.substr(0, 4), info);
  EXPECT_EQ(stream.written, "");
  // The stream was not read to its end: the connection stopped at the first line.
  EXPECT_EQ(stream.reads, 1u);
  auto service = registry->lookup("local");
  ASSERT_TRUE(service);
  // lookup may find no open service for "local". There is then no graph to count in, and that
  // outcome is accepted too.
  if (*service) {
    auto txn = (*service)->graph().beginRead();
    ASSERT_TRUE(txn);
    EXPECT_EQ(*(*service)->graph().vertexCount(*txn), 0u);
    (*service)->graph().abort(*txn);
  }
  // Earlier lines are answered before the connection closes.
  auto lines = replies({"{\"op\":\"server_info\"}\nHost: x\n{\"op\":\"server_info\"}\n"});
  // One reply to three lines: the last is a valid request, but it comes after the line that closed
  // the connection.
  EXPECT_EQ(lines.size(), 1u);
}

TEST_F(DocumentConnectionTest, TheFirstLineGoesToTheDefaultDatabase) {
  auto lines = replies({R"({"op":"database_info"})"
                        "\n"});
  ASSERT_EQ(lines.size(), 1u);
  // Neither a login nor a `use` came before, so the reply shows where a connection starts.
  EXPECT_EQ(lines[0],
            R"({"status":"ok","message":{"database":"local","id_format":"label_counter_v1"}})");
}

TEST_F(DocumentConnectionTest, AnUnauthenticatedConnectionMayOnlyLogIn) {
  addUser("local", "reader", "reader-pw", storage::kCapabilityRead);
  authRequired = true;
  // Two requests share the first piece. With four logins' worth of pieces left out of the count,
  // the order of the replies still follows the order of the lines, which the indexes below depend
  // on.
  auto lines = replies({R"({"op":"server_info"})"
                        "\n"
                        "not json\n",
                        login("reader", "wrong"), login("nobody", "x"),
                        login("reader", "reader-pw"), "{\"op\":\"server_info\"}\n"});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], kUnauthorized);
  // The answer to "not json" is Unauthorized and not a syntax fault: before a login, the reply
  // does not tell what was wrong with the line.
  EXPECT_EQ(lines[1], kUnauthorized);
  EXPECT_EQ(lines[2], kUnauthorized);
  EXPECT_EQ(lines[3], kUnauthorized);
  EXPECT_EQ(lines[4], kAuthenticated);
  EXPECT_NE(lines[5].find(R"("features")"), std::string::npos);
  // A database that does not exist has no users, and is not created by asking.
  EXPECT_EQ(replies({login("reader", "reader-pw", "elsewhere")}).at(0), kUnauthorized);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "elsewhere"));
  // A database name with path parts is refused for the name itself, not as a failed login.
  EXPECT_EQ(replies({login("reader", "reader-pw", "../x")}).at(0),
            R"({"status":"error","code":"BadPathName","message":"BadPathName"})");
}

TEST_F(DocumentConnectionTest, CapabilitiesDecideWhatEachUserMayDo) {
  addUser("local", "reader", "r", storage::kCapabilityRead);
  addUser("local", "writer", "w", storage::kCapabilityRead | storage::kCapabilityWrite);
  addUser("local", "admin", "a", storage::kCapabilityAdmin);
  authRequired = true;
  const std::string store = R"({"op":"store","label":"p","entity":{"n":1}})"
                            "\n";
  const std::string get = R"({"op":"query","query":"GET p WHERE n = 1"})"
                          "\n";
  // The operation is `query`, as for the GET above, so the right it needs has to come from the
  // statement inside.
  const std::string upsert = R"({"op":"query","query":"UPSERT {\"n\":2}"})"
                             "\n";
  const std::string index = R"({"op":"register_index","property_key":"n","allow_backfill":true})"
                            "\n";
  const std::string remove = R"({"op":"delete","id":{"_label":"p","_id":1}})"
                             "\n";

  // The three connections build on each other: the writer stores the document, the reader finds it
  // and fails to delete it, and the admin then deletes it. Changing their order would change the
  // replies.
  auto writer = replies({login("writer", "w"), store, get, upsert, index});
  ASSERT_EQ(writer.size(), 5u);
  EXPECT_EQ(writer[1], R"({"status":"ok","message":{"_label":"p","_id":1}})");
  EXPECT_NE(writer[2].find(R"("status":"ok")"), std::string::npos) << writer[2];
  EXPECT_EQ(writer[3], R"({"status":"ok","message":{}})");
  // READ and WRITE together are not enough to register an index.
  EXPECT_EQ(writer[4], kUnauthorized);

  auto reader = replies({login("reader", "r"), store, get, upsert, remove,
                         R"({"op":"ls"})"
                         "\n",
                         R"({"op":"use","database":"brand_new"})"
                         "\n"});
  ASSERT_EQ(reader.size(), 7u);
  EXPECT_EQ(reader[1], kUnauthorized);
  EXPECT_NE(reader[2].find(R"("status":"ok")"), std::string::npos) << reader[2];
  EXPECT_EQ(reader[3], kUnauthorized);
  EXPECT_EQ(reader[4], kUnauthorized);
  EXPECT_NE(reader[5].find(R"("status":"ok")"), std::string::npos) << reader[5];
  // Switching to a database that does not exist would have to create it, which a READ account may
  // not do; the file check below confirms that nothing was made.
  EXPECT_EQ(reader[6], kUnauthorized);
  EXPECT_FALSE(std::filesystem::exists(dir / "data" / "brand_new"));

  auto admin = replies({login("admin", "a"), index, remove});
  // This account was given kCapabilityAdmin and nothing else, and its delete still passes.
  ASSERT_EQ(admin.size(), 3u);
  EXPECT_EQ(admin[1], R"({"status":"ok","message":"Index registered"})");
  EXPECT_EQ(admin[2], R"({"status":"ok","message":"Vertex deleted"})");
}

TEST_F(DocumentConnectionTest, AnAccountOfAnotherDatabaseHoldsThereOnly) {
  addUser("local", "owner", "o", storage::kCapabilityAdmin);
  addUser("other", "guest", "g", storage::kCapabilityRead | storage::kCapabilityWrite);
  authRequired = true;
  const std::string store = R"({"op":"store","label":"p","entity":{"n":1}})"
                            "\n";
  // The same store line is sent twice. It is refused while the connection is still on "local" and
  // accepted after the switch to "other", so only the current database makes the difference.
  auto lines = replies({login("guest", "g", "other"), store,
                        R"({"op":"use","database":"other"})"
                        "\n",
                        store,
                        R"({"op":"use","database":"local"})"
                        "\n",
                        R"({"op":"use","database":"third"})"
                        "\n"});
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], kAuthenticated);
  EXPECT_EQ(lines[1], kUnauthorized);
  EXPECT_EQ(lines[2], R"({"status":"ok","message":"Database switched"})");
  // Number 1 for this label also shows that the refused store did not end up in "other".
  EXPECT_EQ(lines[3], R"({"status":"ok","message":{"_label":"p","_id":1}})");
  EXPECT_EQ(lines[4], kUnauthorized);
  EXPECT_EQ(lines[5], kUnauthorized);
}

TEST_F(DocumentConnectionTest, FailedLoginsPassTheServersThrottle) {
  addUser("local", "owner", "o", storage::kCapabilityAdmin);
  authRequired = true;
  LoginPolicy policy;
  // Delays of 20 and 40 ms keep the failed logins below from slowing the test down much.
  policy.firstDelay = std::chrono::milliseconds(20);
  policy.longestDelay = std::chrono::milliseconds(40);
  LoginThrottle throttle(policy);
  // The context keeps a plain pointer, so `throttle` has to outlive the connections that use it
  // here.
  context.loginThrottle = &throttle;
  // Five failures close the connection; the lines after them are never read.
  std::vector<std::string> pieces;
  // Seven attempts are sent and five answered, so the last two show that the connection was
  // closed.
  for (int i = 0; i < 7; ++i) pieces.push_back(login("owner", "guess"));
  auto lines = replies(pieces);
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line, kUnauthorized);
  // The peer's failures reach its next connection: it waits for the address's next
  // turn before its check, and the right password still gets in.
  auto line = [](std::string text) {
    // login() ends its text with a line end, while handleLine takes a line without one.
    text.pop_back();
    return text;
  };
  // Both connections made here are given the same peer, which is what ties the second to the
  // failures of the first.
  document::DocumentConnection next(context, "10.0.0.9");
  std::string reply;
  for (int i = 0; i < 2; ++i) next.handleLine(line(login("owner", "guess")), reply);
  // The last failure's check starts no sooner than `begin`, and the address's next
  // check 200 ms after it, however long the failing check itself took.
  const auto begin = std::chrono::steady_clock::now();
  next.handleLine(line(login("owner", "guess")), reply);
  document::DocumentConnection again(context, "10.0.0.9");
  // `reply` still holds text from the failed logins, and the comparison below is with the whole
  // string.
  reply.clear();
  again.handleLine(line(login("owner", "o")), reply);
  EXPECT_EQ(reply, std::string(kAuthenticated) + "\n");
  // Only a lower bound, so a slow machine cannot make the check fail.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(200));
}

TEST_F(DocumentConnectionTest, BeforeLoginALineHoldsOnlyWhatALoginNeeds) {
  addUser("local", "owner", "o", storage::kCapabilityAdmin);
  authRequired = true;
  // The padding alone is as long as the limit, so with the members around it the first piece is
  // already over, while its line end comes only in the next piece.
  const std::string pad(net::kPreLoginMessageLimit, 'x');
  // The line ends the connection once it passes the limit, before its end arrives.
  auto lines = replies({R"({"op":"server_info","pad":")" + pad, "\"}\n", login("owner", "o")});
  // No reply at all, not even an error, and the valid login that follows is not answered either.
  EXPECT_TRUE(lines.empty());
  // After a login, long lines are read.
  lines = replies({login("owner", "o"), R"({"op":"server_info","pad":")" + pad + "\"}\n"});
  // The same long request now gets its reply, so the lower limit applies only until the login.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], kAuthenticated);
}

TEST_F(DocumentConnectionTest, ALineOverTheCapEndsTheConnection) {
  std::vector<std::string> pieces = {"{\"op\":\"server_info\"}\n{\"pad\":\""};
  const std::string block(8u * 1024 * 1024, 'x');
  // Counts from 0 up to and including the cap, so the blocks add up to more than the cap whatever
  // its value. With a cap of 16 MiB, blocks would be added at 0, 8 and 16 MiB, making 24.
  for (std::size_t sent = 0; sent <= document::kMaxJsonLine; sent += block.size())
    pieces.push_back(block);
  pieces.push_back("\"}\n{\"op\":\"server_info\"}\n");
  auto lines = replies(pieces);
  // The request before the long line is answered, and the one after it is not.
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace korvane::server::document
