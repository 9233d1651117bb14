// The embedding library's hosted MCP endpoint and memory functions, in-process: the
// start codes and what they leave behind, the guarded HTTP rules, stops that never
// wait for a silent peer, and memory functions that answer the tools' own texts.

#include "mcp/hosted/hosted_endpoint.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "access/environment.h"
#include "access/korvanedb.h"
#include "base/json_value.h"
#include "engine/storage/registry.h"
#include "mcp/http/http_transport.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/scoped_environment.h"
#include "support/temp_dir.h"

namespace korvane::mcp::hosted {
namespace {

using korvane::testing::connectLoopback;
using korvane::testing::freeLoopbackPort;
using korvane::testing::LogCapture;
using korvane::testing::readToEnd;

// Sixteen characters, the shortest length these tests start with: the same text cut to fifteen is
// refused with code 2 below. Shortening it would make every start() in this file fail.
constexpr const char* kToken = "0123456789abcdef";

// Takes over a string returned by the C functions: it is copied, then given back through
// korvanedb_free, so no test holds the raw pointer. A null becomes the text "NULL", because
// building a std::string from a null pointer is undefined and the tests need something to compare
// with.
std::string take(char* text) {
  if (text == nullptr) return "NULL";
  std::string out(text);
  korvanedb_free(text);
  return out;
}

// A send may take only part of the bytes, so the rest is offered again until none is left.
// MSG_NOSIGNAL keeps a peer that has already closed from ending the test process with SIGPIPE. A
// failed send returns quietly; the caller notices it in the answer it reads.
void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Gives each test its own data directory and environment. The endpoint is one per process, not one
// per environment, so an endpoint left running by one test would make the next test's start() fail
// with code 5.
class HostedEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = korvanedb_open((dir_.str() + "/data").c_str(), 1u << 30);
    ASSERT_NE(env_, nullptr);
  }
  // Closing the environment also stops its endpoint, which is why most tests start one and never
  // stop it.
  void TearDown() override { korvanedb_close(env_); }

  // Starts the endpoint on a free port (another program may take the port between
  // the look and the bind: then a second one is tried).
  int start(const char* sources = "default\nother", const char* folders = "") {
    // Code 3 means the port is in use. Starting from it lets the loop run at least once, and 0 or
    // another refusal ends it at once. After three taken ports the 3 is returned and the caller's
    // assertion fails. port_ keeps the last port tried, which the request helpers then use.
    int code = 3;
    for (int attempt = 0; attempt < 3 && code == 3; ++attempt) {
      port_ = freeLoopbackPort();
      code = korvanedb_mcp_start(env_, "default", sources, folders, port_, kToken);
    }
    return code;
  }

  // The whole answer to one POST of `body` with `headers` (lines ending "\r\n").
  std::string post(std::string_view body, std::string_view headers) const {
    int fd = connectLoopback(port_);
    if (fd < 0) return "(no connection)";
    // Content-Length counts the bytes of the body alone, and the empty line after it ends the
    // head. The caller's headers go in front of Content-Type, so a last header without its "\r\n"
    // would run into it.
    sendAll(fd, std::string("POST / HTTP/1.1\r\n") + std::string(headers) +
                    "Content-Type: application/json\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + std::string(body));
    std::string answer = readToEnd(fd);
    ::close(fd);
    return answer;
  }

  // Built anew on each call because port_ changes with each start; before a start it would name
  // port 0.
  std::string rightHeaders() const {
    return "Host: 127.0.0.1:" + std::to_string(port_) + "\r\nAuthorization: Bearer " + kToken +
           "\r\n";
  }

  // The body of the answer to a JSON-RPC message sent as it should be.
  std::string call(std::string_view message) const {
    std::string answer = post(message, rightHeaders());
    // The head ends at the first empty line, and adding 4 steps over its "\r\n\r\n". An answer
    // without one is returned whole, so that a failing test shows what came. The status is checked
    // with EXPECT because ASSERT cannot be used in a function that returns a value.
    const std::size_t body = answer.find("\r\n\r\n");
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    return body == std::string::npos ? answer : answer.substr(body + 4);
  }

  // The text a tool answers through the endpoint.
  std::string toolText(std::string_view name, std::string_view arguments) const {
    // The arguments are pasted in as raw JSON and the name goes between quotes unescaped, so
    // callers pass a complete JSON object and a plain tool name.
    std::string reply =
        call(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" +
             std::string(name) + R"(","arguments":)" + std::string(arguments) + "}}");
    // A tool's answer is JSON text carried as a string inside the JSON-RPC reply. Reading the
    // reply takes off that outer layer of escaping, so tests compare with the tool's own text. A
    // reply that cannot be parsed or has no result comes back in parentheses, which matches no
    // expected text.
    auto parsed = readJson(reply, JsonReadRules{});
    if (!parsed) return "(no JSON: " + reply + ")";
    const JsonValue* result = parsed->find("result");
    if (result == nullptr) return "(no result: " + reply + ")";
    return result->find("content")->items().front().find("text")->asString();
  }

  // Outlives the environment: TearDown closes env_ before the members are destroyed.
  korvane::testing::TempDir dir_;
  korvanedb_env* env_ = nullptr;
  std::uint16_t port_ = 0;
};

