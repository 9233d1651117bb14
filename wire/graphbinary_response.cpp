/*
 * Builds GraphBinary responses in memory and puts them, or TESK frames, into WebSocket binary
 * frames. Results pass through three steps: writeBulk encodes a value into body_ and notes a hole
 * for an edge's properties, readEdgeProperties fills the holes, and finish joins both into one
 * list for sendResultResponse to wrap in an envelope. Stored properties reach the list if
 * readEdgeProperties runs before finish. Of the two byte adapters, TeskFrameMessages regroups a
 * byte stream into whole frames, while TeskReplyWriter frames each write as it comes.
 */
#include "wire/graphbinary_response.h"

#include <array>
#include <limits>
#include <new>

#include "base/byte_order.h"
#include "base/log.h"

namespace korvane::wire {

using values::ValueKind;

namespace {

constexpr std::string_view kEnvelopeScope = "ws_envelope";
constexpr std::string_view kNullData("\xFE\x01", 2);

// Writes a string body without a type code: "sasl" becomes the length 00 00 00 04, then its four
// bytes. Where a fully qualified value is needed, the caller writes 03 00 first.
void putText(std::string& out, std::string_view text) {
  appendBe32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// The frame header holds the message length, so the message must be complete before this is
// called. The flush is reached only when both writes succeed.
Result<void> sendFramed(ByteSink& sink, std::string_view message) {
  std::string header;
  appendWebSocketFrameHeader(header, message.size());
  KORVANE_TRY_VOID(sink.writeAll(header));
  KORVANE_TRY_VOID(sink.writeAll(message));
  return sink.flush();
}

}  // namespace

Result<std::string> buildResponseMessage(const RequestId& requestId, std::int32_t status,
                                         std::optional<std::string_view> message,
                                         std::span<const StatusAttribute> attributes,
                                         std::string_view resultData) {
  if (log::enabled(log::Level::kDebug)) {
    log::debug(kEnvelopeScope, "Encoding response envelope: request_id=", uuidToHex(requestId),
               ", status=", status);
  }
  try {
    std::string out;
    out.reserve(1024 + resultData.size());
    out.push_back('\x81');
    out.push_back('\0');
    out.append(reinterpret_cast<const char*>(requestId.data()), requestId.size());
    appendBe32(out, static_cast<std::uint32_t>(status));
    // The byte is a null flag: 00 says that a text follows, 01 that there is none. No type code is
    // written here, unlike for the attributes below.
    if (message) {
      out.push_back('\0');
      putText(out, *message);
    } else {
      out.push_back('\x01');
    }
    appendBe32(out, static_cast<std::uint32_t>(attributes.size()));
    for (const StatusAttribute& attribute : attributes) {
      // The length 2 is needed because the literal holds a NUL: without it append would stop there
      // and drop the second byte, and a reader would take the next length one byte early.
      out.append("\x03\x00", 2);
      putText(out, attribute.key);
      if (attribute.value.is(ValueKind::kInt)) {
        out.append("\x01\x00", 2);
        appendBe32(out, static_cast<std::uint32_t>(attribute.value.asInt()));
      } else if (attribute.value.is(ValueKind::kString)) {
        out.append("\x03\x00", 2);
        putText(out, attribute.value.asString());
      } else if (const auto* list = attribute.value.getIf<ValueKind::kList>()) {
        out.append("\x09\x00", 2);
        appendBe32(out, static_cast<std::uint32_t>(list->items.size()));
        for (const GremlinValue& item : list->items) {
          // The list header and earlier items are already in `out` by now, but `out` is local, so
          // a bad item discards the whole message.
          if (!item.is(ValueKind::kString)) return fail(Error::UnsupportedStatusAttributeType);
          out.append("\x03\x00", 2);
          putText(out, item.asString());
        }
      } else {
        return fail(Error::UnsupportedStatusAttributeType);
      }
    }
    appendBe32(out, 0);  // result meta: an empty map
    out.append(resultData.empty() ? kNullData : resultData);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> encodeResponseEnvelope(ByteSink& sink, const RequestId& requestId, std::int32_t status,
                                    std::optional<std::string_view> message,
                                    std::span<const StatusAttribute> attributes) {
  auto built = buildResponseMessage(requestId, status, message, attributes);
  // Building comes first so that an unsupported attribute is found before the frame header is
  // written.
  if (!built) return fail(built.error());
  return sendFramed(sink, *built);
}

Result<void> sendAuthChallenge(ByteSink& sink, const RequestId& requestId) {
  log::debug(kEnvelopeScope, "Sending Gremlin Auth Challenge...");
  const std::array<StatusAttribute, 1> attributes{
      StatusAttribute{"sasl", GremlinValue::ofString("PLAIN")}};
  return encodeResponseEnvelope(sink, requestId, 407, std::nullopt, attributes);
}

Result<void> sendAuthReply(ByteSink& sink, const RequestId& requestId, std::string_view role,
                           std::uint32_t mask) {
  // The mask keeps its 32 bits when it is cast to a signed int: 0x80000000 goes out as
  // -2147483648, and the client has to read it back as unsigned.
  const std::array<StatusAttribute, 2> attributes{
      StatusAttribute{"acl_role", GremlinValue::ofString(std::string(role))},
      StatusAttribute{"capabilities_mask", GremlinValue::ofInt(static_cast<std::int32_t>(mask))}};
  return encodeResponseEnvelope(sink, requestId, 200, std::nullopt, attributes);
}

// Adds one value to the list, or leaves body_ and holes_ as they were if it fails to encode or
// would pass the limit. `bulk` is used only when results are wrapped as traversers; countsBulk
// tells the engine which case applies.
Result<void> GraphBinaryResultSink::writeBulk(GremlinValue value, std::uint64_t bulk) {
  if (asTraversers_) value = GremlinValue(values::TraverserValue{bulk, std::move(value)});
  const std::size_t before = body_.size();
  const std::size_t holesBefore = holes_.size();
  auto encoded = encodeGraphBinaryDeferringEdges(body_, value, holes_);
  // Each deferred edge grows by its property list later: count it in the bound now
  // (at least the two fixed properties).
  constexpr std::size_t kEdgePropertyBytes = 6 + 2 * 30;
  // With 1000 bytes in body_ and 10 holes the bound is 1000 + 10 * 66 = 1660. Holes already filled
  // are counted at the same 66 bytes; readEdgeProperties adds up the real sizes.
  const std::size_t bound = body_.size() + holes_.size() * kEdgePropertyBytes;
  if (!encoded || bound > maxBytes_) {
    // Both must be cut back together: a hole left behind would hold an offset into bytes that are
    // gone, and finish would splice properties at the wrong place.
    body_.resize(before);
    holes_.resize(holesBefore);
    return fail(encoded ? Error::QueryResultTooLarge : encoded.error());
  }
  // Counts list entries, not occurrences: a traverser with bulk 5 adds one. finish writes this
  // number as the list length, so it must match the values in body_.
  ++count_;
  return {};
}

Result<void> GraphBinaryResultSink::readEdgeProperties(EdgePropertySource& edges) {
  std::size_t bytes = body_.size();
  for (DeferredEdge& hole : holes_) {
    // A hole filled by an earlier call is not read again, but its size still counts towards the
    // limit. This lets the method run repeatedly as more edges arrive.
    if (hole.properties) {
      bytes += hole.properties->size();
      continue;
    }
    std::string list;
    KORVANE_TRY_VOID(encodeEdgePropertyList(list, hole.edge, &edges));
    bytes += list.size();
    if (bytes > maxBytes_) return fail(Error::QueryResultTooLarge);
    hole.properties = std::move(list);
  }
  return {};
}

Result<std::string> GraphBinaryResultSink::finish() {
  // The list length is a signed 32-bit field, so 2147483647 results fit and one more is an
  // Overflow.
  if (count_ > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
    return fail(Error::Overflow);
  }
  try {
    std::string out;
    // The 6 bytes are the list's type code and flag (2) and its length (4). The 64 per hole is
    // only an estimate; the string grows if the lists are longer.
    out.reserve(body_.size() + 6 + holes_.size() * 64);
    out.append("\x09\x00", 2);
    appendBe32(out, static_cast<std::uint32_t>(count_));
    // `at` is how much of body_ has been copied. With 100 bytes and holes at 40 and 70, the output
    // is bytes 0-39, the first property list, bytes 40-69, the second list, then bytes 70-99.
    // Offsets must not decrease, or the unsigned `hole.offset - at` would wrap.
    std::size_t at = 0;
    for (const DeferredEdge& hole : holes_) {
      out.append(body_, at, hole.offset - at);
      if (hole.properties) {
        out.append(*hole.properties);
      } else {
        KORVANE_TRY_VOID(encodeEdgePropertyList(out, hole.edge, nullptr));
      }
      at = hole.offset;
      // The extra 64 leaves room for the 6 header bytes, which the bound in writeBulk does not
      // include.
      if (out.size() > maxBytes_ + 64) return fail(Error::QueryResultTooLarge);
    }
    out.append(body_, at, std::string::npos);
    return out;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> sendResultResponse(ByteSink& sink, const RequestId& requestId,
                                std::string_view resultData) {
  auto built = buildResponseMessage(requestId, 200, std::nullopt, {}, resultData);
  if (!built) return fail(built.error());
  return sendFramed(sink, *built);
}

Result<void> TeskFrameMessages::writeAll(std::string_view bytes) {
  try {
    pending_.append(bytes);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return sendWholeFrames();
}

// Goes through writeAll because a single byte may be the one that completes a frame.
Result<void> TeskFrameMessages::writeByte(std::uint8_t byte) {
  const char c = static_cast<char>(byte);
  return writeAll(std::string_view(&c, 1));
}

// Sends the complete frames at the front of pending_ and keeps the rest. If pending_ holds a
// 50-byte frame and 20 bytes of a 30-byte one, the 50 go out as one message and the 20 stay for
// the next write.
Result<void> TeskFrameMessages::sendWholeFrames() {
  std::size_t at = 0;
  while (pending_.size() - at >= kTeskHeaderSize) {
    const std::string_view rest = std::string_view(pending_).substr(at);
    auto header = decodeTeskHeader(rest);
    // The server writes only well-formed frames; anything else goes out as it is.
    const std::size_t size =
        header ? kTeskHeaderSize + header->nameLength + std::size_t{header->payloadLength}
               : rest.size();
    if (rest.size() < size) break;
    KORVANE_TRY_VOID(sendFramed(target_, rest.substr(0, size)));
    at += size;
  }
  // Erased once after the loop, since `rest` points into pending_ while a frame is being sent.
  pending_.erase(0, at);
  return {};
}

// When framed, one call makes one WebSocket message, with no regrouping, so a caller that wants a
// whole TESK frame in one message must pass it in one call.
Result<void> TeskReplyWriter::writeAll(std::string_view bytes) {
  try {
    if (framed_) appendWebSocketFrameHeader(target_, bytes.size());
    target_.append(bytes);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> TeskReplyWriter::writeByte(std::uint8_t byte) {
  try {
    // A complete WebSocket header: 82 is a final binary frame, 01 an unmasked payload of one byte.
    if (framed_) target_.append("\x82\x01", 2);
    target_.push_back(static_cast<char>(byte));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

}  // namespace korvane::wire
