// The HTTP transport in open and guarded mode, driven with raw requests.

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "http_fixture.h"
#include "mcp/http/http_head.h"
#include "mcp/http/http_responses.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::mcp::testing {
namespace {

using korvane::testing::LogCapture;

constexpr std::string_view kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
constexpr std::string_view kNotification =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
constexpr std::string_view kAccepted =
    "HTTP/1.1 202 Accepted\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

using OpenModeTest = HttpTransportTest;

TEST_F(OpenModeTest, AnswersOneMessagePerPost) {
  startTransport();
  EXPECT_EQ(post(kPing), okResponse(kPong));
  EXPECT_EQ(post(kNotification), kAccepted);
  // An empty body is handed on and answered as the parse error it is.
  EXPECT_EQ(
      post(""),
      okResponse(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})"));
  EXPECT_EQ(exchange("GET / HTTP/1.1\r\nHost: " + host() + "\r\n\r\n"),
            http::kHttpMethodNotAllowed);
}

TEST_F(OpenModeTest, OnlyTheOwnOriginAndListedOnesGetIn) {
  startTransport([](http::HttpTransportOptions& options) {
    options.allowedOrigins = {"http://app.example:8080"};
  });
  struct Page {
    std::string origin;  // empty: no Origin line
    bool trusted;
  };
  const std::string portText = std::to_string(port_);
  const Page pages[] = {
      {"http://" + host(), true},
      {"http://127.0.0.1:3000", false},         // another port
      {"http://localhost:" + portText, false},  // another loopback name than the Host's
      {"http://[::1]:" + portText, false},
      {"null", false},
      {"https://" + host(), false},  // the other scheme
      {"https://evil.example", false},
      {"http://app.example:8080", true},  // listed in the settings
      {"", true},                         // a program, not a page
  };
  // A browser sends these three without asking first: the refusal must not depend on
  // the type.
  const std::string_view types[] = {"application/json", "text/plain",
                                    "application/x-www-form-urlencoded"};
  int saved = 0;
  std::vector<std::pair<std::string, bool>> names;
  for (const Page& page : pages) {
    const std::string originLine = page.origin.empty() ? "" : "Origin: " + page.origin + "\r\n";
    const std::string cors = page.origin.empty() ? ""
                                                 : "Access-Control-Allow-Origin: " + page.origin +
                                                       "\r\nVary: Origin\r\n";
    for (std::string_view type : types) {
      const std::string name = "saved" + std::to_string(saved++);
      names.emplace_back(name, page.trusted);
      const std::string save =
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_save","arguments":{"name":")" +
          name + R"(","type":"t"}}})";
      const std::string answer = exchange(postRequest(type, save, originLine));
      if (page.trusted) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << page.origin << " " << type;
        EXPECT_NE(answer.find("Content-Length: "), std::string::npos);
        EXPECT_EQ(answer.find("Access-Control-Allow-Origin") != std::string::npos,
                  !page.origin.empty())
            << answer;
        if (!page.origin.empty()) {
          EXPECT_NE(answer.find(cors), std::string::npos) << answer;
        }
      } else {
        EXPECT_EQ(answer, http::kHttpForbidden) << page.origin << " " << type;
      }
    }
    // A preflight of an untrusted page gets no CORS lines either.
    const std::string preflight =
        exchange("OPTIONS / HTTP/1.1\r\nHost: " + host() + "\r\n" + originLine +
                 "Access-Control-Request-Method: POST\r\n\r\n");
    EXPECT_EQ(preflight, page.trusted ? http::formatPreflightResponse(cors)
                                      : std::string(http::kHttpForbidden))
        << page.origin;
  }
  // What the refused pages sent changed nothing.
  const std::string list = post(
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"memory_list","arguments":{}}})");
  for (const auto& [name, trusted] : names) {
    EXPECT_EQ(list.find("\\\"" + name + "\\\"") != std::string::npos, trusted) << name;
  }

  // Names rebound to this address are refused before anything runs.
  const std::string body(kPing);
  const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
  for (std::string hostLine : {std::string("Host: evil.example:") + portText + "\r\n",
                               std::string("Host: 127.0.0.1:1\r\n"), std::string()}) {
    EXPECT_EQ(exchange("POST / HTTP/1.1\r\n" + hostLine + length + "\r\n" + body),
              http::kHttpForbidden)
        << hostLine;
  }
  EXPECT_EQ(
      exchange("POST / HTTP/1.1\r\nHost: LOCALHOST:" + portText + "\r\n" + length + "\r\n" + body),
      okResponse(kPong));
  // The own origin follows the Host the request names.
  EXPECT_EQ(exchange("POST / HTTP/1.1\r\nHost: localhost:" + portText +
                     "\r\nOrigin: http://localhost:" + portText + "\r\n" + length + "\r\n" + body),
            okResponse(kPong, "Access-Control-Allow-Origin: http://localhost:" + portText +
                                  "\r\nVary: Origin\r\n"));
}