TEST(EntryLinesTest, LinesAreTrimmedAndEmptyOnesDropped) {
  struct Case {
    std::string_view text;
    std::vector<std::string> entries;
  };
  // In "a\n\n b \r" the empty middle line goes and " b \r" is trimmed to "b". In
  // "light\t/x/y\r\n/z" the carriage return is trimmed from the end of the first line, but the tab
  // between its two parts stays.
  const Case cases[] = {
      {"a\n\n b \r", {"a", "b"}}, {"", {}},
      {"\n \t\r\n", {}},          {"light\t/x/y\r\n/z", {"light\t/x/y", "/z"}},
      {"one", {"one"}},
  };
  for (const Case& c : cases) EXPECT_EQ(hosted::splitEntryLines(c.text), c.entries) << c.text;
}

// Each call spoils one argument and keeps the others usable, so code 2 can be put down to that
// argument. The empty sources and folders are not the cause: the test with a port in use passes
// the same values and gets as far as the bind.
TEST_F(HostedEndpointTest, InvalidArgumentsStartNothing) {
  const std::uint16_t port = freeLoopbackPort();
  EXPECT_EQ(korvanedb_mcp_start(nullptr, "default", "", "", port, kToken), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", "", port, "0123456789abcde"), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, "", "", "", port, kToken), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", "", 0, kToken), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, nullptr, "", "", port, kToken), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", nullptr, "", port, kToken), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", nullptr, port, kToken), 2);
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", "", port, nullptr), 2);
  EXPECT_EQ(korvanedb_mcp_running(env_), 0);
  EXPECT_EQ(korvanedb_mcp_running(nullptr), 0);
  // Stop answers 0 when there was nothing to stop, also for a null environment, and 1 when it
  // ended a running endpoint.
  EXPECT_EQ(korvanedb_mcp_stop(env_), 0);
  EXPECT_EQ(korvanedb_mcp_stop(nullptr), 0);
}

// A token nobody could send in a header, or one of blanks anybody could, starts
// nothing and is named.
TEST_F(HostedEndpointTest, BlankOrShortTokensAreRefusedByName) {
  // All but the first and the last are at least sixteen characters long, so their refusal comes
  // from the blank or control character they hold, not from their length.
  const std::string tokens[] = {"",
                                std::string(32, ' '),
                                std::string(16, '\t'),
                                "0123456789abcdef 0123456789abcdef",
                                "0123456789abcdef\x7f",
                                "0123456789abcdef\n",
                                "0123456789abcde"};
  for (const std::string& token : tokens) {
    EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", "", freeLoopbackPort(), token.c_str()), 2)
        << token;
    EXPECT_STREQ(korvanedb_mcp_last_error(), "EndpointTokenRefused") << token;
    EXPECT_EQ(korvanedb_mcp_running(env_), 0) << token;
  }
  // A start that succeeds must also wipe the error name the refusals above left behind.
  ASSERT_EQ(start(), 0);
  EXPECT_STREQ(korvanedb_mcp_last_error(), "");
}

