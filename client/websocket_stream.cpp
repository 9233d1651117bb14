/*
 * Carries a byte stream in WebSocket frames over another stream. openWebSocket performs the HTTP
 * upgrade on the inner stream and, once the reply is accepted, moves it into a WebSocketStream.
 * From then on each write becomes one masked binary frame, while reads join the payloads of
 * arriving frames, so the reader sees no frame boundaries. Pings are answered only while a read is
 * looking for its next data frame.
 */
#include "client/websocket_stream.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <string>

#include "base/byte_order.h"
#include "base/str_cat.h"

namespace korvane::client {
namespace {

// The fixed text that the WebSocket standard appends to the key before hashing.
constexpr std::string_view kAcceptMagic = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Must be lower case, since startsWithIgnoringCase folds only the text and not the prefix.
constexpr std::string_view kAcceptHeader = "sec-websocket-accept:";
constexpr std::uint8_t kOpBinary = 0x2;
constexpr std::uint8_t kOpClose = 0x8;
constexpr std::uint8_t kOpPing = 0x9;
constexpr std::uint8_t kOpPong = 0xA;
constexpr std::size_t kMaxControlPayload = 125;

Result<void> randomBytes(unsigned char* out, int n) {
  // Only a return of 1 means that the bytes were filled with random data.
  if (RAND_bytes(out, n) != 1) return fail(Error::Unexpected);
  return {};
}

std::string base64(const unsigned char* bytes, std::size_t n) {
  // Each started group of 3 bytes gives 4 characters: 16 bytes give 24, and 20 give 28.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator.
  std::string out(4 * ((n + 2) / 3), '\0');
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, static_cast<int>(n));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// The answer a server must give for this key. The key is hashed as its base64 text, not as the 16
// raw bytes.
std::string expectedAccept(std::string_view key) {
  std::string input = strCat(key, kAcceptMagic);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  return base64(digest, length);
}

bool startsWithIgnoringCase(std::string_view text, std::string_view lowerPrefix) {
  if (text.size() < lowerPrefix.size()) return false;
  for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowerPrefix[i]) return false;
  }
  return true;
}

std::string_view trimBlanksAndTabs(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Only the first accept line counts; later ones are not consulted.
bool acceptMatches(std::string_view head, std::string_view expected) {
  while (!head.empty()) {
    std::size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    if (startsWithIgnoringCase(line, kAcceptHeader)) {
      // The header's name may come in any case, but its value must match exactly, since base64 is
      // case-sensitive.
      return trimBlanksAndTabs(line.substr(kAcceptHeader.size())) == expected;
    }
    if (end == std::string_view::npos) break;
    head.remove_prefix(end + 2);
  }
  return false;
}

// Between successful calls, remaining_ says where the inner stream stands: above 0 it is inside a
// data payload, at 0 the next byte starts a frame header.
class WebSocketStream final : public wire::TeskStream {
 public:
  explicit WebSocketStream(std::unique_ptr<wire::TeskStream> inner) : inner_(std::move(inner)) {}

  Result<void> readExact(char* destination, std::size_t n) override {
    while (n > 0) {
      if (remaining_ == 0) {
        // A read may span frames: with n = 10 and frames of 4 and 8 bytes it takes 4, then 6, and
        // leaves 2 for the next call.
        KORVANE_TRY_VOID(nextDataFrame());
        continue;
      }
      // Compared as 64-bit values first, so the cast only ever narrows a number no larger than n.
      std::size_t take = n < remaining_ ? n : static_cast<std::size_t>(remaining_);
      KORVANE_TRY_VOID(inner_->readExact(destination, take));
      if (masked_) {
        for (std::size_t i = 0; i < take; ++i) {
          // The mask repeats every 4 bytes of the frame, not of the read, so the offset runs on
          // when a payload is taken in several reads.
          destination[i] = static_cast<char>(destination[i] ^ maskKey_[maskOffset_++ % 4]);
        }
      }
      destination += take;
      n -= take;
      remaining_ -= take;
    }
    return {};
  }

  Result<void> writeAll(std::string_view bytes) override {
    auto frame = encodeClientFrame(kOpBinary, bytes);
    if (!frame) return fail(frame.error());
    return inner_->writeAll(*frame);
  }

 private:
  // Reads frame headers until one starts a data frame, answering and skipping
  // control frames on the way.
  Result<void> nextDataFrame() {
    for (;;) {
      unsigned char header[2];
      KORVANE_TRY_VOID(inner_->readExact(reinterpret_cast<char*>(header), 2));
      // Dropping the upper bits ignores the final-fragment mark, which a plain stream of bytes
      // does not need.
      std::uint8_t opcode = header[0] & 0x0F;
      bool masked = (header[1] & 0x80) != 0;
      // Lengths up to 125 stand in this byte; 126 announces a 16-bit length and 127 a 64-bit one,
      // both big-endian. A payload of 300 bytes comes as 126, then 0x01 0x2C.
      std::uint64_t length = header[1] & 0x7F;
      if (length == 126) {
        unsigned char extended[2];
        KORVANE_TRY_VOID(inner_->readExact(reinterpret_cast<char*>(extended), 2));
        length = loadBe16(extended);
      } else if (length == 127) {
        unsigned char extended[8];
        KORVANE_TRY_VOID(inner_->readExact(reinterpret_cast<char*>(extended), 8));
        length = loadBe64(extended);
      }
      std::array<unsigned char, 4> key{};
      if (masked) KORVANE_TRY_VOID(inner_->readExact(reinterpret_cast<char*>(key.data()), 4));

      if (opcode != kOpClose && opcode != kOpPing && opcode != kOpPong) {
        // Continuation, text, binary and the unassigned opcodes all carry stream
        // bytes; an empty frame just leads to the next one.
        masked_ = masked;
        maskKey_ = key;
        maskOffset_ = 0;
        remaining_ = length;
        if (length > 0) return {};
        continue;
      }

      // Checked before the allocation below, because the header can claim a 64-bit length.
      if (length > kMaxControlPayload) return fail(Error::MessageTooLarge);
      std::string payload(static_cast<std::size_t>(length), '\0');
      // Read whole even when the payload is not used, as with a pong, so that the stream stands at
      // the next header.
      KORVANE_TRY_VOID(inner_->readExact(payload.data(), payload.size()));
      if (masked) {
        for (std::size_t i = 0; i < payload.size(); ++i) {
          payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
        }
      }
      if (opcode == kOpClose) return fail(Error::EndOfStream);
      if (opcode == kOpPing) {
        // A failed pong is left for the next read or write to discover.
        if (auto pong = encodeClientFrame(kOpPong, payload)) (void)inner_->writeAll(*pong);
      }
    }
  }

  std::unique_ptr<wire::TeskStream> inner_;
  std::uint64_t remaining_ = 0;  // bytes of the current data frame not yet handed out
  bool masked_ = false;
  std::array<unsigned char, 4> maskKey_{};
  std::uint64_t maskOffset_ = 0;
};

}  // namespace

