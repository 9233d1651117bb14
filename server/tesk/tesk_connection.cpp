/*
 * Serves one TESK connection from its first bytes to its end. Bytes read from the stream go to
 * consume, which feeds them to the frame assembler, dispatches each finished frame with the
 * session and sends the replies before taking the next frame. The session's login state decides
 * both how large a frame may be and how long a read may wait. The input charge and the message
 * deadline follow the partly received frame across reads.
 */
#include "server/tesk/tesk_connection.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/byte_order.h"
#include "server/net/message_deadline.h"
#include "server/tesk/tesk_dispatch.h"
#include "wire/tesk_frame.h"

namespace korvane::server::tesk {

namespace {

// Reads go to a small buffer while requests are small; once a read fills it, to a
// large one. A connection that waits between small requests keeps no large buffer
// resident, which is most of what an idle connection costs.
constexpr std::size_t kSmallReadSize = 4 * 1024;
constexpr std::size_t kLargeReadSize = 64 * 1024;
constexpr std::size_t kSendPiece = 1024 * 1024;
// A frame buffer that grew past this is given back once its frame is answered.
constexpr std::size_t kKeptCapacity = 1024 * 1024;

// Sends long replies in pieces of at most kSendPiece: 2.5 MiB goes out as 1, 1 and 0.5 MiB,
// followed by a single flush.
bool sendReplies(net::ByteStream& stream, std::string_view bytes) {
  if (bytes.empty()) return true;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kSendPiece);
    if (!stream.write(bytes.substr(0, piece))) return false;
    bytes.remove_prefix(piece);
  }
  return stream.flush().has_value();
}

}  // namespace

// The flag is read once, here; a null authRequired counts as no login required.
TeskSession::TeskSession(const TeskServerContext& context)
    : auth(net::initialAuth(context.authRequired != nullptr && context.authRequired->load())) {
  database.registry = context.registry;
}

// Takes bytes off the front of input until one frame is whole, and leaves the rest for the next
// call. A finished frame stays in the buffer until that call clears it, so the caller must be done
// with it by then. kNeedMore means input has been used up.
TeskFrameAssembler::Status TeskFrameAssembler::feed(std::string_view& input,
                                                    std::uint32_t payloadLimit) {
  if (complete_) {
    if (buffer_.capacity() > kKeptCapacity) {
      std::string().swap(buffer_);
    } else {
      buffer_.clear();
    }
    frameSize_ = 0;
    complete_ = false;
  }
  // Zero means the header is not decoded yet; it may itself arrive spread over several reads.
  if (frameSize_ == 0) {
    const std::size_t take = std::min(wire::kTeskHeaderSize - buffer_.size(), input.size());
    buffer_.append(input.substr(0, take));
    input.remove_prefix(take);
    if (buffer_.size() < wire::kTeskHeaderSize) return Status::kNeedMore;
    auto header = wire::decodeTeskHeader(buffer_);
    // The announced length is checked before any payload is buffered, so an oversized frame is
    // refused on its header alone.
    if (!header || header->payloadLength > std::min(payloadLimit, wire::kMaxTeskPayload)) {
      return Status::kViolation;
    }
    frameSize_ = wire::kTeskHeaderSize + header->nameLength + header->payloadLength;
  }
  const std::size_t take = std::min(frameSize_ - buffer_.size(), input.size());
  buffer_.append(input.substr(0, take));
  input.remove_prefix(take);
  if (buffer_.size() < frameSize_) return Status::kNeedMore;
  complete_ = true;
  return Status::kFrame;
}

TeskConnectionEnd serveTeskConnection(net::ByteStream& stream, const TeskServerContext& context,
                                      std::string_view firstBytes,
                                      const TeskConnectionOptions& options) {
  TeskSession session(context);
  session.peer = options.peer;
  TeskFrameAssembler assembler;
  net::InputCharge charge(context.inputBudget);
  net::MessageDeadline deadline(options.frameTimeout, options.idleTimeout,
                                options.firstFrameDeadline);

  auto consume = [&](std::string_view input) -> std::optional<TeskConnectionEnd> {
    // Counted before it is taken in: these bytes may all join the frame under way.
    if (!charge.hold(assembler.buffered() + input.size())) {
      net::logInputBudgetRefusal("TESK");
      return TeskConnectionEnd::kClosedByServer;
    }
    while (!input.empty()) {
      // Before the gate a frame may hold only what a login needs.
      const std::uint32_t limit = net::passesGate(session.auth)
                                      ? wire::kMaxTeskPayload
                                      : static_cast<std::uint32_t>(net::kPreLoginMessageLimit);
      deadline.begun();
      const auto status = assembler.feed(input, limit);
      if (status == TeskFrameAssembler::Status::kNeedMore) break;
      if (status == TeskFrameAssembler::Status::kViolation) {
        return TeskConnectionEnd::kFramingViolation;
      }
      deadline.done();
      ReplyBuffer replies(&stream);
      const DispatchAction action = dispatchMessage(session, context, assembler.frame(), replies);
      // Sent before the action is looked at, so the peer gets its answer even when the frame stops
      // the server or closes the connection.
      if (!sendReplies(stream, replies.bytes)) return TeskConnectionEnd::kSendFailed;
      if (action == DispatchAction::kShutdown) {
        requestServerStop(context);
        return TeskConnectionEnd::kShutdown;
      }
      if (action == DispatchAction::kClose) return TeskConnectionEnd::kClosedByServer;
    }
    (void)charge.settle(assembler.buffered());
    return std::nullopt;
  };

  if (auto ended = consume(firstBytes)) return *ended;
  char small[kSmallReadSize];
  std::unique_ptr<char[]> large;
  bool filled = false;
  for (;;) {
    // A peer that trickles bytes would keep each single read within its wait, so the whole frame's
    // deadline is checked here as well.
    if (assembler.partial() && deadline.expired()) return TeskConnectionEnd::kTimedOut;
    // Allocated at most once and left uninitialised, since only the bytes just received are handed
    // on.
    if (filled && !large) large = std::make_unique_for_overwrite<char[]>(kLargeReadSize);
    const std::span<char> buffer =
        filled ? std::span<char>(large.get(), kLargeReadSize) : std::span<char>(small);
    const auto wait = deadline.nextWait(assembler.partial(), net::passesGate(session.auth));
    auto received = net::readWithinWait(stream, buffer, wait);
    if (!received) {
      return received.error() == Error::Timeout ? TeskConnectionEnd::kTimedOut
                                                : TeskConnectionEnd::kReadFailed;
    }
    // An end of stream in the middle of a frame also counts as the peer closing, and the partial
    // frame is dropped.
    if (*received == 0) return TeskConnectionEnd::kPeerClosed;
    // Chooses the buffer for the next read: 4096 bytes fill the small one and lead to the large
    // one, and a read that falls short leads back to the small one.
    filled = *received == buffer.size();
    if (auto ended = consume(std::string_view(buffer.data(), *received))) return *ended;
  }
}

}  // namespace korvane::server::tesk