TEST_F(HostedEndpointTest, DatabaseNamesAreCheckedAsEveryDatabaseNameIs) {
  LogCapture log(log::Style::kPlain);
  const std::pair<const char*, const char*> cases[] = {
      {"", "BadPathName"},          {".", "BadPathName"},   {"..", "BadPathName"},
      {"../x", "BadPathName"},      {"a/b", "BadPathName"}, {"a\\b", "BadPathName"},
      {"exchange", "ReservedName"},
  };
  for (const auto& [name, error] : cases) {
    EXPECT_EQ(korvanedb_mcp_start(env_, name, "", "", freeLoopbackPort(), kToken), 2) << name;
    EXPECT_STREQ(korvanedb_mcp_last_error(), error) << name;
    EXPECT_EQ(korvanedb_mcp_running(env_), 0) << name;
  }
  EXPECT_EQ(log.count("korvanedb_mcp_start: listening"), 0u);
  // These are the places "../x" and "a/b" would reach if they were joined to the data directory
  // unchecked: x beside it, and a inside it.
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "data" / "a"));
  // A good name starts, and clears the last error.
  ASSERT_EQ(start(), 0);
  EXPECT_STREQ(korvanedb_mcp_last_error(), "");
}

TEST_F(HostedEndpointTest, OneEndpointPerProcessAndAStartAfterAStop) {
  LogCapture log(log::Style::kPlain);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(
      log.count("info(ffi): korvanedb_mcp_start: listening on 127.0.0.1:" + std::to_string(port_)),
      1u);
  EXPECT_EQ(korvanedb_mcp_running(env_), 1);
  // Code 1 says this environment already has its endpoint, even though a different free port is
  // asked for. A second environment in the same process gets 5 instead, and asking it to stop must
  // not touch the first one's endpoint.
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", "", freeLoopbackPort(), kToken), 1);

  korvanedb_env* other = korvanedb_open((dir_.str() + "/other").c_str(), 1u << 30);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(korvanedb_mcp_start(other, "default", "", "", freeLoopbackPort(), kToken), 5);
  EXPECT_EQ(korvanedb_mcp_running(other), 0);
  EXPECT_EQ(korvanedb_mcp_stop(other), 0);
  korvanedb_close(other);  // stops nothing of the first environment
  EXPECT_EQ(korvanedb_mcp_running(env_), 1);

  EXPECT_EQ(korvanedb_mcp_stop(env_), 1);
  EXPECT_EQ(korvanedb_mcp_running(env_), 0);
  // The port itself must be closed after a stop, not only the running flag cleared.
  EXPECT_EQ(connectLoopback(port_), -1);
  EXPECT_EQ(korvanedb_mcp_stop(env_), 0);
  ASSERT_EQ(start(), 0);
  EXPECT_EQ(korvanedb_mcp_running(env_), 1);
}

TEST_F(HostedEndpointTest, APortInUseIsNamedAndLeavesNothingRunning) {
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The address was zeroed, so its port is 0 and the kernel picks a free one; getsockname then
  // reads back which. The socket stays open and listening until the refusal has been checked.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  socklen_t size = sizeof address;
  ::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &size);
  const std::uint16_t port = ntohs(address.sin_port);

  // Called directly, not through start(), which would answer code 3 by trying another port and so
  // hide it.
  EXPECT_EQ(korvanedb_mcp_start(env_, "default", "", "", port, kToken), 3);
  EXPECT_STREQ(korvanedb_mcp_last_error(), "AddressInUse");
  EXPECT_EQ(korvanedb_mcp_running(env_), 0);
  ::close(taken);
  // A later start clears the last error.
  ASSERT_EQ(start(), 0);
  EXPECT_STREQ(korvanedb_mcp_last_error(), "");
}