TEST_F(OpenModeTest, BodyLengthRules) {
  startTransport();
  auto withHeaders = [&](std::string_view lengthLines, std::string_view body) {
    return exchange("POST / HTTP/1.1\r\nHost: " + host() + "\r\n" + std::string(lengthLines) +
                    "\r\n" + std::string(body));
  };
  // The header is found by its name in any case; only its own line counts.
  EXPECT_EQ(
      withHeaders("content-length: 2\r\n", "{}"),
      okResponse(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"Invalid Request: missing 'jsonrpc' field"}})"));
  EXPECT_EQ(withHeaders("CONTENT-LENGTH: 40\r\n", kPing), okResponse(kPong));
  EXPECT_EQ(withHeaders("X-Content-Length: 40\r\n", kPing), http::kHttpLengthRequired);
  EXPECT_EQ(withHeaders("", kPing), http::kHttpLengthRequired);
  EXPECT_EQ(withHeaders("Content-Length: 40\r\nContent-Length: 41\r\n", kPing),
            http::kHttpBadRequest);
  EXPECT_EQ(withHeaders("Content-Length: 40\r\nContent-Length: 40\r\n", kPing), okResponse(kPong));
  EXPECT_EQ(withHeaders("Content-Length: forty\r\n", kPing), http::kHttpBadRequest);
  EXPECT_EQ(withHeaders("Content-Length: 16777217\r\n", ""), http::kHttpPayloadTooLarge);
  EXPECT_EQ(withHeaders("Content-Length: 99999999999999999999999\r\n", ""), http::kHttpBadRequest);
  // Bytes past the announced length are not part of the message.
  EXPECT_EQ(withHeaders("Content-Length: 40\r\n", std::string(kPing) + "trailing"),
            okResponse(kPong));
}

TEST_F(OpenModeTest, TheLargestBodyIsServed) {
  startTransport();
  // 16 MiB of blanks around a message is still one message.
  std::string body(http::kMaxHttpBody, ' ');
  body.replace(0, kPing.size(), kPing);
  EXPECT_EQ(post(body), okResponse(kPong));
}

TEST_F(OpenModeTest, BrokenRequestsEndTheirConnectionOnly) {
  startTransport();
  const std::string partialBody =
      "POST / HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: 40\r\n\r\n{\"jsonrpc\"";
  for (std::string request : {std::string("POST / HTTP/1.1\r\nHost: "), partialBody,
                              std::string(http::kMaxHttpHead, 'a')}) {
    int fd = korvane::testing::connectLoopback(port_);
    ASSERT_GE(fd, 0);
    sendAll(fd, request);
    if (request.size() != http::kMaxHttpHead) ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(korvane::testing::readToEnd(fd), "") << request.substr(0, 40);
    ::close(fd);
  }
  EXPECT_EQ(post(kPing), okResponse(kPong));
}

constexpr std::int64_t kHeadMillis = 300;
constexpr std::int64_t kRequestMillis = 400;

// A connection whose head has arrived and whose body is on its way.
int openWithHalfABody(std::uint16_t port, const std::string& host) {
  int fd = korvane::testing::connectLoopback(port);
  sendAll(fd, "POST / HTTP/1.1\r\nHost: " + host + "\r\nContent-Length: " +
                  std::to_string(kPing.size()) + "\r\n\r\n" + std::string(kPing.substr(0, 10)));
  return fd;
}

std::string finishBody(int fd) {
  sendAll(fd, kPing.substr(10));
  std::string answer = korvane::testing::readToEnd(fd);
  ::close(fd);
  return answer;
}

