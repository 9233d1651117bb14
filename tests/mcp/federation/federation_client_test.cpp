// The federation client against a fake central server: the bytes it sends, how it
// reads the answer, and each way an answer can be refused.

#include "mcp/federation/federation_client.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/json_text.h"
#include "fake_central.h"
#include "support/log_capture.h"
#include "support/loopback.h"

namespace korvane::mcp::testing {
namespace {

using korvane::testing::LogCapture;
using Reply = FakeCentral::Reply;

// The generous timeout only stops a broken test from hanging; the deadline test replaces it with a
// short one.
std::unique_ptr<CentralEndpoint> endpointFor(const std::string& address) {
  auto endpoint = std::make_unique<CentralEndpoint>();
  endpoint->address = address;
  endpoint->callTimeout = korvane::testing::kHangGuard;
  return endpoint;
}

// Builds the head with the client's own formatter, so it cannot reveal a mistake in that
// formatter. The first request of the byte-exact test is therefore spelled out in full.
std::string requestFor(const FakeCentral& central, std::string_view body) {
  return federation::formatCentralRequestHead("127.0.0.1:" + std::to_string(central.port()),
                                              body.size()) +
         std::string(body);
}

// Saves and searches draw from the same counter in the endpoint, so the three calls carry the ids
// 1, 2 and 3 even though each uses a connection of its own.
TEST(FederationClientTest, RequestsAreByteExactAndShareOneIdSequence) {
  FakeCentral central(
      [](const std::string&) { return Reply{FakeCentral::toolResult(R"({"results":[]})")}; });
  auto endpoint = endpointFor(central.address());
  EXPECT_TRUE(federation::federationSave(*endpoint, "A", "t", std::nullopt));
  EXPECT_TRUE(federation::federationSave(*endpoint, "B \"q\"\n", "t", "body"));
  EXPECT_EQ(searchResults(*endpoint, "A"), "[]");
  const auto requests = central.requests();
  // Fatal, because the checks below index into the list.
  ASSERT_EQ(requests.size(), 3u);
  // An absent body is sent as an explicit null, not left out. With it the JSON is 130 bytes long,
  // the Content-Length written here.
  EXPECT_EQ(
      requests[0],
      "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(central.port()) +
          "\r\nContent-Type: application/json\r\n"
          "Content-Length: 130\r\nConnection: close\r\n\r\n"
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"federation_save","arguments":{"name":"A","type":"t","body":null}}})");
  // Escaping happens before the length is taken: the quote and the line break in the name each
  // occupy two bytes in the body and count as two in Content-Length.
  EXPECT_EQ(
      requests[1],
      requestFor(
          central,
          R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"federation_save","arguments":{"name":"B \"q\"\n","type":"t","body":"body"}}})"));
  EXPECT_EQ(
      requests[2],
      requestFor(
          central,
          R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"federation_search","arguments":{"query":"A"}}})"));
}

