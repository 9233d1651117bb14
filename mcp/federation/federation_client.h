#pragma once
// The federation client: a run started with --central publishes memories to a
// central korvanedb-mcp and searches it. Each call is one JSON-RPC tools/call request
// (the central server's federation_save or federation_search) sent as the body of
// one HTTP/1.1 POST over a connection of its own: TLS with the own client certificate
// when the endpoint has TLS material (the central server's certificate must chain to
// the CA bundle and name the host of the --central address), plain TCP otherwise.
// The answer is read by its Content-Length, unpacked from the MCP result envelope
// and checked. A whole call keeps to the endpoint's time limit, and an answer longer
// than its cap is refused before anything is allocated for it.
//
// Errors of a call, besides those of connecting (connectEndpoint) and of the
// stream (Timeout, ReadFailed, WriteFailed, TLS errors):
//   EndOfStream                  the server closed before the head or body was whole
//   HttpHeadersTooLarge          no end of head within 65,536 bytes
//   MissingContentLength         no Content-Length header
//   InvalidCharacter, Overflow,  a Content-Length that is no decimal number, too
//   ConflictingContentLength     large, or given twice with different values
//   ReplyTooLarge                a body over the endpoint's cap
//   SyntaxError, ...             body or answer text that is not JSON
//   MalformedMcpResponse         body that is no JSON-RPC result with a text item
//   RemoteQueryFailed            a JSON-RPC error, or a result marked isError
//   FederationSaveFailed         a federation_save answer holding "error"
//   FederationSearchFailed       a federation_search answer holding "error"
//   MalformedFederationResponse  a federation_search answer that is no object or
//                                has no "results"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "mcp/central_endpoint.h"
#include "mcp/http/peer_stream.h"

namespace korvane::mcp::federation {

// Connects to the endpoint's address ("tcp://host:port") and, with TLS material, runs
// the client handshake. Errors: UnsupportedPlatform (another form of address, logged),
// those of connectCentralAddress, the TLS handshake's.
Result<http::PeerStream> connectEndpoint(const CentralEndpoint& endpoint, http::Deadline deadline);

// Ends a connection: close_notify on TLS (unless the peer closed first), then the
// socket closes.
void closePeerConnection(http::PeerStream& connection);

// "POST / HTTP/1.1\r\nHost: <authority>\r\nContent-Type: application/json\r\n
// Content-Length: <n>\r\nConnection: close\r\n\r\n", the authority being the host and
// port of the --central address (an IPv6 host in brackets).
std::string formatCentralRequestHead(std::string_view authority, std::size_t bodyLength);

// The JSON-RPC bodies, compact, members in this order; a missing body is null.
std::string centralSaveBody(std::uint64_t id, std::string_view name, std::string_view type,
                            std::optional<std::string_view> body);
// A search from `offset` on carries it as "offset" after the query; from 0 it has none.
std::string centralSearchBody(std::uint64_t id, std::string_view query, std::size_t offset = 0);

// The text of the first content item of a JSON-RPC tool result.
Result<std::string> unpackCentralAnswer(std::string_view body);

// The start-up test of the link: one JSON-RPC ping, whose answer must arrive whole
// (what it says does not matter). A TLS 1.3 server that refuses the client's
// certificate can only say so after the handshake; this is where it is heard.
Result<void> testCentralLink(CentralEndpoint& endpoint);

// Publishes one entity with the central server's federation_save.
Result<void> federationSave(CentralEndpoint& endpoint, std::string_view name, std::string_view type,
                            std::optional<std::string_view> body);

// One page of a central server's search: its "results" value as compact JSON, and
// the offset of its next page when the central server had more.
struct FoundPage {
  std::string results;
  std::optional<std::uint64_t> nextOffset;
};

// Searches the central server's memory with federation_search from `offset` on. An
// answer body over `maxAnswerBytes` (or the endpoint's cap, whichever is smaller) is
// refused with ReplyTooLarge before it is read.
Result<FoundPage> federationSearch(CentralEndpoint& endpoint, std::string_view query,
                                   std::size_t maxAnswerBytes = SIZE_MAX, std::size_t offset = 0);

}  // namespace korvane::mcp::federation
