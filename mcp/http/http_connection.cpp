#include "mcp/http/http_connection.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/clock.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "mcp/http/http_head.h"
#include "mcp/http/http_request.h"
#include "mcp/http/http_responses.h"
#include "mcp/json_rpc.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::http {
namespace {

// The reply text for a message whose handling failed with `error`.
std::string replyForFailure(std::string_view body, Error error) {
  log::error(log_scope::kMcp, "HTTP: handler error: error.", errorName(error));
  auto reply = replyToFailedRequest(body, error);
  if (!reply) return std::string(kInternalErrorReply);
  return std::move(*reply);
}

// Whether the request carries the token. A presented token is looked at only at its
// address's turn of the throttle, and a wrong one makes the turns after it wait, so a
// guesser gets at most five tries a second however many connections it opens (and the
// right token, answered as soon as it is looked at, tells nothing by its speed).
// Without the header nothing is guessed: it is refused at once, takes no turn and
// costs the address nothing.
bool presentsToken(const HttpTransportOptions& options, std::string_view head,
                   const HttpPeer& peer) {
  const auto authorization = findHeader(head, "authorization");
  if (!authorization) return false;
  LoginThrottle* throttle = peer.tokenThrottle;
  if (throttle == nullptr) return presentsBearerToken(authorization, options.token);
  ConnectionLogins connection;
  const LoginAttempt attempt =
      throttle->arrive(peer.address, "bearer", connection, LoginClock::now());
  // The transport's stop also tells every connection still waiting here to end.
  if (!throttle->waitTurn(attempt, peer.ending ? peer.ending.get() : options.stop)) return false;
  const bool accepted = presentsBearerToken(authorization, options.token);
  (void)throttle->settle(attempt, connection, !accepted, LoginClock::now());
  return accepted;
}

// The checks made of a request's head before anything else is looked at: pages of
// other sites, names that only resolve here (DNS rebinding), the shutdown path and
// the token. Sets `cors` to the CORS lines of a trusted page; answers the response
// that ends the request, or none when it goes on to its body.
std::optional<std::string_view> refusalOf(const HttpTransportOptions& options,
                                          std::string_view head, const RequestLine& line,
                                          const HttpPeer& peer, std::string& cors) {
  const auto host = findHeader(head, "host");
  if (!options.isPublic && !namesLoopbackListener(host, peer.listenerPort)) {
    return kHttpForbidden;
  }
  // The token is the guarded mode's whole gate: it has no CORS answers, and a page
  // cannot send the token without a preflight.
  if (options.guarded) {
    if (line.method != "POST") return kHttpMethodNotAllowed;
    if (!presentsToken(options, head, peer)) return kHttpUnauthorized;
    return std::nullopt;
  }
  const bool shutdown = line.target == "/admin/shutdown";
  if (const auto origin = findHeader(head, "origin")) {
    if (shutdown) {
      log::warn(log_scope::kMcp, "HTTP: /admin/shutdown rejected -- sent by a page");
      return kHttpForbidden;
    }
    const auto ownHost = options.isPublic ? std::nullopt : host;
    if (!isTrustedOrigin(*origin, ownHost, options.tls != nullptr, options.allowedOrigins)) {
      return kHttpForbidden;
    }
    cors = corsLines(*origin);
  }
  if (line.method == "OPTIONS") return std::nullopt;
  if (line.method != "POST") return kHttpMethodNotAllowed;
  if (!shutdown) return std::nullopt;
  if (!peer.loopback) {
    log::warn(log_scope::kMcp, "HTTP: /admin/shutdown rejected -- non-loopback peer");
    return kHttpForbidden;
  }
  if (!presentsToken(options, head, peer)) {
    log::warn(log_scope::kMcp, "HTTP: /admin/shutdown rejected -- no valid token");
    return kHttpUnauthorized;
  }
  log::info(log_scope::kMcp, "HTTP: shutdown requested via /admin/shutdown");
  options.stop->store(true);
  return kHttpShutdownAccepted;
}

// The body's own deadline, from now (the head has just arrived): a short time, and a
// second more for every bodyBytesPerSecond bytes announced, so a peer that sends a
// head and then a trickle holds its connection only that long. Never later than the
// request's deadline.
Deadline bodyDeadline(const HttpTransportOptions& options, const Deadline& request,
                      std::uint64_t length) {
  const HttpLimits& limits = options.limits;
  std::int64_t allowed = limits.bodyTimeout.count();
  if (limits.bodyBytesPerSecond > 0) {
    allowed += static_cast<std::int64_t>(length / limits.bodyBytesPerSecond * 1000);
  }
  const std::int64_t now = monotonicMillis();
  const std::int64_t until = allowed > request.millis - now ? request.millis : now + allowed;
  return Deadline{until, request.stop};
}

}  // namespace

HttpAnswer handleHttpConnection(const HttpTransportOptions& options, PeerStream& stream,
                                const HttpPeer& peer) {
  const std::int64_t start = monotonicMillis();
  const std::int64_t acceptedAt = peer.acceptedAt != 0 ? peer.acceptedAt : start;
  // A stop of the transport ends the wait for a request that has not come whole.
  const Deadline deadline = Deadline::after(options.limits.requestTimeout, options.stop);
  const Deadline headDeadline{
      std::min(deadline.millis, acceptedAt + options.limits.headTimeout.count()), options.stop};
  auto received = readHttpHead(stream, headDeadline);
  if (!received) return HttpAnswer::kWhole;
  if (peer.headArrived && !peer.headArrived()) return HttpAnswer::kWhole;
  const std::string_view head = received->head;
  auto send = [&](std::string_view bytes) {
    (void)stream.writeAll(bytes, Deadline::after(options.limits.writeTimeout));
  };
  auto answerEarly = [&](std::string_view bytes) {
    send(bytes);
    return HttpAnswer::kEarly;
  };
  const RequestLine line = parseRequestLine(head);
  std::string extra;
  if (auto refusal = refusalOf(options, head, line, peer, extra)) return answerEarly(*refusal);
  if (line.method == "OPTIONS") return answerEarly(formatPreflightResponse(extra));

  // The token is what a guarded request proves itself by; from here on its slot is
  // kept for it.
  if (options.guarded && peer.proven && !peer.proven()) return HttpAnswer::kWhole;

  auto length = contentLength(head);
  if (!length) return answerEarly(kHttpBadRequest);
  if (!*length) return answerEarly(kHttpLengthRequired);
  if (**length > kMaxHttpBody) return answerEarly(kHttpPayloadTooLarge);
  auto body = readHttpBody(stream, received->rest, static_cast<std::size_t>(**length),
                           bodyDeadline(options, deadline, **length));
  if (!body) return HttpAnswer::kWhole;
  if (!options.guarded && peer.proven && !peer.proven()) return HttpAnswer::kWhole;

  ToolContext context{*options.backend, options.database};
  context.central = options.central;
  context.sources = options.sources;
  context.federationOnly = options.isPublic;
  context.replies = options.replies;
  context.remote = options.remote;
  context.remoteDeadline = options.remoteDeadline;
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