TEST(FederationClientTest, HowTheAnswerIsRead) {
  // The tool's answer is JSON inside a JSON string. The client unwraps the envelope, parses the
  // text {"results":[1]} and returns only [1].
  const std::string result =
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"results\":[1]}"}]}})";
  const std::string n = std::to_string(result.size());
  struct Case {
    std::string answer;
    Result<std::string> expected;
  };
  // Header names match whole and without regard to case, so X-Content-Length does not count.
  // Repeated lengths are fine if they agree. Twenty nines do not fit in 64 bits and overflow,
  // while 18446744073709551615 just fits and is refused for its size instead. A head that never
  // ends gives EndOfStream at about 40,000 bytes and HttpHeadersTooLarge at about 70,000, so the
  // limit lies between them.
  const Case cases[] = {
      // Any status, any other header.
      {"HTTP/1.1 500 X\r\nContent-Length: " + n + "\r\n\r\n" + result, std::string("[1]")},
      {"HTTP/1.1 200 OK\r\nCONTENT-LENGTH:" + n + "\r\n\r\n" + result, std::string("[1]")},
      {"HTTP/1.1 200 OK\r\ncontent-length: " + n + "\r\nContent-Length: " + n + "\r\n\r\n" + result,
       std::string("[1]")},
      // Bytes past the announced length are dropped.
      {"HTTP/1.1 200 OK\r\nContent-Length: " + n + "\r\n\r\n" + result + "garbage",
       std::string("[1]")},
      {"HTTP/1.1 200 OK\r\nX-Content-Length: " + n + "\r\n\r\n" + result,
       fail(Error::MissingContentLength)},
      {"HTTP/1.1 200 OK\r\nContent-Length: " + n + "\r\nContent-Length: 1\r\n\r\n" + result,
       fail(Error::ConflictingContentLength)},
      {"HTTP/1.1 200 OK\r\nContent-Length: x1\r\n\r\n", fail(Error::InvalidCharacter)},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n", fail(Error::Overflow)},
      {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", fail(Error::UnexpectedEndOfInput)},
      // Longer than the endpoint takes: refused before anything is read or allocated.
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551615\r\n\r\n",
       fail(Error::ReplyTooLarge)},
      {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n" + result, fail(Error::EndOfStream)},
      {"HTTP/1.1 200 OK\r\n" + std::string(40'000, 'x'), fail(Error::EndOfStream)},
      {"HTTP/1.1 200 OK\r\n" + std::string(70'000, 'x'), fail(Error::HttpHeadersTooLarge)},
  };
  for (const Case& c : cases) {
    // A new server for each row. Capturing the row by reference works because the fake, and with
    // it the thread that runs the callback, is gone before the loop moves on.
    FakeCentral central([&](const std::string&) { return Reply{c.answer}; });
    auto endpoint = endpointFor(central.address());
    // The message is cut to 80 bytes because some answers are tens of thousands of bytes long.
    EXPECT_EQ(searchResults(*endpoint, "q"), c.expected) << c.answer.substr(0, 80);
  }
}

// Both calls get the same body because they ask different things of it. A save needs a parsable
// answer without an error, whereas a search also needs "results". So "[]" inside the envelope is a
// successful save and a malformed search.
TEST(FederationClientTest, TheEnvelopeAndTheAnswerAreChecked) {
  struct Case {
    std::string body;
    // An empty {} in the table stands for success, since a save returns no value.
    Result<void> save;
    Result<std::string> search;
  };
  // Unlike FakeCentral::toolResult, this leaves out isError, so the rows built with it also show
  // that a missing isError means no error. The HTTP head is added later by FakeCentral::response.
  auto tool = [](std::string_view text) {
    std::string body = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)";
    appendJsonString(body, text);
    return body + "}]}}";
  };
  // Only a boolean true in isError marks a failure; the string "true" does not. An error in the
  // envelope is RemoteQueryFailed for both calls, while an error inside the tool's text has its
  // own code for each. In the last row 1.50 keeps its final zero, so the results are passed on as
  // text rather than written anew from parsed numbers.
  const Case cases[] = {
      {"[]", fail(Error::MalformedMcpResponse), fail(Error::MalformedMcpResponse)},
      {R"({"jsonrpc":"2.0","id":1,"error":{"code":-32601,"message":"Method not found"}})",
       fail(Error::RemoteQueryFailed), fail(Error::RemoteQueryFailed)},
      {R"({"result":{"isError":true,"content":[{"text":"{}"}]}})", fail(Error::RemoteQueryFailed),
       fail(Error::RemoteQueryFailed)},
      {R"({"result":{"isError":"true","content":[{"text":"{\"results\":0}"}]}})",
       {},
       std::string("0")},
      {R"({"result":[]})", fail(Error::MalformedMcpResponse), fail(Error::MalformedMcpResponse)},
      {R"({"result":{"content":[]}})", fail(Error::MalformedMcpResponse),
       fail(Error::MalformedMcpResponse)},
      {R"({"result":{"content":[{"text":1}]}})", fail(Error::MalformedMcpResponse),
       fail(Error::MalformedMcpResponse)},
      {"{", fail(Error::UnexpectedEndOfInput), fail(Error::UnexpectedEndOfInput)},
      {tool(R"({"error":"x"})"), fail(Error::FederationSaveFailed),
       fail(Error::FederationSearchFailed)},
      {tool(R"({"message":"Entity saved."})"), {}, fail(Error::MalformedFederationResponse)},
      {tool("[]"), {}, fail(Error::MalformedFederationResponse)},
      {tool("not json"), fail(Error::SyntaxError), fail(Error::SyntaxError)},
      {tool(R"({"results":[{"name":["Ann"],"n":1.50}]})"),
       {},
       std::string(R"([{"name":["Ann"],"n":1.50}])")},
  };
  for (const Case& c : cases) {
    FakeCentral central([&](const std::string&) { return Reply{FakeCentral::response(c.body)}; });
    auto endpoint = endpointFor(central.address());
    EXPECT_EQ(federation::federationSave(*endpoint, "n", "t", std::nullopt), c.save) << c.body;
    // This is the endpoint's second call, so it carries id 2, while the replies with an id say 1.
    // The rows that succeed show that the client does not insist on matching ids.
    EXPECT_EQ(searchResults(*endpoint, "q"), c.search) << c.body;
  }
}

