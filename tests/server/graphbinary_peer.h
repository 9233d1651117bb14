/*
 * Builds GraphBinary requests as byte strings and turns server output back into Response values,
 * so a test can speak to the server without a driver. On the way out, eval and authentication
 * encode each argument value and hand it to request, which puts the message head in front and the
 * argument map behind. On the way in, framePayloads strips the WebSocket framing and responses
 * reads each payload front to back with one cursor, so the order of its reads is the message
 * layout. Nothing is kept between calls, and unexpected bytes are reported as gtest failures.
 */
#pragma once
// A GraphBinary peer for tests: requests as a driver sends them (media-type prefix,
// 0x81, id, op, processor, argument map) and the server's response frames read back.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "wire/graphbinary_decode.h"
#include "wire/graphbinary_encode.h"
#include "wire/tesk_frame.h"

namespace korvane::server::testing {

using values::GremlinValue;

// The first byte is the length of the media type that follows: 0x20 is 32 characters. The literal
// is in two pieces because a hex escape takes every hex digit after it, so the "a" of
// "application" would otherwise join the escape.
inline constexpr std::string_view kMediaType =
    "\x20"
    "application/vnd.graphbinary-v1.0";

// A failed encoding marks the test as failed but does not stop it; the caller still gets whatever
// bytes were written.
inline std::string fullyQualified(const GremlinValue& value) {
  std::string out;
  EXPECT_TRUE(wire::encodeGraphBinaryDetached(out, value));
  return out;
}

inline std::string text(std::string_view t) {
  return fullyQualified(GremlinValue::ofString(std::string(t)));
}

// {g: database}
inline std::string aliases(std::string_view database) {
  values::ValueMap map;
  map.insert("g", GremlinValue::ofString(std::string(database)));
  return fullyQualified(GremlinValue(std::move(map)));
}

// A bytecode value of steps without arguments other than strings.
inline std::string bytecode(
    const std::vector<std::pair<std::string, std::vector<std::string>>>& steps) {
  // The length is passed because the second byte is zero; without it the string would end after
  // 0x15.
  std::string out("\x15\x00", 2);
  appendBe32(out, static_cast<std::uint32_t>(steps.size()));
  for (const auto& [name, args] : steps) {
    appendBe32(out, static_cast<std::uint32_t>(name.size()));
    out += name;
    appendBe32(out, static_cast<std::uint32_t>(args.size()));
    // Arguments carry their own type code and value flag, while step names above are bare text
    // behind a four-byte length.
    for (const auto& arg : args) out += text(arg);
  }
  appendBe32(out, 0);  // no sources
  return out;
}

using Args = std::vector<std::pair<std::string, std::string>>;

// Values in args must already be encoded, since they are copied as they are; only the keys are
// encoded here. The operation and processor are bare length-prefixed text, so "eval" goes out as
// 00 00 00 04 and its four letters.
inline std::string request(const wire::RequestId& id, std::string_view op, const Args& args,
                           std::string_view processor = "") {
  std::string out(kMediaType);
  out.push_back('\x81');
  out.append(reinterpret_cast<const char*>(id.data()), id.size());
  appendBe32(out, static_cast<std::uint32_t>(op.size()));
  out += op;
  appendBe32(out, static_cast<std::uint32_t>(processor.size()));
  out += processor;
  appendBe32(out, static_cast<std::uint32_t>(args.size()));
  for (const auto& [key, value] : args) out += text(key) + value;
  return out;
}

// Passing nullopt leaves the aliases argument out altogether, which differs from an empty name:
// that still sends a map with "g" set to an empty string.
inline std::string eval(const wire::RequestId& id, std::string_view script,
                        std::optional<std::string_view> database = "local") {
  Args args{{"gremlin", text(script)}};
  if (database) args.emplace_back("aliases", aliases(*database));
  return request(id, "eval", args);
}

inline std::string authentication(const wire::RequestId& id, std::string_view sasl) {
  return request(id, "authentication", {{"sasl", text(sasl)}, {"saslMechanism", text("PLAIN")}});
}

struct Response {
  wire::RequestId id{};
  std::int32_t status = 0;
  std::optional<std::string> message;
  std::vector<std::pair<std::string, GremlinValue>> attributes;
  std::string data;  // the fully qualified result data
};

// Splits server output into WebSocket binary frames and returns their payloads.
inline std::vector<std::string> framePayloads(std::string_view bytes) {
  std::vector<std::string> payloads;
  while (!bytes.empty()) {
    // 0x82 is a final frame with the binary opcode, so a text, control or fragmented frame ends
    // the split here with a failure, and the payloads read so far are returned.
    if (bytes.size() < 2 || static_cast<std::uint8_t>(bytes[0]) != 0x82) {
      ADD_FAILURE() << "not a binary frame";
      break;
    }
    // Lengths up to 125 stand in this byte; 126 moves the length to the next two bytes and 127 to
    // the next eight, high byte first. A payload of 300 bytes starts 82 7E 01 2C and has a header
    // of 4.
    std::uint64_t length = static_cast<std::uint8_t>(bytes[1]);
    std::size_t header = 2;
    if (length == 126) {
      length = loadBe16(bytes.data() + 2);
      header = 4;
    } else if (length == 127) {
      length = loadBe64(bytes.data() + 2);
      header = 10;
    }
    if (bytes.size() < header + length) {
      ADD_FAILURE() << "frame cut short";
      break;
    }
    payloads.emplace_back(bytes.substr(header, length));
    bytes.remove_prefix(header + length);
  }
  return payloads;
}

inline std::vector<Response> responses(std::string_view bytes) {
  std::vector<Response> out;
  for (const std::string& payload : framePayloads(bytes)) {
    wire::ByteCursor cursor(payload);
    Response r;
    EXPECT_EQ(*cursor.u8(), 0x81);
    EXPECT_EQ(*cursor.u8(), 0x00);
    auto id = cursor.take(16);
    std::copy(id->begin(), id->end(), r.id.begin());
    r.status = static_cast<std::int32_t>(*cursor.u32());
    // A zero flag means a message follows; with any other value there is no text to read and
    // message stays nullopt.
    if (*cursor.u8() == 0) {
      auto length = cursor.u32();
      r.message = std::string(*cursor.take(*length));
    }
    const std::uint32_t count = *cursor.u32();
    for (std::uint32_t i = 0; i < count; ++i) {
      auto key = wire::decodeGraphBinaryValue(cursor);
      auto value = wire::decodeGraphBinaryValue(cursor);
      r.attributes.emplace_back(key->asString(), std::move(*value));
    }
    // The meta map has to be empty because its entries are not read here; they would end up at the
    // front of data.
    EXPECT_EQ(*cursor.u32(), 0u);  // empty result meta
    r.data.assign(cursor.rest());
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace korvane::server::testing
