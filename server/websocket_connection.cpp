/*
 * Serves one WebSocket connection over a byte stream, from the HTTP upgrade request to the end of
 * the connection. serveWebSocketConnection gathers bytes until the request head is whole, has
 * decideUpgrade turn that head into a verdict with a ready-made reply, and sends the reply. After
 * an accepted upgrade, the bytes past the head go to a FrameReader, which is asked for frames
 * until it needs more input; only then is the stream read again. Whole messages go to
 * handleWebSocketMessage with a session and reply buffer that last as long as the connection,
 * while pings and closes are answered here directly.
 */
#include "server/websocket_connection.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/byte_order.h"
#include "base/log.h"
#include "server/tesk_dispatch.h"
#include "server/ws_gremlin.h"
#include "wire/graphbinary_encode.h"

namespace korvane::server {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kReadChunk = 64 * 1024;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // std::equal reads as many characters from `b` as `a` has, so the sizes must be compared first.
  // The casts keep bytes above 0x7F from reaching std::tolower as negative values, which is
  // undefined.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// The host of a Host header value or of an origin's authority, without the port.
std::string_view hostPart(std::string_view authority) {
  // An IPv6 literal has colons of its own, so the port can't be found by the first colon:
  // "[::1]:8080" gives "[::1]", brackets kept, which is the form isLoopbackHost compares with.
  // "localhost:8080" gives "localhost", and a value without a colon comes back whole.
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? authority : authority.substr(0, close + 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoringCase(host, "localhost") || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// A browser's Origin may only name the loopback host the request itself went to.
bool originAllowed(std::string_view origin, std::string_view host) {
  const std::size_t scheme = origin.find("://");
  // An opaque origin, which browsers send as "null", has no "://" and is refused here.
  if (scheme == std::string_view::npos) return false;
  std::string_view authority = origin.substr(scheme + 3);
  authority = authority.substr(0, authority.find('/'));
  const std::string_view originHost = hostPart(authority);
  // Equality with the Host header isn't enough, since an outside name that resolves to this
  // machine would stand in both headers; the name itself must also be loopback.
  return !originHost.empty() && equalsIgnoringCase(originHost, hostPart(host)) &&
         isLoopbackHost(originHost);
}

std::string httpRefusal(std::string_view status, std::string_view body) {
  // The extra one counts the newline added after the body: "Forbidden" is 9 characters, so the
  // length sent is 10.
  return strCat("HTTP/1.1 ", status,
                "\r\nContent-Type: text/plain\r\nContent-Length: ", body.size() + 1,
                "\r\nConnection: close\r\n\r\n", body, "\n");
}

bool sendAll(ByteStream& stream, std::string_view bytes) {
  constexpr std::size_t kPiece = 1024 * 1024;
  while (!bytes.empty()) {
    // 2.5 MiB goes out as two writes of 1 MiB and one of 0.5 MiB; the flush follows the last
    // piece, and a failed write skips it.
    const std::size_t piece = std::min(bytes.size(), kPiece);
    if (!stream.write(bytes.substr(0, piece))) return false;
    bytes.remove_prefix(piece);
  }
  return stream.flush().has_value();
}

// Cuts client frames out of the received bytes and joins fragmented messages.
class FrameReader {
 public:
  enum class Status : std::uint8_t {
    kNeedMore,
    kMessage,
    kPing,
    kPong,
    kClose,
    kViolation,
    kContinue,  // internal: a fragment was taken, the message goes on
  };

  // The next frame from `buffer_` at `offset_`.
  Status next() {
    while (true) {
      const Status status = step();
      if (status != Status::kContinue) return status;
    }
  }

  void append(std::string_view bytes) {
    // Consumed bytes are dropped here rather than after each frame, so many small frames from one
    // read cost a single erase.
    if (offset_ > 0) {
      buffer_.erase(0, offset_);
      offset_ = 0;
    }
    buffer_.append(bytes);
  }
  // The last whole message (kMessage) or control payload (kPing, kClose).
  const std::string& message() const { return message_; }
  const std::string& control() const { return payload_; }

 private:
  Status step() {
    const std::string_view rest = std::string_view(buffer_).substr(offset_);
    if (rest.size() < 2) return Status::kNeedMore;
    const auto b0 = static_cast<std::uint8_t>(rest[0]);
    const auto b1 = static_cast<std::uint8_t>(rest[1]);
    if ((b1 & 0x80) == 0) return Status::kViolation;
    std::size_t header = 2;
    // Lengths up to 125 stand in the byte itself; 126 announces a 16-bit length and 127 a 64-bit
    // one. A second byte of 0xFE followed by 0x01 0x00 means masked, 256 bytes, with the mask
    // starting at offset 4.
    std::uint64_t length = b1 & 0x7F;
    if (length == 126) {
      if (rest.size() < 4) return Status::kNeedMore;
      length = loadBe16(rest.data() + 2);
      header = 4;
    } else if (length == 127) {
      if (rest.size() < 10) return Status::kNeedMore;
      length = loadBe64(rest.data() + 2);
      header = 10;
    }
    const std::uint8_t opcode = b0 & 0x0F;
    const bool control = (opcode & 0x08) != 0;
    // Must come before the sum below, which a huge 64-bit length could wrap, and before waiting
    // for the payload, so that an oversized frame is refused from its header alone.
    if (length > kMaxWebSocketMessage || (control && length > 125)) return Status::kViolation;
    // `offset_` hasn't moved yet, so after more input the same frame is parsed again from its
    // first byte.
    if (rest.size() < header + 4 + length) return Status::kNeedMore;
    const char* mask = rest.data() + header;
    payload_.assign(rest.data() + header + 4, length);
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] ^= mask[i % 4];
    offset_ += header + 4 + length;
    const bool fin = (b0 & 0x80) != 0;
    switch (opcode) {
      case 0x8: return Status::kClose;
      case 0x9: return Status::kPing;
      case 0xA: return Status::kPong;
      case 0x0:
        if (!fragmented_) return Status::kViolation;
        // Each fragment has passed the limit alone; this holds the joined message to it as well.
        if (message_.size() + payload_.size() > kMaxWebSocketMessage) return Status::kViolation;
        message_ += payload_;
        if (!fin) return Status::kContinue;
        fragmented_ = false;
        return Status::kMessage;
      case 0x1:
      case 0x2:
        if (fragmented_) return Status::kViolation;
        // Control frames touch only `payload_`, so a ping between two fragments leaves the part
        // gathered in `message_` intact.
        message_.swap(payload_);
        if (fin) return Status::kMessage;
        fragmented_ = true;
        return Status::kContinue;
      default: return Status::kViolation;
    }
  }

  std::string buffer_;
  // Start of the first unconsumed byte in `buffer_`; it grows by whole frames only.
  std::size_t offset_ = 0;
  std::string payload_;
  std::string message_;
  bool fragmented_ = false;
};

}  // namespace

std::string webSocketAccept(std::string_view key) {
  const std::string input = strCat(key, kGuid);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  // Base64 makes 4 characters of every 3 bytes begun, and EVP_EncodeBlock adds a terminating zero.
  // The 20-byte SHA-1 digest needs 4 * 7 + 1 = 29 bytes, and the resize below cuts that to 28.
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                      static_cast<int>(length));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

UpgradeDecision decideUpgrade(std::string_view head) {
  UpgradeDecision decision;
  std::optional<std::string_view> key;
  // Optional, because an absent Origin is let through while a present but empty one is refused.
  // These views point into the caller's head; when a header is repeated, the last one counts.
  std::optional<std::string_view> origin;
  std::string_view host;
  std::string_view requestLine;
  bool first = true;
  while (!head.empty()) {
    const std::size_t end = head.find("\r\n");
    std::string_view line = trim(head.substr(0, end));
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (first) {
      requestLine = line;
      first = false;
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = trim(line.substr(0, colon));
    const std::string_view value = trim(line.substr(colon + 1));
    if (equalsIgnoringCase(name, "Sec-WebSocket-Key")) key = value;
    if (equalsIgnoringCase(name, "Origin")) origin = value;
    if (equalsIgnoringCase(name, "Host")) host = value;
  }
  // Checked before the key, so a POST without a key gets a 405 rather than a silent close.
  if (!requestLine.starts_with("GET ")) {
    decision.kind = UpgradeDecision::Kind::kMethodNotAllowed;
    decision.reply = httpRefusal("405 Method Not Allowed", "Method Not Allowed");
    return decision;
  }
  // `decision` still has its defaults here: kNoKey and an empty reply.
  if (!key) return decision;
  if (origin && !originAllowed(*origin, host)) {
    decision.kind = UpgradeDecision::Kind::kForbidden;
    decision.reply = httpRefusal("403 Forbidden", "Forbidden");
    return decision;
  }
  decision.kind = UpgradeDecision::Kind::kAccept;
  decision.reply = strCat(
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Accept: ",
      webSocketAccept(*key), "\r\n\r\n");
  return decision;
}

void serveWebSocketConnection(ByteStream& stream, std::string_view firstBytes,
                              const ConnectionInfo& info) {
  std::string received(firstBytes);
  std::vector<char> chunk(kReadChunk);
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kMaxWebSocketHead) return;
    auto n = stream.read(chunk);
    if (!n || *n == 0) return;
    received.append(chunk.data(), *n);
  }
  // The last read can complete the head and still carry it past the limit, which the check inside
  // the loop doesn't see.
  if (headEnd > kMaxWebSocketHead) return;
  UpgradeDecision decision = decideUpgrade(std::string_view(received).substr(0, headEnd));
  if (decision.kind == UpgradeDecision::Kind::kNoKey) return;
  if (decision.kind != UpgradeDecision::Kind::kAccept) {
    // "HTTP/1.1 " takes 9 characters, so this logs the three-digit status, such as 403.
    log::warn("winserve", "WebSocket upgrade refused: ", decision.reply.substr(9, 3));
    (void)sendAll(stream, decision.reply);
    return;
  }
  if (!sendAll(stream, decision.reply)) return;
  std::size_t start = headEnd + 4;
  while (start < received.size() && (received[start] == '\r' || received[start] == '\n')) ++start;

