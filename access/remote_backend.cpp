#include "access/remote_backend.h"

#include <new>
#include <optional>

#include "access/failure_row.h"
#include "access/query_result.h"
#include "access/remote_connect.h"
#include "base/json_text.h"
#include "base/log.h"
#include "client/tcp_stream.h"
#include "wire/binary_value_decode.h"

namespace korvane::access {
namespace {

constexpr std::string_view kScope = "mcp";
constexpr std::string_view kTcpScheme = "tcp://";

using wire::TeskMessageType;

bool reconnectable(Error error) {
  return error == Error::EndOfStream || error == Error::ReadFailed ||
         error == Error::WriteFailed || error == Error::ConnectionClosed;
}

Result<std::unique_ptr<wire::TeskStream>> connectStream(std::string_view hostAndPort) {
  auto fd = connectTcpAddress(hostAndPort);
  if (!fd) return fail(fd.error());
  return client::makeSocketStream(*fd, kRemoteReadTimeout);
}

void refuseNonTcp() {
  log::error(kScope, "UDS remote connections are not supported on Linux; use tcp://host:port");
}

// The rows of one query as they arrive: the JSON array of their values, or the
// first error a server names.
class RowCollector {
 public:
  RowCollector() : writer_(rows_) { writer_.beginArray(); }

  Result<void> add(const wire::TeskReply& reply) {
    if (reply.is(TeskMessageType::kError)) {
      // An error frame fails the query even when it names nothing.
      if (!error_) error_ = wire::errorFrameText(reply.payload).value_or("RemoteError");
      return {};
    }
    if (reply.payload.empty() || error_ || tooLarge_) return {};
    auto value = decodeRemoteValue(reply.payload);
    if (!value) return fail(value.error());
    KORVANE_TRY_VOID(encodeQueryResult(*value, writer_));
    ++rowsThisPage_;
    if (rows_.size() > kMaxRemoteAnswer) {
      tooLarge_ = true;
      rows_.clear();
      rows_.shrink_to_fit();
    }
    return {};
  }

  // Whether the page just paused brought a row; starts counting the next one.
  bool pageBroughtRows() { return std::exchange(rowsThisPage_, 0) > 0; }
  bool failed() const { return error_.has_value() || tooLarge_; }

  std::string answer() {
    if (error_) return failureRow(*error_);
    if (tooLarge_) return failureRow(Error::QueryResultTooLarge);
    writer_.endArray();
    return std::move(rows_);
  }

 private:
  std::string rows_;
  JsonWriter writer_;
  std::optional<std::string> error_;
  bool tooLarge_ = false;
  std::size_t rowsThisPage_ = 0;
};

}  // namespace

Result<query::GremlinValue> decodeRemoteValue(std::string_view payload) {
  return wire::decodeBinaryValue(payload);
}

Result<std::unique_ptr<RemoteBackend>> RemoteBackend::open(std::string_view address) {
  if (address.size() < kTcpScheme.size() || !address.starts_with(kTcpScheme)) {
    refuseNonTcp();
    return fail(Error::UnsupportedPlatform);
  }
  log::warn(kScope,
            "--remote tcp:// connects in plaintext; put a TLS-terminating reverse proxy in front "
            "of the target if this crosses an untrusted network");
  auto stream = connectStream(address.substr(kTcpScheme.size()));
  if (!stream) return fail(stream.error());
  auto backend = std::make_unique<RemoteBackend>(std::move(*stream), std::string(address));
  if (auto hello = sendMcpHello(*backend->stream_); !hello) {
    log::warn(kScope, "mcp_hello failed (server may be older build): error.",
              errorName(hello.error()));
  }
  return backend;
}

RemoteBackend::RemoteBackend(std::unique_ptr<wire::TeskStream> stream, std::string address)
    : stream_(std::move(stream)), address_(std::move(address)) {}

Result<std::string> RemoteBackend::query(std::string_view database, std::string_view gremlin) {
  std::lock_guard lock(mutex_);
  try {
    return withReconnect([&] { return remoteQuery(database, gremlin); });
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> RemoteBackend::execute(std::string_view database, std::string_view gremlin) {
  std::lock_guard lock(mutex_);
  try {
    return withReconnect([&] { return remoteExecute(database, gremlin); });
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

template <class Attempt>
auto RemoteBackend::withReconnect(Attempt attempt) -> decltype(attempt()) {
  replyBegun_ = false;
  auto first = attempt();
  if (first || replyBegun_ || address_.empty() || !reconnectable(first.error())) return first;
  log::warn(kScope, "--remote: connection lost (", errorName(first.error()), "); reconnecting");
  KORVANE_TRY_VOID(reconnectRemote());
  replyBegun_ = false;
  return attempt();
}

Result<void> RemoteBackend::reconnectRemote() {
  stream_.reset();
  if (address_.size() <= kTcpScheme.size() || !address_.starts_with(kTcpScheme)) {
    refuseNonTcp();
    return fail(Error::UnsupportedPlatform);
  }
  auto stream = connectStream(std::string_view(address_).substr(kTcpScheme.size()));
  if (!stream) return fail(stream.error());
  stream_ = std::move(*stream);
  log::info(kScope, "--remote: reconnected to ", address_);
  if (auto hello = sendMcpHello(*stream_); !hello) {
    log::warn(kScope, "mcp_hello failed after reconnect: error.", errorName(hello.error()));
  }
  return {};
}

Result<std::string> RemoteBackend::remoteQuery(std::string_view database,
                                               std::string_view gremlin) {
  if (!stream_) return fail(Error::ConnectionClosed);
  auto frame = wire::encodeRequest(TeskMessageType::kQuery, database, gremlin);
  if (!frame) return fail(frame.error());
  KORVANE_TRY_VOID(stream_->writeAll(*frame));
  RowCollector rows;
  for (;;) {
    auto reply = wire::readReply(*stream_);
    if (!reply) return fail(reply.error());
    replyBegun_ = true;
    if (reply->is(TeskMessageType::kEnd)) break;
    if (reply->is(TeskMessageType::kPagePause)) {
      // The server keeps its place: the same frame asks for the next page.
      if (rows.failed()) break;
      if (!rows.pageBroughtRows()) return fail(Error::ResultPageNotResumed);
      KORVANE_TRY_VOID(stream_->writeAll(*frame));
      continue;
    }
    if (!wire::isTeskMessageType(reply->type)) return fail(Error::UnknownMessageType);
    KORVANE_TRY_VOID(rows.add(*reply));
  }
  return rows.answer();
}

Result<void> RemoteBackend::remoteExecute(std::string_view database, std::string_view gremlin) {
  if (!stream_) return fail(Error::ConnectionClosed);
  auto frame = wire::encodeRequest(TeskMessageType::kQuery, database, gremlin);
  if (!frame) return fail(frame.error());
  KORVANE_TRY_VOID(stream_->writeAll(*frame));
  bool pageHadResults = false;
  for (;;) {
    auto reply = wire::readReply(*stream_);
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