TEST_F(HostedEndpointTest, OnlyLoopbackNamesWithTheTokenGetIn) {
  ASSERT_EQ(start(), 0);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string port = std::to_string(port_);
  const std::string bearer = std::string("Authorization: Bearer ") + kToken + "\r\n";
  struct Case {
    std::string headers;
    std::string status;
  };
  // The right token does not help a foreign Host, which gets 403. With a loopback Host, a missing
  // token, a token with one character too many and the Basic scheme each get 401. The host name
  // and the word "bearer" match in either case. A foreign Origin is still answered, but without
  // the header a browser needs to let that page read the answer.
  const Case cases[] = {
      {"Host: evil:" + port + "\r\n" + bearer, "HTTP/1.1 403"},
      {"Host: 127.0.0.1:" + port + "\r\n", "HTTP/1.1 401"},
      {"Host: 127.0.0.1:" + port + "\r\nAuthorization: Bearer " + kToken + "0\r\n", "HTTP/1.1 401"},
      {"Host: 127.0.0.1:" + port + "\r\nAuthorization: Basic " + kToken + "\r\n", "HTTP/1.1 401"},
      {"Host: LOCALHOST:" + port + "\r\nAuthorization: bearer " + kToken + "\r\n", "HTTP/1.1 200"},
      {"Host: 127.0.0.1:" + port + "\r\n" + bearer + "Origin: https://evil.example\r\n",
       "HTTP/1.1 200"},
  };
  for (const Case& c : cases) {
    const std::string answer = post(ping, c.headers);
    EXPECT_EQ(answer.rfind(c.status, 0), 0u) << c.headers << answer;
    // Guarded mode answers no page of another site, whatever it asked.
    EXPECT_EQ(answer.find("Access-Control-Allow-Origin"), std::string::npos) << answer;
  }
  // No shutdown path: the endpoint is stopped by its host only.
  int fd = connectLoopback(port_);
  // Host and token are both right here, so nothing but the path can keep this request from
  // working. Reading to the end first makes sure the server has dealt with it before the running
  // state is checked.
  sendAll(fd, "POST /admin/shutdown HTTP/1.1\r\n" + std::string("Host: 127.0.0.1:") + port +
                  "\r\n" + bearer + "Content-Length: 0\r\n\r\n");
  readToEnd(fd);
  ::close(fd);
  EXPECT_EQ(korvanedb_mcp_running(env_), 1);
  EXPECT_NE(call(ping).find(R"("result":{})"), std::string::npos);
}

