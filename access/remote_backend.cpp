#include "access/remote_backend.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "access/call_deadline.h"
#include "access/failure_row.h"
#include "access/query_reply.h"
#include "access/remote_connect.h"
#include "access/remote_vertex_properties.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "client/tcp_stream.h"
#include "server/net/login_check.h"
#include "wire/binary_value_decode.h"

namespace korvane::access {
namespace {
constexpr std::string_view kTcpScheme = "tcp://";

using wire::TeskMessageType;

bool reconnectable(Error error) {
  return error == Error::EndOfStream || error == Error::ReadFailed || error == Error::WriteFailed ||
         error == Error::ConnectionClosed;
}

Result<std::unique_ptr<client::DeadlineSocketStream>> connectStream(std::string_view hostAndPort) {
  auto fd = connectTcpAddress(hostAndPort);
  if (!fd) return fail(fd.error());
  return client::makeDeadlineSocketStream(*fd);
}

// Failures of reading a reply that leave the stream part-way through a frame, or
// before frames the server still owes.
bool breaksTheStream(Error error) {
  return error == Error::Timeout || error == Error::MessageTooLarge || error == Error::BadMagic ||
         error == Error::UnsupportedFrameVersion || error == Error::EndOfStream ||
         error == Error::ReadFailed || error == Error::WriteFailed;
}

void wipe(std::string& secret) {
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

void refuseNonTcp() {
  log::error(log_scope::kMcp,
             "UDS remote connections are not supported on Linux; use tcp://host:port");
}

}  // namespace

Result<std::unique_ptr<RemoteBackend>> RemoteBackend::open(std::string_view address,
                                                           RemoteLimits limits,
                                                           std::string accessToken) {
  if (address.size() < kTcpScheme.size() || !address.starts_with(kTcpScheme)) {
    refuseNonTcp();
    return fail(Error::UnsupportedPlatform);
  }
  log::warn(log_scope::kMcp,
            "--remote tcp:// connects in plaintext; put a TLS-terminating reverse proxy in front "
            "of the target if this crosses an untrusted network");
  auto stream = connectStream(address.substr(kTcpScheme.size()));
  if (!stream) return fail(stream.error());
  auto backend = std::make_unique<RemoteBackend>(std::move(*stream), std::string(address), limits);
  backend->accessToken_ = std::move(accessToken);
  wipe(accessToken);
  if (auto loggedIn = backend->logIn(); !loggedIn) return fail(loggedIn.error());
  (void)backend->greet("mcp_hello failed (server may be older build): error.");
  return backend;
}

RemoteBackend::RemoteBackend(std::unique_ptr<client::DeadlineSocketStream> stream,
                             std::string address, RemoteLimits limits)
    : stream_(std::move(stream)), address_(std::move(address)), limits_(limits) {}

RemoteBackend::~RemoteBackend() { wipe(accessToken_); }

Result<void> RemoteBackend::logIn(std::optional<Clock::time_point> by) {
  if (accessToken_.empty()) return {};
  startDeadline(std::min(limits_.helloDeadline, limits_.replyDeadline), by);
  auto frame = wire::encodeAuthRequest(server::net::kAccessTokenUser, accessToken_);
  if (!frame) return fail(frame.error());
  auto sent = stream_->writeAll(*frame);
  wipe(*frame);
  if (!sent) {
    stream_.reset();
    return fail(sent.error());
  }
  auto refusal = wire::readAuthAnswer(*stream_);
  if (refusal && !*refusal) return {};
  // Refused or broken off: the connection is of no use either way.
  stream_.reset();
  if (!refusal) return fail(refusal.error());
  const Error error = errorFromName(**refusal).value_or(Error::Unauthorized);
  log::error(log_scope::kMcp, "--remote: the access token was refused: error.", errorName(error));
  return fail(error);
}

void RemoteBackend::startDeadline(std::chrono::milliseconds within,
                                  std::optional<Clock::time_point> by) {
  Clock::time_point deadline = Clock::now() + within;
  if (by && *by < deadline) deadline = *by;
  if (stream_) stream_->setDeadline(deadline);
}

std::uint32_t RemoteBackend::maxFramePayload() const {
  return static_cast<std::uint32_t>(
      std::min<std::size_t>(limits_.maxReplyBytes, wire::kMaxTeskPayload));
}

Result<void> RemoteBackend::greet(std::string_view when, std::optional<Clock::time_point> by) {
  startDeadline(std::min(limits_.helloDeadline, limits_.replyDeadline), by);
  auto hello = sendMcpHello(*stream_);
  if (hello) return {};
  log::warn(log_scope::kMcp, when, errorName(hello.error()));
  if (!breaksTheStream(hello.error())) return {};
  // The server may still send the frames it owes; they would be read as the next
  // call's reply.
  stream_.reset();
  return fail(hello.error());
}

RemoteBackend::Clock::time_point RemoteBackend::callDeadline() const {
  const Clock::time_point own = Clock::now() + limits_.replyDeadline;
  const std::optional<Clock::time_point> call = currentCallDeadline();
  return call && *call < own ? *call : own;
}

Result<std::string> RemoteBackend::query(std::string_view database, std::string_view gremlin) {
  const Clock::time_point deadline = callDeadline();
  // Another call holding the connection counts against this one's time too.
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return fail(Error::Timeout);
  try {
    return withReconnect(deadline, [&] { return remoteQuery(database, gremlin); });
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> RemoteBackend::execute(std::string_view database, std::string_view gremlin) {
  const Clock::time_point deadline = callDeadline();
  std::unique_lock lock(mutex_, std::defer_lock);
  if (!lock.try_lock_until(deadline)) return fail(Error::Timeout);
  try {
    return withReconnect(deadline, [&] { return remoteExecute(database, gremlin); });
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

template <class Attempt>
auto RemoteBackend::withReconnect(Clock::time_point deadline, Attempt attempt)
    -> decltype(attempt()) {
  replyBegun_ = false;
  if (Clock::now() >= deadline) return fail(Error::Timeout);
  if (!stream_ && !address_.empty()) {
    KORVANE_TRY_VOID(reconnectRemote(deadline));
  }
  if (stream_) stream_->setDeadline(deadline);
  auto first = attempt();
  if (!first && breaksTheStream(first.error()) &&
      (replyBegun_ || first.error() == Error::Timeout || first.error() == Error::MessageTooLarge)) {
    stream_.reset();
  }
  if (first || replyBegun_ || address_.empty() || !reconnectable(first.error())) return first;
  log::warn(log_scope::kMcp, "--remote: connection lost (", errorName(first.error()),
            "); reconnecting");
  KORVANE_TRY_VOID(reconnectRemote(deadline));
  replyBegun_ = false;
  if (stream_) stream_->setDeadline(deadline);
  auto second = attempt();
  if (!second && breaksTheStream(second.error())) stream_.reset();
  return second;
}

Result<void> RemoteBackend::reconnectRemote(Clock::time_point deadline) {
  stream_.reset();
  if (address_.size() <= kTcpScheme.size() || !address_.starts_with(kTcpScheme)) {
    refuseNonTcp();
    return fail(Error::UnsupportedPlatform);
  }
  auto stream = connectStream(std::string_view(address_).substr(kTcpScheme.size()));
  if (!stream) return fail(stream.error());
  stream_ = std::move(*stream);
  log::info(log_scope::kMcp, "--remote: reconnected to ", address_);
  KORVANE_TRY_VOID(logIn(deadline));
  return greet("mcp_hello failed after reconnect: error.", deadline);
}

Result<std::string> RemoteBackend::remoteQuery(std::string_view database,
                                               std::string_view gremlin) {
  if (!stream_) return fail(Error::ConnectionClosed);
  auto frame = wire::encodeRequest(TeskMessageType::kQuery, database, gremlin);
  if (!frame) return fail(frame.error());
  ReplyRows rows(true, limits_.maxReplyBytes);
  KORVANE_TRY_VOID(readQueryReply(*stream_, *frame, rows, &replyBegun_, maxFramePayload()));
  if (rows.errorText()) return failureRow(*rows.errorText());
  if (rows.tooLarge()) return failureRow(Error::QueryResultTooLarge);
  KORVANE_TRY_VOID(attachRemoteVertexProperties(database, rows.values()));
  KORVANE_TRY_VOID(rows.encodeHeld());
  if (rows.tooLarge()) return failureRow(Error::QueryResultTooLarge);
  return rows.json();
}

Result<void> RemoteBackend::attachRemoteVertexProperties(
    std::string_view database, std::vector<values::GremlinValue>& values) {
  const std::vector<std::uint64_t> ids = verticesWithoutProperties(values);
  // A long result asks in slices, so no one query text grows past the server's limit.
  constexpr std::size_t kIdsPerQuery = 1000;
  for (std::size_t start = 0; start < ids.size(); start += kIdsPerQuery) {
    const std::size_t count = std::min(kIdsPerQuery, ids.size() - start);
    auto frame = wire::encodeRequest(TeskMessageType::kQuery, database,
                                     vertexPropertiesQuery(std::span(ids).subspan(start, count)));
    if (!frame) return fail(frame.error());
    ReplyRows maps(true, limits_.maxReplyBytes);
    KORVANE_TRY_VOID(readQueryReply(*stream_, *frame, maps, nullptr, maxFramePayload()));
    // A vertex dropped meanwhile, or a server that cannot say, leaves the maps empty.
    if (maps.failed()) return {};
    KORVANE_TRY_VOID(fillVertexProperties(values, maps.values()));
  }
  return {};
}

Result<void> RemoteBackend::remoteExecute(std::string_view database, std::string_view gremlin) {
  if (!stream_) return fail(Error::ConnectionClosed);
  auto frame = wire::encodeRequest(TeskMessageType::kQuery, database, gremlin);
  if (!frame) return fail(frame.error());
  KORVANE_TRY_VOID(stream_->writeAll(*frame));
  bool pageHadResults = false;
  for (;;) {
    auto reply = wire::readReply(*stream_, maxFramePayload());
    if (!reply) return fail(reply.error());
    replyBegun_ = true;
    if (reply->is(TeskMessageType::kEnd)) return {};
    if (reply->is(TeskMessageType::kPagePause)) {
      // A paged script has run only up to its page: continue it, so its writes are
      // not cut short.
      if (!std::exchange(pageHadResults, false)) return fail(Error::ResultPageNotResumed);
      KORVANE_TRY_VOID(stream_->writeAll(*frame));
      continue;
    }
    if (reply->is(TeskMessageType::kResult)) pageHadResults = true;
  }
}

}  // namespace korvane::access
