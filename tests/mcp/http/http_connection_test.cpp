// One connection of the HTTP transport as handleHttpConnection sees it, for what
// depends on where the peer is.

#include "mcp/http/http_connection.h"

#include <sys/socket.h>

#include "http_fixture.h"
#include "mcp/http/http_responses.h"
#include "support/log_capture.h"

namespace korvane::mcp::testing {
namespace {

using korvane::testing::LogCapture;

class HttpConnectionTest : public McpTest {
 protected:
  // Sends `request` from a peer at `loopback` and gives the response.
  std::string serve(std::string_view request, bool loopback) {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    sendAll(fds[1], request);
    ::shutdown(fds[1], SHUT_WR);
    {
      http::PeerStream stream{UniqueFd(fds[0])};
      http::HttpPeer peer;
      peer.loopback = loopback;
      peer.listenerPort = 7474;
      http::handleHttpConnection(options_, stream, peer);
    }
    std::string answer = korvane::testing::readToEnd(fds[1]);
    ::close(fds[1]);
    return answer;
  }

  void SetUp() override {
    McpTest::SetUp();
    options_.backend = backend_.get();
    options_.database = "default";
    options_.stop = &stop_;
  }

  http::HttpTransportOptions options_;
  std::atomic<bool> stop_{false};
};

TEST_F(HttpConnectionTest, ShutdownTakesTheTokenFromALoopbackPeerAndNoPage) {
  options_.token = "0123456789abcdef0123456789abcdef";
  const std::string token = "Authorization: Bearer " + options_.token + "\r\n";
  auto request = [](std::string_view headers, std::string_view type = "application/json") {
    return "POST /admin/shutdown HTTP/1.1\r\nHost: 127.0.0.1:7474\r\nContent-Type: " +
           std::string(type) + "\r\n" + std::string(headers) + "Content-Length: 0\r\n\r\n";
  };
  struct Case {
    std::string request;
    bool loopback;
    std::string_view answer;
    std::string_view warning;
  };
  const Case refused[] = {
      {request(token), false, http::kHttpForbidden, "non-loopback peer"},
      {request(""), true, http::kHttpUnauthorized, "no valid token"},
      {request("Authorization: Bearer 0123456789abcdef0123456789abcdeF\r\n"), true,
       http::kHttpUnauthorized, "no valid token"},
      {request("Authorization: Basic " + options_.token + "\r\n"), true, http::kHttpUnauthorized,
       "no valid token"},
      // A page never stops the transport, whatever it knows and however it sends: not
      // the transport's own origin, not with the token, not as a plain-text POST.
      {request(token + "Origin: http://127.0.0.1:7474\r\n"), true, http::kHttpForbidden,
       "sent by a page"},
      {request(token + "Origin: http://localhost:3000\r\n", "text/plain"), true,
       http::kHttpForbidden, "sent by a page"},
      {request("Origin: null\r\n", "application/x-www-form-urlencoded"), true, http::kHttpForbidden,
       "sent by a page"},
  };
  for (const Case& c : refused) {
    LogCapture log(log::Style::kPlain, log::Level::kInfo);
    EXPECT_EQ(serve(c.request, c.loopback), c.answer) << c.request;
    EXPECT_FALSE(stop_.load()) << c.request;
    EXPECT_TRUE(
        log.contains("warning(mcp): HTTP: /admin/shutdown rejected -- " + std::string(c.warning)))
        << c.request;
  }
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  EXPECT_EQ(serve(request(token), true), http::kHttpShutdownAccepted);
  EXPECT_TRUE(stop_.load());
  EXPECT_TRUE(log.contains("info(mcp): HTTP: shutdown requested via /admin/shutdown"));
}

TEST_F(HttpConnectionTest, WithoutATokenNothingStopsTheTransport) {
  for (std::string authorization : {"", "Authorization: Bearer \r\n"}) {
    EXPECT_EQ(serve("POST /admin/shutdown HTTP/1.1\r\nHost: 127.0.0.1:7474\r\n" + authorization +
                        "Content-Length: 0\r\n\r\n",
                    true),
              http::kHttpUnauthorized);
  }
  EXPECT_FALSE(stop_.load());
}

TEST_F(HttpConnectionTest, PublicPeersReachTheFederationToolsOnly) {
  auto call = [&](bool isPublic, std::string_view tool) {
    options_.isPublic = isPublic;
    const std::string body =
        std::string(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":")") +
        std::string(tool) + R"(","arguments":{"name":"x","type":"t","query":"x"}}})";
    // A federation client names the host as it knows it: no Host check in public mode.
    const std::string host = isPublic ? "central" : "127.0.0.1:7474";
    return serve("POST / HTTP/1.1\r\nHost: " + host +
                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
                 false);
  };
  const auto unknown = [](std::string_view tool) {
    return okResponse(
        R"({"jsonrpc":"2.0","id":3,"error":{"code":-32601,"message":"Method not found: no tool )"
        R"(is named ')" +
        std::string(tool) + R"('"}})");
  };
  for (std::string_view tool : {"memory_forget", "memory_save", "logic_prove", "memory_share",
                                "memory_fetch", "note_add", "memory_context", "memory_query"}) {
    EXPECT_EQ(call(true, tool), unknown(tool)) << tool;
  }
  // The federation tools answer as they do to anyone.
  for (std::string_view tool : {"federation_save", "federation_search"}) {
    EXPECT_EQ(call(true, tool), call(false, tool)) << tool;
  }
  // Pages are kept out in this mode too.
  const std::string body(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  options_.isPublic = true;
  EXPECT_EQ(serve("POST / HTTP/1.1\r\nHost: central\r\nOrigin: https://evil.example\r\n"
                  "Content-Length: " +
                      std::to_string(body.size()) + "\r\n\r\n" + body,
                  false),
            http::kHttpForbidden);
}

}  // namespace
}  // namespace korvane::mcp::testing