TEST_F(HostedEndpointTest, TheDesktopHostsToolsAreListed) {
  ASSERT_EQ(start(), 0);
  const std::string tools = call(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  for (const char* hidden :
       {"logic_prove", "federation_save", "federation_search", "memory_share", "memory_fetch"}) {
    // The quoted "name" key is searched for, so a tool merely mentioned in another tool's
    // description does not count as listed.
    EXPECT_EQ(tools.find(std::string("\"name\":\"") + hidden + "\""), std::string::npos) << hidden;
  }
  for (const char* shown : {"memory_save", "memory_context", "list_sources", "query_source"}) {
    EXPECT_NE(tools.find(std::string("\"name\":\"") + shown + "\""), std::string::npos) << shown;
  }
}

TEST_F(HostedEndpointTest, TheDataSourceToolsAnswerThroughTheEndpoint) {
  ASSERT_EQ(start(), 0);
  // The list follows the lines of start()'s default sources, in their order. "other" appears
  // although this test never opened or wrote to it.
  EXPECT_EQ(toolText("list_sources", "{}"), R"({"sources":["default","other"]})");
  EXPECT_EQ(toolText("memory_share", R"({"name":"A"})"),
            R"({"error": "That tool is not available in KorvaneDB Desktop"})");
  const std::string unknown = "{\"database\":\"nope\",\"query\":\"g.V()\"}";
  EXPECT_EQ(toolText("query_source", unknown),
            R"({"error": "That database is not a listed data source"})");
  const std::string count = "{\"database\":\"default\",\"query\":\"g.V().count()\"}";
  EXPECT_EQ(toolText("query_source", count), R"({"results": [0]})");
}

// The peers below never close and never finish a request: the only thing besides the
// stop that ends their wait is their request deadline, counted from their connection.
// The stop returns before it could have come, and it is the server that closes them.
TEST_F(HostedEndpointTest, AStopDoesNotWaitForAPeerThatSendsNothing) {
  ASSERT_EQ(start(), 0);
  // One peer connected and silent, another half-way through its head.
  const auto connected = std::chrono::steady_clock::now();
  // The clock was read before either peer connected, so the measured time is never shorter than a
  // peer's own wait. If it is under the request timeout, neither deadline can have passed.
  const int silent = connectLoopback(port_);
  const int halfway = connectLoopback(port_);
  ASSERT_GE(silent, 0);
  ASSERT_GE(halfway, 0);
  sendAll(halfway, "POST / HTTP/1.1\r\nHost: 127.0.0.1:");
  // Connections are accepted in the order they came: once a later one is answered,
  // the transport has taken both into service.
  EXPECT_NE(call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").find(R"("result":{})"),
            std::string::npos);
  EXPECT_EQ(korvanedb_mcp_stop(env_), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - connected, http::HttpLimits{}.requestTimeout);
  // Empty text means the server closed the connection without sending even an error answer.
  EXPECT_EQ(readToEnd(silent), "");
  EXPECT_EQ(readToEnd(halfway), "");
  ::close(silent);
  ::close(halfway);
}

TEST_F(HostedEndpointTest, ClosingTheEnvironmentStopsItsEndpoint) {
  ASSERT_EQ(start(), 0);
  const auto connected = std::chrono::steady_clock::now();
  const int silent = connectLoopback(port_);
  EXPECT_NE(call(R"({"jsonrpc":"2.0","id":1,"method":"ping"})").find(R"("result":{})"),
            std::string::npos);
  korvanedb_close(env_);
  EXPECT_LT(std::chrono::steady_clock::now() - connected, http::HttpLimits{}.requestTimeout);
  EXPECT_EQ(readToEnd(silent), "");
  EXPECT_EQ(connectLoopback(port_), -1);
  ::close(silent);
  // TearDown closes env_ again, so it must point to an open environment and not to the one just
  // closed. Reopening the same directory also shows that the endpoint does not come back by
  // itself, and that the process can start a new one.
  env_ = korvanedb_open((dir_.str() + "/data").c_str(), 1u << 30);
  ASSERT_NE(env_, nullptr);
  EXPECT_EQ(korvanedb_mcp_running(env_), 0);
  ASSERT_EQ(start(), 0);
}

TEST_F(HostedEndpointTest, MemoryFunctionsAnswerTheToolsTexts) {
  // Both roads read one fixed clock, so that the hotness scores agree to the byte
  // whichever second each call falls in.
  korvane::testing::ScopedEnvironment fixed("KORVANE_TEST_FIXED_NOW_MS", "1700000000000");
  ASSERT_EQ(start(), 0);
  // The memories are written through the endpoint and read back through the C functions, so both
  // must work on the same "default" database.
  ASSERT_EQ(toolText("memory_save", R"({"name":"Ada","type":"person","body":"hello \"q\""})"),
            R"({"message": "Entity saved."})");
  ASSERT_EQ(toolText("memory_save", R"({"name":"Bob","type":"person","body":"b"})"),
            R"({"message": "Entity saved."})");
  ASSERT_EQ(toolText("memory_relate", R"({"source":"Ada","target":"Bob","relation":"knows"})"),
            R"({"message": "Relationship created."})");

  // Each pair is read with no access counted in between, so the texts must agree
  // to the byte.
  EXPECT_EQ(take(korvanedb_memory_list(env_, "default")), toolText("memory_list", "{}"));
  EXPECT_EQ(take(korvanedb_memory_search(env_, "default", "Ad")),
            toolText("memory_search", R"({"query":"Ad"})"));
  EXPECT_EQ(take(korvanedb_memory_hottest(env_, "default", 5)),
            toolText("memory_hottest", R"({"n":5})"));
  // Asking for zero entries is a valid question with an empty answer, not a refusal.
  EXPECT_EQ(take(korvanedb_memory_hottest(env_, "default", 0)), R"({"results":[]})");
  const std::string context = take(korvanedb_memory_context(env_, "default", "Ada"));
  EXPECT_EQ(context, toolText("memory_context", R"({"name":"Ada"})"));
  EXPECT_EQ(context.rfind(R"({"entity":{"name":"Ada","type":"person","body":"hello \"q\""})", 0),
            0u)
      << context;
  // An unknown name gets a placeholder entity of type "unknown" with empty lists, where a null
  // argument would get a null.
  EXPECT_EQ(take(korvanedb_memory_context(env_, "default", "Nobody")),
            R"({"entity":{"name":"Nobody","type":"unknown","body":""},"neighbors":[],"edges":[]})");

  // memory_context counts an access, as the tool does: Ada now leads.
  const std::string hottest = take(korvanedb_memory_hottest(env_, "default", 1));
  EXPECT_NE(hottest.find(R"("name":"Ada")"), std::string::npos) << hottest;
}