TEST(FederationClientTest, ASilentCentralServerEndsTheCallAtItsDeadline) {
  // The status line arrives but the blank line that would end the head does not, and hold keeps
  // the connection open. The client therefore sees neither a complete head nor the end of the
  // stream, and only its deadline can end the call.
  FakeCentral central([](const std::string&) { return Reply{"HTTP/1.1 200 OK\r\n", true}; });
  auto endpoint = endpointFor(central.address());
  // The deadline set here ends the call, not the endpoint's default one.
  const auto defaultTimeout = endpoint->callTimeout;
  endpoint->callTimeout = std::chrono::milliseconds(300);
  const std::int64_t started = monotonicMillis();
  EXPECT_EQ(searchResults(*endpoint, "q"), fail(Error::Timeout));
  // The lower bound shows that the client really waited for the 300 ms, and the upper one that the
  // replaced timeout was not used.
  EXPECT_GE(monotonicMillis() - started, 300);
  EXPECT_LT(monotonicMillis() - started, defaultTimeout.count());
}

TEST(FederationClientTest, Addresses) {
  LogCapture log(log::Style::kPlain, log::Level::kInfo);
  // Calls connectEndpoint directly, so no request is sent and the error can only come from the
  // address or from connecting. As in errorOf, an unexpected success becomes Error::Unexpected.
  auto connect = [](std::string address) {
    auto connection = federation::connectEndpoint(*endpointFor(address),
                                                  http::Deadline::after(std::chrono::seconds(5)));
    return connection ? Error::Unexpected : connection.error();
  };
  EXPECT_EQ(connect("unix:/tmp/x.sock"), Error::UnsupportedPlatform);
  EXPECT_TRUE(
      log.contains("error(mcp): UDS remote connections are not supported on Linux; use "
                   "tcp://host:port"));
  EXPECT_EQ(connect("tcp://"), Error::InvalidAddress);
  // Host names are not looked up, not even localhost: the host must be a literal IP address.
  EXPECT_EQ(connect("tcp://localhost:7443"), Error::InvalidAddress);
  EXPECT_TRUE(log.contains("cannot parse IP address 'localhost'"));
  // The address itself is valid here, but 99999 is above 65535, the highest port number, and this
  // has its own error.
  EXPECT_EQ(connect("tcp://127.0.0.1:99999"), Error::InvalidPort);
  // A well-formed address passes all the checks above, so this time the refusal comes from the
  // network.
  EXPECT_EQ(connect("tcp://127.0.0.1:" + std::to_string(korvane::testing::freeLoopbackPort())),
            Error::ConnectionRefused);
}

}  // namespace
}  // namespace korvane::mcp::testing