  FrameReader frames;
  frames.append(std::string_view(received).substr(start));
  // Frees the memory for the rest of the connection; it must follow the append, whose view points
  // into `received`.
  std::string().swap(received);
  WsGremlinSession session(info.server);
  ReplyBuffer replies(&stream);
  while (true) {
    const FrameReader::Status status = frames.next();
    switch (status) {
      case FrameReader::Status::kNeedMore: {
        auto n = stream.read(chunk);
        if (!n || *n == 0) return;
        frames.append(std::string_view(chunk.data(), *n));
        continue;
      }
      case FrameReader::Status::kViolation:
      // next() loops over kContinue itself, so that case is here only to complete the switch.
      case FrameReader::Status::kContinue: return;
      case FrameReader::Status::kPong: continue;
      case FrameReader::Status::kPing: {
        std::string pong;
        const std::string_view payload = frames.control();
        // 0x8A is the FIN bit with the pong opcode 0xA; the close frame's 0x88 is FIN with opcode
        // 0x8.
        wire::appendWebSocketFrameHeader(pong, std::min<std::size_t>(payload.size(), 125), 0x8A);
        pong.append(payload.substr(0, 125));
        if (!sendAll(stream, pong)) return;
        continue;
      }
      case FrameReader::Status::kClose: {
        // Echo the peer's status code, as the closing handshake asks.
        std::string close;
        const std::string_view payload = frames.control();
        // A reason text after the two code bytes isn't sent back, and an empty payload gets an
        // empty close frame.
        const std::string_view code = payload.substr(0, std::min<std::size_t>(payload.size(), 2));
        wire::appendWebSocketFrameHeader(close, code.size(), 0x88);
        close.append(code);
        (void)sendAll(stream, close);
        return;
      }
      case FrameReader::Status::kMessage: {
        const DispatchAction action =
            handleWebSocketMessage(session, info.server, frames.message(), replies);
        // Flushed before the action is looked at, so the answer to a closing or shutdown request
        // goes out before the connection ends or the server is told to stop.
        if (!replies.flush()) return;
        if (action == DispatchAction::kShutdown) {
          requestServerStop(info.server);
          return;
        }
        if (action == DispatchAction::kClose) return;
        continue;
      }
    }
  }
}

}  // namespace korvane::server