TEST_F(HostedEndpointTest, MemoryFunctionsRefuseWhatTheyCannotAnswer) {
  LogCapture log(log::Style::kPlain);
  EXPECT_EQ(take(korvanedb_memory_list(nullptr, "default")), "NULL");
  EXPECT_EQ(take(korvanedb_memory_list(env_, nullptr)), "NULL");
  EXPECT_EQ(take(korvanedb_memory_context(env_, "default", nullptr)), "NULL");
  EXPECT_EQ(take(korvanedb_memory_search(env_, "default", nullptr)), "NULL");
  EXPECT_EQ(take(korvanedb_memory_hottest(env_, nullptr, 3)), "NULL");
  for (const char* bad : {"", ".", "..", "a/b", "a\\b"}) {
    EXPECT_EQ(take(korvanedb_memory_list(env_, bad)), "NULL") << bad;
  }
  // One line for each of the five bad names. The null arguments above add none with this error, or
  // the count would be higher.
  EXPECT_EQ(log.count("error(ffi): korvanedb_memory_list failed: BadPathName"), 5u);
  // A valid name that was never used answers an empty list instead of failing.
  EXPECT_EQ(take(korvanedb_memory_list(env_, "fresh")), R"({"results":[]})");
}

TEST_F(HostedEndpointTest, RelabelChangesOnlyWhatTheOlderLayoutLetsChange) {
  EXPECT_EQ(korvanedb_relabel_vertex(nullptr, "default", 1, "x"), 0);
  EXPECT_EQ(korvanedb_relabel_vertex(env_, nullptr, 1, "x"), 0);
  // A database the environment has not opened is not opened for it.
  EXPECT_EQ(korvanedb_relabel_vertex(env_, "legacy", 1, "x"), 0);
  // Still no database at all, so the refused relabels created nothing, neither "default" nor
  // "legacy".
  EXPECT_EQ(take(korvanedb_list_databases((dir_.str() + "/data").c_str())), "[]");

  const std::string id = take(korvanedb_query(env_, "default", "g.addV('Root').id()"));
  // The answer is a list such as "[12]": dropping the first character leaves "12]", and stoull
  // stops at the bracket and gives 12.
  const std::uint64_t b = std::stoull(id.substr(1));
  EXPECT_EQ(korvanedb_relabel_vertex(env_, "default", b, "Other"), 0);  // labels are final
  EXPECT_EQ(take(korvanedb_query(env_, "default", "g.V().label()")), R"(["Root"])");

  // Applies to databases created from here on, so it must be set before the first query on
  // "legacy". "default" already exists and keeps its layout, which lets one environment show both
  // behaviours.
  env_->registry->newDatabaseLayout = storage::StorageLayout::kLayoutA;
  const std::string legacy =
      take(korvanedb_query(env_, "legacy", "g.addV('Root').property('name','a').id()"));
  // stoull throws on text that does not begin with a number, so an error text has to stop the test
  // here, where it is also printed.
  ASSERT_EQ(legacy.front(), '[') << legacy;
  const std::uint64_t a = std::stoull(legacy.substr(1));
  EXPECT_EQ(korvanedb_relabel_vertex(env_, "legacy", a, "Other"), 1);
  // The label has changed while the vertex keeps its name property, and there is still just one
  // vertex.
  EXPECT_EQ(take(korvanedb_query(env_, "legacy", "g.V().project('l','n').by(label).by('name')")),
            R"([{"l":"Other","n":"a"}])");
  EXPECT_EQ(korvanedb_relabel_vertex(env_, "legacy", a + 1000, "Other"), 0);  // no such vertex
  EXPECT_EQ(korvanedb_relabel_vertex(env_, "legacy", a, nullptr), 0);
}

}  // namespace
}  // namespace korvane::mcp::hosted
