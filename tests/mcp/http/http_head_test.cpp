// The head reading both HTTP peers share, and the request checks of the transport.

#include "mcp/http/http_head.h"

#include <gtest/gtest.h>

#include "mcp/http/http_request.h"

namespace korvane::mcp::http {
namespace {

using Length = Result<std::optional<std::uint64_t>>;

TEST(HttpHeadTest, HeadEndsAtTheFirstBlankLine) {
  EXPECT_EQ(headLength("POST / HTTP/1.1\r\nHost: a\r\n\r\n{}"), 28u);
  EXPECT_EQ(headLength("POST / HTTP/1.1\r\nHost: a\r\n"), std::nullopt);
  EXPECT_EQ(headLength("\r\n\r\n"), 4u);
}

TEST(HttpHeadTest, HeadersByNameInAnyCase) {
  const std::string head =
      "POST /host: no HTTP/1.1\r\nX-Host: other\r\nHOST:  127.0.0.1:80\t\r\n"
      "host: second\r\nAuthorization :x\r\n\r\n";
  EXPECT_EQ(findHeader(head, "host"), "127.0.0.1:80");  // the first, trimmed
  EXPECT_EQ(findHeader(head, "x-host"), "other");
  // A name is the text before the colon as it stands: a blank makes it another name.
  EXPECT_EQ(findHeader(head, "authorization"), std::nullopt);
  EXPECT_EQ(findHeader(head, "origin"), std::nullopt);
}

TEST(HttpHeadTest, ContentLengthFromItsOwnHeaderOnly) {
  struct Case {
    std::string headers;
    Length expected;
  };
  const Case cases[] = {
      {"Content-Length: 2\r\n", std::optional<std::uint64_t>(2)},
      {"content-length: 2\r\n", std::optional<std::uint64_t>(2)},
      {"CONTENT-LENGTH:2\r\n", std::optional<std::uint64_t>(2)},
      {"Content-Length: 16777216\r\n", std::optional<std::uint64_t>(16'777'216)},
      // The same value twice is one length; two values are refused.
      {"Content-Length: 7\r\ncontent-length: 7\r\n", std::optional<std::uint64_t>(7)},
      {"Content-Length: 7\r\nContent-Length: 8\r\n", fail(Error::ConflictingContentLength)},
      // Lookalikes are not the header.
      {"X-Content-Length: 5\r\n", std::optional<std::uint64_t>()},
      {"X-Note: Content-Length: 5\r\n", std::optional<std::uint64_t>()},
      {"", std::optional<std::uint64_t>()},
      {"Content-Length: \r\n", fail(Error::InvalidCharacter)},
      {"Content-Length: 1 2\r\n", fail(Error::InvalidCharacter)},
      {"Content-Length: -1\r\n", fail(Error::InvalidCharacter)},
      {"Content-Length: 0x10\r\n", fail(Error::InvalidCharacter)},
      {"Content-Length: 18446744073709551615\r\n",
       std::optional<std::uint64_t>(18'446'744'073'709'551'615ull)},
      {"Content-Length: 18446744073709551616\r\n", fail(Error::Overflow)},
  };
  for (const Case& c : cases) {
    const std::string head = "POST /Content-Length:9 HTTP/1.1\r\n" + c.headers + "\r\n";
    EXPECT_EQ(contentLength(head), c.expected) << c.headers;
  }
}

TEST(HttpRequestTest, RequestLine) {
  auto target = [](std::string_view head) { return parseRequestLine(head).target; };
  EXPECT_EQ(parseRequestLine("POST /admin/shutdown?x=1 HTTP/1.1\r\n\r\n").method, "POST");
  EXPECT_EQ(target("POST /admin/shutdown?x=1 HTTP/1.1\r\n\r\n"), "/admin/shutdown");
  EXPECT_EQ(target("POST /a\r\n\r\n"), "/a");
  EXPECT_EQ(target("POST\r\n\r\n"), "/");
  EXPECT_EQ(parseRequestLine("POSTX / HTTP/1.1\r\n\r\n").method, "POSTX");
}

TEST(HttpRequestTest, HostMustNameTheLoopbackListener) {
  EXPECT_TRUE(namesLoopbackListener("127.0.0.1:7474", 7474));
  EXPECT_TRUE(namesLoopbackListener("LOCALHOST:7474", 7474));
  EXPECT_FALSE(namesLoopbackListener("localhost:7475", 7474));
  EXPECT_FALSE(namesLoopbackListener("localhost", 7474));
  EXPECT_FALSE(namesLoopbackListener("evil.example:7474", 7474));
  EXPECT_FALSE(namesLoopbackListener("127.0.0.1:7474.evil.example:7474", 7474));
  EXPECT_FALSE(namesLoopbackListener(std::nullopt, 7474));
}

TEST(HttpRequestTest, LoopbackOrigins) {
  for (std::string_view origin :
       {"http://localhost", "http://localhost:3000", "HTTPS://LocalHost", "http://127.0.0.1:5173",
        "http://127.1.2.3", "http://[::1]:8080"}) {
    EXPECT_TRUE(isLoopbackOrigin(origin)) << origin;
  }
  for (std::string_view origin :
       {"null", "", "http://evil.example", "http://localhost.evil.example",
        "http://127.0.0.1.nip.io", "http://localhost:80/path",
        "http://localhost:", "http://localhost:3000x", "file://localhost", "http://[::2]",
        "http://128.0.0.1", "http://127.0.0.01", "http://localhost\r\nX: y"}) {
    EXPECT_FALSE(isLoopbackOrigin(origin)) << origin;
  }
}

TEST(HttpRequestTest, BearerToken) {
  const std::string token = "0123456789abcdef";
  EXPECT_TRUE(presentsBearerToken("Bearer 0123456789abcdef", token));
  EXPECT_TRUE(presentsBearerToken("bearer 0123456789abcdef", token));
  EXPECT_FALSE(presentsBearerToken("Bearer 0123456789abcde", token));
  EXPECT_FALSE(presentsBearerToken("Bearer 0123456789abcdefg", token));
  EXPECT_FALSE(presentsBearerToken("Bearer 0123456789abcdeF", token));
  EXPECT_FALSE(presentsBearerToken("Basic 0123456789abcdef", token));
  EXPECT_FALSE(presentsBearerToken("Bearer  0123456789abcdef", token));
  EXPECT_FALSE(presentsBearerToken(std::nullopt, token));
  // An endpoint without a token lets nobody in, not even with an empty one.
  EXPECT_FALSE(presentsBearerToken("Bearer ", ""));
  EXPECT_FALSE(presentsBearerToken("Bearer x", ""));
}

}  // namespace
}  // namespace korvane::mcp::http
