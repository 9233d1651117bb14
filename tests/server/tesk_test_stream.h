#pragma once
// An in-memory TESK peer: a stream that hands the server prepared read pieces and
// keeps what it writes, frame builders and a reader for the replies, and a fixture
// with a data folder and a server context around them.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "engine/query/tuning_environment.h"
#include "engine/storage/registry.h"
#include "server/tesk/tesk_connection.h"
#include "support/temp_dir.h"
#include "wire/tesk_frame.h"

namespace korvane::server::testing {

// Reads return the prepared pieces in order (a piece larger than the read buffer
// is handed out over several reads), then 0: the peer has closed.
class MemoryStream final : public net::ByteStream {
 public:
  explicit MemoryStream(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}

  Result<std::size_t> read(std::span<char> buffer) override {
    ++reads;
    if (next_ == pieces_.size()) return std::size_t{0};
    std::string& piece = pieces_[next_];
    const std::size_t n = std::min(buffer.size(), piece.size() - offset_);
    std::copy_n(piece.data() + offset_, n, buffer.data());
    offset_ += n;
    if (offset_ == piece.size()) {
      ++next_;
      offset_ = 0;
    }
    return n;
  }
  Result<void> write(std::string_view bytes) override {
    if (failWrites) return fail(Error::Unexpected);
    ++writes;
    largestWrite = std::max(largestWrite, bytes.size());
    written.append(bytes);
    return {};
  }
  Result<void> flush() override {
    ++flushes;
    return {};
  }

  std::string written;
  std::size_t reads = 0;
  std::size_t writes = 0;
  std::size_t flushes = 0;
  std::size_t largestWrite = 0;
  bool failWrites = false;

 private:
  std::vector<std::string> pieces_;
  std::size_t next_ = 0;
  std::size_t offset_ = 0;
};

inline wire::RequestId requestId(std::uint8_t fill) {
  wire::RequestId id;
  id.fill(fill);
  return id;
}

// A frame as a client sends it; the lengths are those of `name` and `payload`.
inline std::string teskFrame(std::uint8_t type, std::string_view payload,
                             std::string_view name = {}, wire::RequestId id = {}) {
  wire::TeskFrameHeader header;
  header.messageType = type;
  header.requestId = id;
  header.nameLength = static_cast<std::uint16_t>(name.size());
  header.payloadLength = static_cast<std::uint32_t>(payload.size());
  std::string out;
  wire::appendTeskHeader(out, header);
  out.append(name);
  out.append(payload);
  return out;
}

inline std::string teskFrame(wire::TeskMessageType type, std::string_view payload,
                             std::string_view name = {}, wire::RequestId id = {}) {
  return teskFrame(static_cast<std::uint8_t>(type), payload, name, id);
}

inline std::string queryFrame(std::string_view script, std::string_view database = {},
                              wire::RequestId id = {}) {
  return teskFrame(0, script, database, id);
}

// A BinaryValue string: byte 5, 32-bit length, the text (an error frame's payload).
inline std::string binaryString(std::string_view text) {
  std::string out(1, '\x05');
  appendBe32(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
  return out;
}

inline std::string binaryLong(std::int64_t value) {
  std::string out(1, '\x03');
  appendBe64(out, static_cast<std::uint64_t>(value));
  return out;
}

inline std::string binaryInt(std::int32_t value) {
  std::string out(1, '\x02');
  appendBe32(out, static_cast<std::uint32_t>(value));
  return out;
}

struct ReplyFrame {
  std::uint8_t type = 0;
  wire::RequestId id{};
  std::uint16_t nameLength = 0;
  std::string payload;
};

// Reads whole server frames; a byte left over that is not a whole frame fails the
// test.
inline std::vector<ReplyFrame> readFrames(std::string_view bytes) {
  std::vector<ReplyFrame> frames;
  while (!bytes.empty()) {
    auto header = wire::decodeTeskHeader(bytes);
    if (!header) {
      ADD_FAILURE() << "bad reply header: " << errorName(header.error());
      break;
    }
    const std::size_t size = wire::kTeskHeaderSize + header->nameLength + header->payloadLength;
    if (bytes.size() < size) {
      ADD_FAILURE() << "reply frame cut short";
      break;
    }
    ReplyFrame frame;
    frame.type = header->messageType;
    frame.id = header->requestId;
    frame.nameLength = header->nameLength;
    frame.payload.assign(
        bytes.substr(wire::kTeskHeaderSize + header->nameLength, header->payloadLength));
    frames.push_back(std::move(frame));
    bytes.remove_prefix(size);
  }
  return frames;
}

// The reply types in order, as a string of type numbers: "5,5,6".
inline std::string replyTypes(const std::vector<ReplyFrame>& frames) {
  std::string out;
  for (const auto& frame : frames) {
    if (!out.empty()) out += ',';
    out += std::to_string(frame.type);
  }
  return out;
}

inline std::vector<std::string> bytePieces(std::string_view bytes) {
  std::vector<std::string> pieces;
  for (char c : bytes) pieces.emplace_back(1, c);
  return pieces;
}

class TeskServerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = storage::Registry::init((dir / "data").string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(made) << errorName(made.error());
    registry = std::move(*made);
    context.registry = registry.get();
    context.defaultDatabase = "local";
    context.authRequired = &authRequired;
    context.running = &running;
    context.tuning = &tuning;
  }

  struct Exchange {
    tesk::TeskConnectionEnd end;
    std::vector<ReplyFrame> frames;
    std::string raw;
  };

  // One connection: the pieces are what the client sends, then it closes.
  Exchange serve(std::vector<std::string> pieces) {
    MemoryStream stream(std::move(pieces));
    Exchange exchange;
    exchange.end = tesk::serveTeskConnection(stream, context, {}, options);
    exchange.raw = stream.written;
    exchange.frames = readFrames(stream.written);
    return exchange;
  }

  // One connection sending the frames in one piece.
  Exchange serveFrames(const std::vector<std::string>& frames) {
    std::string all;
    for (const auto& f : frames) all += f;
    return serve({all});
  }

  void addUser(std::string_view database, std::string_view user, std::string_view password,
               storage::CapabilityMask mask) {
    auto service = registry->initDatabase(database);
    ASSERT_TRUE(service) << errorName(service.error());
    auto added = (*service)->backend().addUser(user, password, mask);
    ASSERT_TRUE(added) << errorName(added.error());
  }

  // Vertices written through the storage operations (the graph steps of the
  // engine are not needed for them).
  void addVertices(std::string_view database, int count) {
    auto service = registry->initDatabase(database);
    ASSERT_TRUE(service) << errorName(service.error());
    storage::GraphStore& graph = (*service)->graph();
    auto txn = graph.beginWrite();
    ASSERT_TRUE(txn) << errorName(txn.error());
    for (int i = 0; i < count; ++i) {
      auto made = graph.addVertex(*txn, "item");
      ASSERT_TRUE(made) << errorName(made.error());
    }
    auto committed = graph.commit(*txn);
    ASSERT_TRUE(committed) << errorName(committed.error());
  }

  static std::string authPayload(std::string_view user, std::string_view password) {
    std::string out(1, '\0');
    out.append(user);
    out.push_back('\0');
    out.append(password);
    return out;
  }

  korvane::testing::TempDir dir;
  std::unique_ptr<storage::Registry> registry;
  std::atomic<bool> authRequired{false};
  std::atomic<bool> running{true};
  query::MapEnvironment tuning;
  tesk::TeskServerContext context;
  tesk::TeskConnectionOptions options;
};

}  // namespace korvane::server::testing
