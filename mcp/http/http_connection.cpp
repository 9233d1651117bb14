#include "mcp/http/http_connection.h"

#include <string>

#include "base/log.h"
#include "mcp/http/http_head.h"
#include "mcp/http/http_request.h"
#include "mcp/http/http_responses.h"
#include "mcp/json_rpc.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::http {
namespace {

constexpr std::string_view kScope = "mcp";

// The reply text for a message whose handling failed with `error`.
std::string replyForFailure(std::string_view body, Error error) {
  log::error(kScope, "HTTP: handler error: error.", errorName(error));
  auto reply = replyToFailedRequest(body, error);
  if (!reply) return std::string(kInternalErrorReply);
  return std::move(*reply);
}

}  // namespace

HttpAnswer handleHttpConnection(const HttpTransportOptions& options, PeerStream& stream,
                                const HttpPeer& peer) {
  // A stop of the transport ends the wait for a request that has not come whole.
  const Deadline deadline = Deadline::after(options.limits.requestTimeout, options.stop);
  auto received = readHttpHead(stream, deadline);
  if (!received) return HttpAnswer::kWhole;
  const std::string_view head = received->head;
  auto send = [&](std::string_view bytes) {
    (void)stream.writeAll(bytes, Deadline::after(options.limits.writeTimeout));
  };
  auto answerEarly = [&](std::string_view bytes) {
    send(bytes);
    return HttpAnswer::kEarly;
  };
  const RequestLine line = parseRequestLine(head);

  // Pages of other sites, and names that only resolve here (DNS rebinding), are kept
  // out before anything else is looked at.
  std::string extra;
  if (!options.guarded) {
    const auto origin = findHeader(head, "origin");
    if (!options.isPublic && !namesLoopbackListener(findHeader(head, "host"), peer.listenerPort)) {
      return answerEarly(kHttpForbidden);
    }
    if (origin) {
      if (!isLoopbackOrigin(*origin)) return answerEarly(kHttpForbidden);
      extra = corsLines(*origin);
    }
    if (line.method == "OPTIONS") return answerEarly(formatPreflightResponse(extra));
  }
  if (line.method != "POST") return answerEarly(kHttpMethodNotAllowed);
  if (options.guarded) {
    if (!namesLoopbackListener(findHeader(head, "host"), peer.listenerPort)) {
      return answerEarly(kHttpForbidden);
    }
    if (!presentsBearerToken(findHeader(head, "authorization"), options.token)) {
      return answerEarly(kHttpUnauthorized);
    }
  } else if (line.target == "/admin/shutdown") {
    if (!peer.loopback) {
      log::warn(kScope, "HTTP: /admin/shutdown rejected -- non-loopback peer");
      return answerEarly(kHttpForbidden);
    }
    log::info(kScope, "HTTP: shutdown requested via /admin/shutdown");
    options.stop->store(true);
    return answerEarly(kHttpShutdownAccepted);
  }

  auto length = contentLength(head);
  if (!length) return answerEarly(kHttpBadRequest);
  if (!*length) return answerEarly(kHttpLengthRequired);
  if (**length > kMaxHttpBody) return answerEarly(kHttpPayloadTooLarge);
  auto body = readHttpBody(stream, received->rest, static_cast<std::size_t>(**length), deadline);
  if (!body) return HttpAnswer::kWhole;

  ToolContext context{*options.backend, options.database};
  context.central = options.central;
  context.sources = options.sources;
  context.federationOnly = options.isPublic;
  auto reply = handleRequest(context, *body);
  if (reply) {
    send(formatAcceptedReply(*reply, extra));
  } else {
    const std::string text = replyForFailure(*body, reply.error());
    send(writeHttpJsonReply(text.size(), extra) + text);
  }
  return HttpAnswer::kWhole;
}

}  // namespace korvane::mcp::http