// Whether the peer of `fd` still holds its connection open: nothing to read and no end.
bool stillOpen(int fd) {
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

TEST_F(OpenModeTest, ASilentPeerHoldsNobodyElse) {
  // No deadline would drop the silent peers while the test runs.
  startTransport([](http::HttpTransportOptions& options) {
    options.limits.headTimeout = std::chrono::hours(1);
    options.limits.requestTimeout = std::chrono::hours(1);
  });
  int silent = korvane::testing::connectLoopback(port_);
  ASSERT_GE(silent, 0);
  int slow = korvane::testing::connectLoopback(port_);
  ASSERT_GE(slow, 0);
  sendAll(slow, "POST / HTTP/1.1\r\nHost: ");  // and then nothing
  // Others are served meanwhile: the answer comes while both are still held.
  EXPECT_EQ(post(kPing), okResponse(kPong));
  EXPECT_TRUE(stillOpen(silent));
  EXPECT_TRUE(stillOpen(slow));
  ::close(silent);
  ::close(slow);
}

TEST_F(OpenModeTest, ConnectionsWithoutAHeadAreDroppedAtTheHeadDeadline) {
  startTransport([](http::HttpTransportOptions& options) {
    options.limits.headTimeout = std::chrono::milliseconds(kHeadMillis);
    options.limits.requestTimeout = std::chrono::hours(1);
  });
  // Its head came in time: the head's deadline is no longer its business.
  const int whole = openWithHalfABody(port_, host());
  waitForHeads(1);
  const std::int64_t started = monotonicMillis();
  int silent = korvane::testing::connectLoopback(port_);
  ASSERT_GE(silent, 0);
  int slow = korvane::testing::connectLoopback(port_);
  ASSERT_GE(slow, 0);
  sendAll(slow, "POST / HTTP/1.1\r\nHost: ");  // and then nothing
  // Both silent peers are dropped without an answer once their time is up.
  EXPECT_EQ(korvane::testing::readToEnd(silent), "");
  EXPECT_EQ(korvane::testing::readToEnd(slow), "");
  EXPECT_GE(monotonicMillis() - started, kHeadMillis);
  ::close(silent);
  ::close(slow);
  EXPECT_EQ(finishBody(whole), okResponse(kPong));
}

TEST_F(OpenModeTest, SilentConnectionsBeyondTheCapGiveWayToClients) {
  // No deadline would free a slot while the test runs: only giving way does.
  startTransport([](http::HttpTransportOptions& options) {
    options.limits.headTimeout = std::chrono::hours(1);
    options.limits.requestTimeout = std::chrono::hours(1);
  });
  const std::size_t silentCount = options_.limits.maxConnections + 16;
  std::vector<int> silent;
  for (std::size_t i = 0; i < silentCount; ++i) {
    silent.push_back(korvane::testing::connectLoopback(port_));
    ASSERT_GE(silent.back(), 0);
  }
  // A client that comes after all of them is served.
  EXPECT_EQ(post(kPing), okResponse(kPong));
  EXPECT_LE(gauges_.unproven.load(), options_.limits.maxConnectionsUnproven);
  // The oldest silent ones were closed to make room.
  EXPECT_EQ(korvane::testing::readToEnd(silent.front()), "");
  for (int fd : silent) ::close(fd);
}

TEST_F(OpenModeTest, ARequestNotWholeByItsDeadlineIsDropped) {
  startTransport([](http::HttpTransportOptions& options) {
    options.limits.headTimeout = std::chrono::hours(1);
    options.limits.bodyTimeout = std::chrono::hours(1);
    options.limits.requestTimeout = std::chrono::milliseconds(kRequestMillis);
  });
  const std::int64_t started = monotonicMillis();
  const int holder = openWithHalfABody(port_, host());
  EXPECT_EQ(korvane::testing::readToEnd(holder), "");
  EXPECT_GE(monotonicMillis() - started, kRequestMillis);
  ::close(holder);
  EXPECT_EQ(post(kPing), okResponse(kPong));
}

TEST_F(OpenModeTest, ShutdownTakesTheTokenWrittenBesideTheData) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  korvane::testing::TempDir folder;
  startTransport([&](http::HttpTransportOptions& options) {
    options.token = "0123456789abcdef0123456789abcdef";
    options.tokenFolder = folder.str();
  });
  const std::filesystem::path file =
      folder.path() / ("mcp_http_" + std::to_string(port_) + ".token");
  std::string token;
  std::getline(std::ifstream(file), token);
  EXPECT_EQ(token, options_.token);
  EXPECT_EQ(std::filesystem::status(file).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  EXPECT_TRUE(log.contains("info(mcp): HTTP: POST /admin/shutdown takes the bearer token in " +
                           file.string()));

  const std::string bearer = "Authorization: Bearer " + token + "\r\n";
  // A page cannot stop the transport, not even its own origin with the token, nor a
  // program without the token.
  EXPECT_EQ(exchange(postRequest("text/plain", "", "Origin: https://evil.example\r\n",
                                 "/admin/shutdown")),
            http::kHttpForbidden);
  EXPECT_EQ(post("", bearer + "Origin: http://" + host() + "\r\n", "/admin/shutdown"),
            http::kHttpForbidden);
  EXPECT_EQ(post("", "", "/admin/shutdown"), http::kHttpUnauthorized);
  EXPECT_EQ(post(kPing), okResponse(kPong));
  EXPECT_EQ(post("", bearer, "/admin/shutdown?x=1"), http::kHttpShutdownAccepted);
  thread_.join();  // the transport ends by itself
  EXPECT_TRUE(log.contains("info(mcp): HTTP: shutdown requested via /admin/shutdown"));
  EXPECT_TRUE(log.contains("info(mcp): HTTP: shutting down gracefully"));
  EXPECT_EQ(korvane::testing::connectLoopback(port_), -1);
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(OpenModeTest, ATokenFileLeftBehindIsReplacedNotFollowed) {
  korvane::testing::TempDir folder;
  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  const std::filesystem::path file =
      folder.path() / ("mcp_http_" + std::to_string(port) + ".token");
  const std::filesystem::path target = folder.path() / "elsewhere";
  std::ofstream(target) << "kept\n";
  std::filesystem::create_symlink(target, file);
  startTransport([&](http::HttpTransportOptions& options) {
    options.port = port;
    options.token = "0123456789abcdef0123456789abcdef";
    options.tokenFolder = folder.str();
  });
  std::string line;
  std::getline(std::ifstream(target), line);
  EXPECT_EQ(line, "kept");
  EXPECT_FALSE(std::filesystem::is_symlink(file));
  std::getline(std::ifstream(file), line);
  EXPECT_EQ(line, options_.token);
}

TEST_F(OpenModeTest, ListenFailureIsReported) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  startTransport();
  http::HttpTransportOptions second = options_;
  http::HttpStartReport report;
  second.port = port_;
  second.startReport = &report;
  http::serveHttp(second);
  EXPECT_TRUE(report.failed.load());
  EXPECT_FALSE(report.listening.load());
  EXPECT_STREQ(report.error, "AddressInUse");
  EXPECT_TRUE(log.contains("error(mcp): HTTP: listen on port " + std::to_string(port_) +
                           " failed: error.AddressInUse"));
}

class GuardedModeTest : public HttpTransportTest {
 protected:
  void SetUp() override {
    HttpTransportTest::SetUp();
    startTransport([](http::HttpTransportOptions& options) {
      options.guarded = true;
      options.token = "0123456789abcdef";
    });
  }

  std::string request(std::string_view method, std::string_view target, std::string_view headers,
                      std::string_view body = kPing) const {
    return exchange(std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n" +
                    std::string(headers) + "Content-Length: " + std::to_string(body.size()) +
                    "\r\n\r\n" + std::string(body));
  }

  std::string port() const { return std::to_string(port_); }
};

TEST_F(GuardedModeTest, HostAndTokenAreRequired) {
  const std::string token = "Authorization: bearer 0123456789abcdef\r\n";
  EXPECT_EQ(request("POST", "/", "Host: LOCALHOST:" + port() + "\r\n" + token), okResponse(kPong));
  EXPECT_EQ(request("POST", "/", "Host: 127.0.0.1:" + port() + "\r\n" + token), okResponse(kPong));
  // Served as a message like any other: guarded mode has no shutdown path.
  EXPECT_EQ(request("POST", "/admin/shutdown", "Host: 127.0.0.1:" + port() + "\r\n" + token),
            okResponse(kPong));
  EXPECT_EQ(request("POST", "/", "Host: localhost:1\r\n" + token), http::kHttpForbidden);
  EXPECT_EQ(request("POST", "/", "Host: evil:" + port() + "\r\n" + token), http::kHttpForbidden);
  EXPECT_EQ(request("POST", "/", token), http::kHttpForbidden);
  const std::string hostLine = "Host: 127.0.0.1:" + port() + "\r\n";
  for (std::string wrong : {std::string(), std::string("Authorization: Bearer 0123456789abcde\r\n"),
                            std::string("Authorization: Bearer 0123456789abcdef0\r\n"),
                            std::string("Authorization: Bearer 0123456789abcdeF\r\n")}) {
    EXPECT_EQ(request("POST", "/", hostLine + wrong), http::kHttpUnauthorized) << wrong;
  }
  // No CORS answers here.
  EXPECT_EQ(request("OPTIONS", "/", hostLine + token), http::kHttpMethodNotAllowed);
  EXPECT_EQ(request("POST", "/", hostLine + token + "Origin: http://localhost:3000\r\n"),
            okResponse(kPong));
}

}  // namespace
}  // namespace korvane::mcp::testing
