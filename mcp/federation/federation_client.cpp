/*
 * Carries each call to the central server through the same layers: build a JSON-RPC body, send it
 * by exchangeWithCentral on a fresh connection, strip the MCP envelope with unpackCentralAnswer,
 * then parse the text inside as JSON of its own. The link test stops after the exchange and looks
 * at no content. Failures come back as Result errors from whichever layer met them, and nothing is
 * retried. The state that calls share is the endpoint, whose request counter each save and search
 * advances.
 */
#include "mcp/federation/federation_client.h"

#include <algorithm>
#include <cstdint>

#include "base/json_text.h"
#include "base/json_value.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "mcp/federation/central_address.h"
#include "mcp/http/http_head.h"

namespace korvane::mcp::federation {
namespace {

// How the central server's bodies and answer texts are read.
constexpr JsonReadRules kAnswerRules{DuplicateMembers::kRefuse, 128, false, false};

// Adds the surrounding quotes as well as the escapes, which is why the body builders write none
// around the values they pass here.
void appendString(std::string& out, std::string_view text) {
  appendJsonString(out, text, JsonEscapes::kAllShortForms);
}

// The central server as the Host header names it: the address's host and port.
std::string authorityOf(const CentralEndpoint& endpoint) {
  // Relies on the address starting with the scheme; exchangeWithCentral calls this only after
  // connectEndpoint has checked that.
  std::string_view hostAndPort = std::string_view(endpoint.address).substr(kCentralScheme.size());
  const std::size_t colon = hostAndPort.rfind(':');
  const std::string_view host = hostAndPort.substr(0, colon);
  if (host.find(':') == std::string_view::npos) return std::string(hostAndPort);
  return strCat("[", host, "]", hostAndPort.substr(colon));
}

// Sends one request body on a connection of its own and gives the body of the
// response.
Result<std::string> exchangeWithCentral(CentralEndpoint& endpoint, std::string_view body,
                                        std::size_t maxAnswerBytes = SIZE_MAX) {
  // One deadline is passed to connecting, writing and both reads, so time spent in an early step
  // is taken from the later ones.
  const http::Deadline deadline = http::Deadline::after(endpoint.callTimeout);
  auto connection = connectEndpoint(endpoint, deadline);
  if (!connection) return fail(connection.error());
  // The exchange runs in a lambda so that its early returns, the one inside KORVANE_TRY_VOID
  // included, end only the lambda and closePeerConnection below still runs.
  auto answer = [&]() -> Result<std::string> {
    KORVANE_TRY_VOID(connection->writeAll(
        formatCentralRequestHead(authorityOf(endpoint), body.size()) + std::string(body),
        deadline));
    auto received = http::readHttpHead(*connection, deadline);
    if (!received) return fail(received.error());
    // Two layers: an error means the header was unusable, an empty optional means there was none.
    // Without a length the end of the body is unknown, so that is refused too.
    auto length = http::contentLength(received->head);
    if (!length) return fail(length.error());
    if (!*length) return fail(Error::MissingContentLength);
    // The smaller cap wins: with 1,000,000 on the endpoint and 200,000 from the caller, a length
    // of 200,001 is refused. Checking before the cast below also keeps the length within size_t.
    if (**length > std::min(endpoint.maxAnswerBytes, maxAnswerBytes)) {
      return fail(Error::ReplyTooLarge);
    }
    // Reading the head may already have taken in the first bytes of the body; they are in rest and
    // must be handed on, or the body would come up short.
    return http::readHttpBody(*connection, received->rest, static_cast<std::size_t>(**length),
                              deadline);
  }();
  closePeerConnection(*connection);
  return answer;
}

// Sends one request body and gives the text of the central server's tool result.
Result<std::string> callCentral(CentralEndpoint& endpoint, std::string_view body,
                                std::size_t maxAnswerBytes = SIZE_MAX) {
  auto answer = exchangeWithCentral(endpoint, body, maxAnswerBytes);
  if (!answer) return fail(answer.error());
  return unpackCentralAnswer(*answer);
}

}  // namespace

Result<http::PeerStream> connectEndpoint(const CentralEndpoint& endpoint, http::Deadline deadline) {
  const std::string_view address = endpoint.address;
  // This check must come before the prefix is cut off below, which assumes it is there.
  if (!address.starts_with(kCentralScheme)) {
    log::error(log_scope::kMcp,
               "UDS remote connections are not supported on Linux; use tcp://host:port");
    return fail(Error::UnsupportedPlatform);
  }
  const std::string_view hostAndPort = address.substr(kCentralScheme.size());
  auto fd = connectCentralAddress(hostAndPort, deadline);
  if (!fd) return fail(fd.error());
  if (!endpoint.tls) return http::PeerStream(std::move(*fd));
  // The certificate must name the host as the address gives it.
  const std::string_view host = hostAndPort.substr(0, hostAndPort.rfind(':'));
  // The handshake gets only the descriptor's number while fd keeps owning the socket. On success
  // both move into the stream together, so the session does not outlive its socket.
  auto session = tls::tlsConnect(fd->get(), *endpoint.tls, host);
  if (!session) return fail(session.error());
  return http::PeerStream(std::move(*fd), std::move(*session));
}

void closePeerConnection(http::PeerStream& connection) { connection.closeTls(); }

std::string formatCentralRequestHead(std::string_view authority, std::size_t bodyLength) {
  // The length must be the byte count of exactly what is sent after the blank line. Connection:
  // close matches the use of one connection per request.
  return strCat("POST / HTTP/1.1\r\nHost: ", authority,
                "\r\nContent-Type: application/json\r\nContent-Length: ", bodyLength,
                "\r\nConnection: close\r\n\r\n");
}

std::string centralSaveBody(std::uint64_t id, std::string_view name, std::string_view type,
                            std::optional<std::string_view> body) {
  std::string out = strCat(R"({"jsonrpc":"2.0","id":)", id,
                           R"(,"method":"tools/call","params":{"name":"federation_save",)",
                           R"("arguments":{"name":)");
  appendString(out, name);
  out += R"(,"type":)";
  appendString(out, type);
  out += R"(,"body":)";
  // An absent body and an empty one stay distinct on the wire: null against "".
  if (body) {
    appendString(out, *body);
  } else {
    out += "null";
  }
  out += "}}}";
  return out;
}

std::string centralSearchBody(std::uint64_t id, std::string_view query, std::size_t offset) {
  std::string out = strCat(R"({"jsonrpc":"2.0","id":)", id,
                           R"(,"method":"tools/call","params":{"name":"federation_search",)",
                           R"("arguments":{"query":)");
  appendString(out, query);
  // For query "x" and offset 20 the arguments end as "query":"x","offset":20, and the three braces
  // then close arguments, params and the request.
  if (offset > 0) out += strCat(R"(,"offset":)", offset);
  out += "}}}";
  return out;
}

Result<std::string> unpackCentralAnswer(std::string_view body) {
  auto root = readJson(body, kAnswerRules);
  if (!root) return fail(root.error());
  if (!root->isObject()) return fail(Error::MalformedMcpResponse);
  // The presence of an error member is enough, whatever it holds, and it outranks a result in the
  // same answer. The answer's id is not compared with the request's, as each connection carries a
  // single request.
  if (root->find("error") != nullptr) return fail(Error::RemoteQueryFailed);
  const JsonValue* result = root->find("result");
  if (result == nullptr || !result->isObject()) return fail(Error::MalformedMcpResponse);
  const JsonValue* isError = result->find("isError");
  // Only a boolean true marks a failure; a missing isError or one of another type is passed over.
  if (isError != nullptr && isError->isBoolean() && isError->asBoolean()) {
    return fail(Error::RemoteQueryFailed);
  }
  const JsonValue* content = result->find("content");
  if (content == nullptr || !content->isArray() || content->items().empty()) {
    return fail(Error::MalformedMcpResponse);
  }
  const JsonValue& first = content->items().front();
  const JsonValue* text = first.find("text");
  if (!first.isObject() || text == nullptr || !text->isString()) {
    return fail(Error::MalformedMcpResponse);
  }
  return text->asString();
}

Result<void> testCentralLink(CentralEndpoint& endpoint) {
  // A ping takes no request id: the ids of the federation calls start at 1.
  auto answer = exchangeWithCentral(endpoint, R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
  if (!answer) return fail(answer.error());
  return {};
}

Result<void> federationSave(CentralEndpoint& endpoint, std::string_view name, std::string_view type,
                            std::optional<std::string_view> body) {
  // fetch_add gives the value before the increment, so calls get different ids; a call that fails
  // later has still used up its id.
  const std::uint64_t id = endpoint.nextRequestId.fetch_add(1);
  auto text = callCentral(endpoint, centralSaveBody(id, name, type, body));
  if (!text) return fail(text.error());
  // The tool's text is a JSON document inside the JSON envelope and needs this second parse.
  auto answer = readJson(*text, kAnswerRules);
  if (!answer) return fail(answer.error());
  // Any answer but a refusal is a success, also one that is no object at all.
  if (answer->find("error") != nullptr) return fail(Error::FederationSaveFailed);
  return {};
}

Result<FoundPage> federationSearch(CentralEndpoint& endpoint, std::string_view query,
                                   std::size_t maxAnswerBytes, std::size_t offset) {
  const std::uint64_t id = endpoint.nextRequestId.fetch_add(1);
  auto text = callCentral(endpoint, centralSearchBody(id, query, offset), maxAnswerBytes);
  if (!text) return fail(text.error());
  auto answer = readJson(*text, kAnswerRules);
  if (!answer) return fail(answer.error());
  if (!answer->isObject()) return fail(Error::MalformedFederationResponse);
  if (answer->find("error") != nullptr) return fail(Error::FederationSearchFailed);
  const JsonValue* results = answer->find("results");
  if (results == nullptr) return fail(Error::MalformedFederationResponse);
  // The results are written out again as they came, with no check that they are an array; callers
  // must cope with other kinds.
  FoundPage page{toJsonText(*results), std::nullopt};
  const JsonValue* next = answer->find("next_offset");
  // A next_offset of 40 becomes the next page's start. Zero, a negative number or a non-integer
  // counts as no further page, which also makes the cast to unsigned sound.
  if (next != nullptr && next->isInteger() && next->asInteger() > 0) {
    page.nextOffset = static_cast<std::uint64_t>(next->asInteger());
  }
  return page;
}

}  // namespace korvane::mcp::federation
