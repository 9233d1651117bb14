#include "server/ws/websocket_connection.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/utf8.h"
#include "server/net/input_budget.h"
#include "server/net/message_deadline.h"
#include "server/tesk/tesk_dispatch.h"
#include "server/ws/ws_gremlin.h"
#include "wire/graphbinary_encode.h"

namespace korvane::server::ws {

namespace {

constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr std::size_t kReadChunk = 64 * 1024;

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// An authority (host, optional port) of a Host header or of an origin, the port
// filled in from the scheme when absent.
struct Authority {
  std::string_view host;
  std::string_view port;
};

std::optional<Authority> splitAuthority(std::string_view authority, std::string_view defaultPort) {
  Authority out;
  std::string_view rest;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = authority.substr(0, close + 1);
    rest = authority.substr(close + 1);
  } else {
    const std::size_t colon = authority.find(':');
    out.host = authority.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
  }
  if (rest.empty()) {
    out.port = defaultPort;
  } else if (rest.front() == ':' && rest.size() > 1 &&
             rest.find_first_not_of("0123456789", 1) == std::string_view::npos) {
    out.port = rest.substr(1);
    while (out.port.size() > 1 && out.port.front() == '0') out.port.remove_prefix(1);
  } else {
    return std::nullopt;
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

bool isLoopbackHost(std::string_view host) {
  if (equalsIgnoringCase(host, "localhost") || host == "[::1]") return true;
  in_addr address{};
  const std::string text(host);
  return ::inet_pton(AF_INET, text.c_str(), &address) == 1 && (ntohl(address.s_addr) >> 24) == 127;
}

// A browser's Origin may only name this server itself: the scheme it is served
// with, the loopback host the request went to, and the same port. A page served
// from another port of this host (a development server, say) is another origin.
bool originAllowed(std::string_view origin, std::string_view host, bool tls) {
  const std::string_view scheme = tls ? "https" : "http";
  const std::string_view defaultPort = tls ? "443" : "80";
  const std::size_t separator = origin.find("://");
  if (separator == std::string_view::npos ||
      !equalsIgnoringCase(origin.substr(0, separator), scheme)) {
    return false;
  }
  std::string_view authority = origin.substr(separator + 3);
  if (authority.find_first_of("/?#@") != std::string_view::npos) return false;
  auto fromOrigin = splitAuthority(authority, defaultPort);
  auto fromHost = splitAuthority(host, defaultPort);
  return fromOrigin && fromHost && equalsIgnoringCase(fromOrigin->host, fromHost->host) &&
         fromOrigin->port == fromHost->port && isLoopbackHost(fromOrigin->host);
}

std::string httpRefusal(std::string_view status, std::string_view body) {
  return strCat("HTTP/1.1 ", status,
                "\r\nContent-Type: text/plain\r\nContent-Length: ", body.size() + 1,
                "\r\nConnection: close\r\n\r\n", body, "\n");
}

// Close status codes (RFC 6455 section 7.4.1).
constexpr std::string_view kCloseNormal("\x03\xE8", 2);         // 1000
constexpr std::string_view kCloseProtocolError("\x03\xEA", 2);  // 1002
constexpr std::string_view kCloseBadData("\x03\xEF", 2);        // 1007
constexpr std::string_view kCloseTooBig("\x03\xF1", 2);         // 1009

// Whether a peer may send `code` in a close frame: the codes the RFC and the IANA
// registry assign for use on the wire (1000-1003, 1007-1014), and those left to
// libraries and applications (3000-4999). 1004 is reserved, and 1005, 1006 and 1015
// only ever stand for a close frame that carried no code.
bool isCloseCodeAllowed(std::uint16_t code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) ||
         (code >= 3000 && code <= 4999);
}

// The answer to a peer's close frame: its own code echoed, as the closing handshake
// asks, unless the code may not be sent (1002) or the reason is not UTF-8 (1007).
std::string_view closeReply(std::string_view payload) {
  if (payload.size() < 2) return {};
  if (!isCloseCodeAllowed(loadBe16(payload.data()))) return kCloseProtocolError;
  if (!isValidUtf8(payload.substr(2))) return kCloseBadData;
  return payload.substr(0, 2);
}

std::string closeFrame(std::string_view code) {
  std::string frame;
  wire::appendWebSocketFrameHeader(frame, code.size(), 0x88);
  frame.append(code);
  return frame;
}

bool sendAll(net::ByteStream& stream, std::string_view bytes) {
  constexpr std::size_t kPiece = 1024 * 1024;
  while (!bytes.empty()) {
    const std::size_t piece = std::min(bytes.size(), kPiece);
    if (!stream.write(bytes.substr(0, piece))) return false;
    bytes.remove_prefix(piece);
  }
  return stream.flush().has_value();
}

// Cuts client frames out of the received bytes and joins fragmented messages.
// Frames follow RFC 6455 strictly: masked, no reserved bits (no extension is
// negotiated), known opcodes, control frames whole (FIN set) and of at most 125
// bytes, a close payload other than one byte, and no message longer than the limit
// in force (the pre-login limit until the connection logs in).
class FrameReader {
 public:
  enum class Status : std::uint8_t {
    kNeedMore,
    kMessage,
    kPing,
    kPong,
    kClose,
    kViolation,
    kTooLarge,
    kContinue,  // internal: a fragment was taken, the message goes on
  };

