/*
 * Builds request frames in memory and reads reply frames off a blocking stream, using the shared
 * header codec for both directions. Requests come back as strings for the caller to send, as
 * nothing here writes to a stream. The login builder starts from a payload-less request and
 * patches its length, and the login answer is found by reading whole replies until one ends or
 * refuses it. Allocation failures while building or reading a frame become error results.
 */
#include "wire/tesk_client.h"

#include <limits>
#include <new>

#include "base/byte_order.h"
#include "base/dassert.h"
#include "wire/binary_value_decode.h"

namespace korvane::wire {

Result<std::string> encodeRequest(TeskMessageType type, std::string_view database,
                                  std::string_view payload) {
  // Both limits are tested before the narrowing casts below: a 65,536-byte name would otherwise be
  // cast to length 0 and its bytes taken for payload.
  if (database.size() > std::numeric_limits<std::uint16_t>::max()) {
    return fail(Error::NameTooLong);
  }
  if (payload.size() > std::numeric_limits<std::uint32_t>::max()) {
    return fail(Error::PayloadTooLarge);
  }
  try {
    // One buffer, so a WebSocket carries the request as one message.
    std::string frame;
    frame.reserve(kTeskHeaderSize + database.size() + payload.size());
    TeskFrameHeader header;
    header.messageType = static_cast<std::uint8_t>(type);
    header.nameLength = static_cast<std::uint16_t>(database.size());
    header.payloadLength = static_cast<std::uint32_t>(payload.size());
    appendTeskHeader(frame, header);
    frame.append(database);
    frame.append(payload);
    KORVANE_DASSERT(frame.size() ==
                    kTeskHeaderSize + std::size_t{header.nameLength} + header.payloadLength);
    return frame;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::string> encodeAuthRequest(std::string_view user, std::string_view password,
                                      std::string_view database) {
  if (user.find('\0') != std::string_view::npos) return fail(Error::InvalidUsername);
  // Summed in 64 bits before the check. User "bob" with password "pw" gives 2 + 3 + 2 = 7.
  const std::uint64_t length = 2 + std::uint64_t{user.size()} + password.size();
  if (length > std::numeric_limits<std::uint32_t>::max()) return fail(Error::PayloadTooLarge);
  // Built in place: no second copy of the password is left behind.
  auto frame = encodeRequest(TeskMessageType::kAuth, database, {});
  if (!frame) return frame;
  try {
    // Reserving the whole payload here keeps the later appends from reallocating, so they cannot
    // throw outside this try.
    frame->reserve(frame->size() + length);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  // The header was written for an empty payload, so its length field at offset 24 still says 0 and
  // must be overwritten.
  storeBe<std::uint32_t>(frame->data() + 24, static_cast<std::uint32_t>(length));
  frame->push_back('\0');
  frame->append(user);
  frame->push_back('\0');
  frame->append(password);
  return frame;
}

Result<TeskReply> readReply(TeskStream& stream, std::uint32_t maxPayload) {
  char head[kTeskHeaderSize];
  KORVANE_TRY_VOID(stream.readExact(head, sizeof head));
  auto header = decodeTeskHeader(std::string_view(head, sizeof head));
  if (!header) {
    // Only the magic error is renamed for clients; others, such as an unsupported version, pass
    // through unchanged.
    return fail(header.error() == Error::InvalidFrameMagic ? Error::BadMagic : header.error());
  }
  // The body stays unread on this failure, so the stream is no longer at a frame boundary and
  // cannot yield another reply.
  if (header->payloadLength > maxPayload) return fail(Error::MessageTooLarge);
  try {
    if (header->nameLength > 0) {
      std::string name(header->nameLength, '\0');
      KORVANE_TRY_VOID(stream.readExact(name.data(), name.size()));
    }
    TeskReply reply;
    reply.type = header->messageType;
    reply.payload.resize(header->payloadLength);
    // A reply without payload still gets here, so a stream must accept a read of 0 bytes.
    KORVANE_TRY_VOID(stream.readExact(reply.payload.data(), reply.payload.size()));
    return reply;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

std::optional<std::string> errorFrameText(std::string_view payload) {
  if (payload.empty()) return std::nullopt;
  auto value = decodeBinaryValue(payload);
  if (!value || !value->is(values::ValueKind::kString)) return std::nullopt;
  return std::string(value->asString());
}

Result<std::optional<std::string>> readAuthAnswer(TeskStream& stream) {
  for (;;) {
    auto reply = readReply(stream);
    if (!reply) return fail(reply.error());
    if (reply->is(TeskMessageType::kEnd)) return std::optional<std::string>();
    if (reply->is(TeskMessageType::kError)) {
      // An error frame holding an empty string yields that empty string, not the fallback, so
      // callers must test for presence rather than for non-empty text.
      return std::optional<std::string>(errorFrameText(reply->payload).value_or("Unauthorized"));
    }
  }
}

}  // namespace korvane::wire