Result<std::string> encodeClientFrame(std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  // The longest header is 14 bytes: 2 fixed, 8 of extended length and 4 of key.
  frame.reserve(14 + payload.size());
  // The high bit marks a final fragment, so each message is a single frame.
  frame.push_back(static_cast<char>(0x80 | opcode));
  if (payload.size() <= 125) {
    // Here the high bit says that the payload is masked, as the standard demands of clients. 0xFE
    // and 0xFF below are the same bit with 126 and 127.
    frame.push_back(static_cast<char>(0x80 | payload.size()));
  } else if (payload.size() <= 65535) {
    frame.push_back(static_cast<char>(0xFE));
    appendBe16(frame, static_cast<std::uint16_t>(payload.size()));
  } else {
    frame.push_back(static_cast<char>(0xFF));
    appendBe64(frame, payload.size());
  }
  unsigned char key[4];
  // Each frame gets a new key, sent in front of the payload so that the peer can undo the mask.
  KORVANE_TRY_VOID(randomBytes(key, 4));
  frame.append(reinterpret_cast<const char*>(key), 4);
  std::size_t start = frame.size();
  frame.append(payload);
  for (std::size_t i = 0; i < payload.size(); ++i) {
    frame[start + i] = static_cast<char>(frame[start + i] ^ key[i % 4]);
  }
  return frame;
}

Result<std::unique_ptr<wire::TeskStream>> openWebSocket(std::unique_ptr<wire::TeskStream> inner,
                                                        std::string_view hostAndPort,
                                                        std::string_view path) {
  // A new nonce for each connection ties the server's answer to this request.
  unsigned char nonce[16];
  KORVANE_TRY_VOID(randomBytes(nonce, sizeof nonce));
  std::string key = base64(nonce, sizeof nonce);

  std::string request = strCat("GET ", path, " HTTP/1.1\r\nHost: ", hostAndPort,
                               "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                               "Sec-WebSocket-Key: ",
                               key, "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  if (request.size() > kMaxUpgradeRequest) return fail(Error::NoSpaceLeft);
  KORVANE_TRY_VOID(inner->writeAll(request));

  // One byte at a time, so that nothing after the blank line is taken from the stream.
  std::string head;
  for (;;) {
    char c;
    KORVANE_TRY_VOID(inner->readExact(&c, 1));
    head += c;
    if (head.size() >= 4 && head.ends_with("\r\n\r\n")) break;
    // Tested after the blank line, so a head that ends exactly at the limit still passes.
    if (head.size() >= kMaxUpgradeReplyHead) return fail(Error::WebSocketHandshakeTooLarge);
  }
  // The 12 characters are the HTTP version and the status 101; the reason text after them is not
  // looked at.
  if (head.size() < 12 || !(head.starts_with("HTTP/1.1 101") || head.starts_with("HTTP/1.0 101"))) {
    return fail(Error::WebSocketHandshakeRejected);
  }
  if (!acceptMatches(head, expectedAccept(key))) return fail(Error::WebSocketAcceptMismatch);
  // inner is given away only here. It was passed by value, so an earlier failure destroys it and
  // thereby closes the connection.
  return std::unique_ptr<wire::TeskStream>(std::make_unique<WebSocketStream>(std::move(inner)));
}

}  // namespace korvane::client