  // The next frame from what was received.
  Status next(std::uint64_t messageLimit) {
    while (true) {
      const Status status = step(messageLimit);
      if (status != Status::kContinue) return status;
    }
  }

  void append(std::string_view bytes) {
    if (offset_ > 0) {
      buffer_.erase(0, offset_);
      offset_ = 0;
      // A large message's buffer is given back once it has been taken out.
      if (buffer_.empty() && buffer_.capacity() > kKeptCapacity) std::string().swap(buffer_);
    }
    buffer_.append(bytes);
  }
  // Bytes received and not yet handed out: part of a frame, or of a fragmented
  // message.
  std::size_t buffered() const {
    return buffer_.size() - offset_ + (fragmented_ ? message_.size() : 0);
  }
  bool underWay() const { return buffer_.size() > offset_ || fragmented_; }
  // The last whole message (kMessage) or control payload (kPing, kClose).
  const std::string& message() const { return message_; }
  const std::string& control() const { return payload_; }
  // Gives back a large message's memory once it has been answered.
  void releaseMessage() {
    if (message_.capacity() > kKeptCapacity) std::string().swap(message_);
    if (payload_.capacity() > kKeptCapacity) std::string().swap(payload_);
  }

 private:
  static constexpr std::size_t kKeptCapacity = 1024 * 1024;

  Status step(std::uint64_t messageLimit) {
    const std::string_view rest = std::string_view(buffer_).substr(offset_);
    if (rest.size() < 2) return Status::kNeedMore;
    const auto b0 = static_cast<std::uint8_t>(rest[0]);
    const auto b1 = static_cast<std::uint8_t>(rest[1]);
    const std::uint8_t opcode = b0 & 0x0F;
    const bool fin = (b0 & 0x80) != 0;
    const bool control = (opcode & 0x08) != 0;
    if ((b1 & 0x80) == 0 || (b0 & 0x70) != 0) return Status::kViolation;
    if ((opcode > 0x2 && opcode < 0x8) || opcode > 0xA) return Status::kViolation;
    if (control && !fin) return Status::kViolation;
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7F;
    if (control && length > 125) return Status::kViolation;
    if (length == 126) {
      if (rest.size() < 4) return Status::kNeedMore;
      length = loadBe16(rest.data() + 2);
      header = 4;
    } else if (length == 127) {
      if (rest.size() < 10) return Status::kNeedMore;
      length = loadBe64(rest.data() + 2);
      header = 10;
    }
    if (!control) {
      const std::uint64_t joined = fragmented_ && opcode == 0x0 ? message_.size() : 0;
      if (length > messageLimit || joined + length > messageLimit) return Status::kTooLarge;
    }
    if (control && opcode == 0x8 && length == 1) return Status::kViolation;
    if (rest.size() < header + 4 + length) return Status::kNeedMore;
    const char* mask = rest.data() + header;
    payload_.assign(rest.data() + header + 4, length);
    for (std::size_t i = 0; i < payload_.size(); ++i) payload_[i] ^= mask[i % 4];
    offset_ += header + 4 + length;
    switch (opcode) {
      case 0x8: return Status::kClose;
      case 0x9: return Status::kPing;
      case 0xA: return Status::kPong;
      case 0x0:
        if (!fragmented_) return Status::kViolation;
        message_ += payload_;
        if (!fin) return Status::kContinue;
        fragmented_ = false;
        return Status::kMessage;
      default:  // 0x1, 0x2
        if (fragmented_) return Status::kViolation;
        message_.swap(payload_);
        if (fin) return Status::kMessage;
        fragmented_ = true;
        return Status::kContinue;
    }
  }

  std::string buffer_;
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
  std::string out(4 * ((length + 2) / 3) + 1, '\0');
  const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                      static_cast<int>(length));
  out.resize(written > 0 ? static_cast<std::size_t>(written) : 0);
  return out;
}

UpgradeDecision decideUpgrade(std::string_view head, bool tls) {
  UpgradeDecision decision;
  std::optional<std::string_view> key;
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
  if (!requestLine.starts_with("GET ")) {
    decision.kind = UpgradeDecision::Kind::kMethodNotAllowed;
    decision.reply = httpRefusal("405 Method Not Allowed", "Method Not Allowed");
    return decision;
  }
  if (!key) return decision;
  if (origin && !originAllowed(*origin, host, tls)) {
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

void serveWebSocketConnection(net::ByteStream& stream, std::string_view firstBytes,
                              const net::ConnectionInfo& info) {
  std::string received(firstBytes);
  std::vector<char> chunk(kReadChunk);
  net::MessageDeadline deadline(info.frameTimeout, info.idleTimeout, info.firstMessageDeadline);
  std::size_t headEnd;
  while ((headEnd = received.find("\r\n\r\n")) == std::string::npos) {
    if (received.size() > kMaxWebSocketHead) return;
    deadline.begun();
    if (deadline.expired()) return;
    auto n = net::readWithinWait(stream, chunk, deadline.nextWait(true, false));
    if (!n || *n == 0) return;
    received.append(chunk.data(), *n);
  }
  deadline.done();
  if (headEnd > kMaxWebSocketHead) return;
  UpgradeDecision decision = decideUpgrade(std::string_view(received).substr(0, headEnd), info.tls);
  if (decision.kind == UpgradeDecision::Kind::kNoKey) return;
  if (decision.kind != UpgradeDecision::Kind::kAccept) {
    log::warn("winserve", "WebSocket upgrade refused: ", decision.reply.substr(9, 3));
    (void)sendAll(stream, decision.reply);
    return;
  }
  if (!sendAll(stream, decision.reply)) return;
  std::size_t start = headEnd + 4;
  while (start < received.size() && (received[start] == '\r' || received[start] == '\n')) ++start;

  FrameReader frames;
  frames.append(std::string_view(received).substr(start));
  std::string().swap(received);
  WsGremlinSession session(info.server);
  session.tesk.peer = info.peer;
  tesk::ReplyBuffer replies(&stream);
  net::InputCharge charge(info.server.inputBudget);
  auto loggedIn = [&] { return net::passesGate(session.tesk.auth); };
  while (true) {
    const FrameReader::Status status =
        frames.next(loggedIn() ? kMaxWebSocketMessage : net::kPreLoginMessageLimit);
    switch (status) {
      case FrameReader::Status::kNeedMore: {
        if (frames.underWay()) {
          deadline.begun();
          if (deadline.expired()) return;
        } else {
          deadline.done();
        }
        (void)charge.settle(frames.buffered());
        auto n =
            net::readWithinWait(stream, chunk, deadline.nextWait(frames.underWay(), loggedIn()));
        if (!n || *n == 0) return;
        // Counted before it is taken in.
        if (!charge.hold(frames.buffered() + *n)) {
          net::logInputBudgetRefusal("WebSocket");
          return;
        }
        frames.append(std::string_view(chunk.data(), *n));
        continue;
      }
      case FrameReader::Status::kTooLarge:
        if (!loggedIn()) net::logPreLoginRefusal("WebSocket");
        (void)sendAll(stream, closeFrame(kCloseTooBig));
        return;
      case FrameReader::Status::kViolation:
        (void)sendAll(stream, closeFrame(kCloseProtocolError));
        return;
      case FrameReader::Status::kContinue: return;
      case FrameReader::Status::kPong: continue;
      case FrameReader::Status::kPing: {
        std::string pong;
        const std::string_view payload = frames.control();
        wire::appendWebSocketFrameHeader(pong, payload.size(), 0x8A);
        pong.append(payload);
        if (!sendAll(stream, pong)) return;
        continue;
      }
      case FrameReader::Status::kClose:
        (void)sendAll(stream, closeFrame(closeReply(frames.control())));
        return;
      case FrameReader::Status::kMessage: {
        deadline.done();
        const tesk::DispatchAction action =
            handleWebSocketMessage(session, info.server, frames.message(), replies);
        frames.releaseMessage();
        if (!replies.flush()) return;
        if (action == tesk::DispatchAction::kShutdown) {
          tesk::requestServerStop(info.server);
          return;
        }
        if (action == tesk::DispatchAction::kClose) {
          // The server ends it: a close frame after the last answer, so the peer
          // reads an orderly end rather than a dropped connection.
          (void)sendAll(stream, closeFrame(kCloseNormal));
          return;
        }
        continue;
      }
    }
  }
}

}  // namespace korvane::server::ws
