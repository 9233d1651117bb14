/*
 * Serves scripted replies over real sockets from a background thread. FakePeer listens from its
 * constructor on, and its loop accepts one connection at a time, wraps it in a PeerSocket and
 * passes it to the handler. FakeTeskServer supplies a handler that reads query frames, records
 * them and sends what its reply function returns. The free functions build and parse frames and
 * keep no state. Destroying a peer waits for the running handler, so clients should have closed
 * their connections by then.
 */
#include "tests/console/fake_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "base/byte_order.h"
#include "wire/binary_value.h"
#include "wire/tesk_frame.h"

namespace korvane::console::testing {

PeerSocket::~PeerSocket() { ::close(fd_); }

// Loops because recv may deliver fewer bytes than asked for. End of stream and errors both give
// nothing and drop what was already read. An n of 0 gives an empty string without touching the
// socket, which a frame without a database name relies on.
std::optional<std::string> PeerSocket::readExact(std::size_t n) {
  std::string out(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = ::recv(fd_, out.data() + done, n - done, 0);
    if (got > 0) {
      done += static_cast<std::size_t>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<std::string> PeerSocket::readHttpHead() {
  std::string head;
  while (!head.ends_with("\r\n\r\n")) {
    // One byte at a time, so that bytes after the blank line stay in the socket for the next read.
    auto byte = readExact(1);
    if (!byte) return std::nullopt;
    head += *byte;
  }
  return head;
}

std::string PeerSocket::readToEnd(std::size_t limit) {
  std::string out;
  char buffer[4096];
  // The limit is tested only between reads, so the result can pass it by up to 4095 bytes.
  while (out.size() < limit) {
    ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got > 0) {
      out.append(buffer, static_cast<std::size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return out;
}

void PeerSocket::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a write to a closed connection fail instead of raising SIGPIPE, which
    // would end the test process. The unsent rest is then dropped without a report.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void PeerSocket::shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

std::optional<QueryFrame> readQueryFrame(PeerSocket& socket) {
  auto header = socket.readExact(wire::kTeskHeaderSize);
  if (!header) return std::nullopt;
  QueryFrame frame;
  frame.header = *header;
  // The name length is 16 bits at offset 22 and the payload length 32 bits at offset 24, both
  // big-endian, which ends the header at 28 bytes. The name comes before the payload.
  std::uint16_t nameLength = loadBe16(header->data() + 22);
  std::uint32_t payloadLength = loadBe32(header->data() + 24);
  auto db = socket.readExact(nameLength);
  if (!db) return std::nullopt;
  auto script = socket.readExact(payloadLength);
  if (!script) return std::nullopt;
  frame.db = *db;
  frame.script = *script;
  return frame;
}

std::string teskFrame(std::uint8_t type, std::string_view payload) {
  std::string out;
  wire::TeskFrameHeader header;
  header.messageType = type;
  header.payloadLength = static_cast<std::uint32_t>(payload.size());
  wire::appendTeskHeader(out, header);
  out.append(payload);
  return out;
}

std::string binary(const values::GremlinValue& value) {
  std::string out;
  if (!wire::writeBinaryValue(out, value)) throw std::runtime_error("cannot encode");
  return out;
}

std::string resultFrame(const values::GremlinValue& value) { return teskFrame(5, binary(value)); }
std::string endFrame() { return teskFrame(6, ""); }
std::string errorFrame(std::string_view name) {
  return teskFrame(9, binary(values::GremlinValue::ofString(std::string(name))));
}

std::string webSocketAccept(std::string_view key) {
  std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(input.data(), input.size(), digest, &length, EVP_sha1(), nullptr);
  // The 20 bytes of a SHA-1 digest give 4 * (22 / 3) = 28 characters. EVP_EncodeBlock also writes
  // a closing NUL, which lands on the string's own terminator.
  std::string out(4 * ((length + 2) / 3), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                static_cast<int>(length));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::string headerValue(std::string_view head, std::string_view name) {
  std::size_t pos = 0;
  while (pos < head.size()) {
    std::size_t end = head.find("\r\n", pos);
    if (end == std::string_view::npos) end = head.size();
    std::string_view line = head.substr(pos, end - pos);
    std::size_t colon = line.find(':');
    // The colon must directly follow the name: "Host: a" matches "host" with the colon at 4, and a
    // line without a colon gives npos and is passed over. The first match wins.
    if (colon == name.size() && strncasecmp(line.data(), name.data(), name.size()) == 0) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    pos = end + 2;
  }
  return {};
}

std::string serverWsFrame(std::uint8_t opcode, std::string_view payload, const std::string* key) {
  std::string out;
  out.push_back(static_cast<char>(0x80 | opcode));
  char maskBit = key ? static_cast<char>(0x80) : 0;
  // Up to 125 the length fits beside the mask bit; 126 and 127 announce a 2-byte or 8-byte length.
  // A payload of 200 bytes gives 126, then 00 C8.
  if (payload.size() <= 125) {
    out.push_back(static_cast<char>(maskBit | static_cast<char>(payload.size())));
  } else if (payload.size() <= 65535) {
    out.push_back(static_cast<char>(maskBit | 126));
    appendBe16(out, static_cast<std::uint16_t>(payload.size()));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    appendBe64(out, payload.size());
  }
  if (key) out.append(*key);
  std::size_t start = out.size();
  out.append(payload);
  if (key) {
    for (std::size_t i = 0; i < payload.size(); ++i) out[start + i] ^= (*key)[i % 4];
  }
  return out;
}

std::optional<WsFrame> readClientWsFrame(PeerSocket& socket, std::string* rawHeader) {
  auto head = socket.readExact(2);
  if (!head) return std::nullopt;
  std::string raw = *head;
  WsFrame frame;
  frame.first = static_cast<std::uint8_t>((*head)[0]);
  frame.opcode = frame.first & 0x0F;
  frame.masked = ((*head)[1] & 0x80) != 0;
  // Dropping the mask bit leaves the length: 0x85 is a masked frame of 5 bytes.
  std::uint64_t length = static_cast<std::uint8_t>((*head)[1]) & 0x7F;
  if (length == 126) {
    auto ext = socket.readExact(2);
    if (!ext) return std::nullopt;
    raw += *ext;
    length = loadBe16(ext->data());
  } else if (length == 127) {
    auto ext = socket.readExact(8);
    if (!ext) return std::nullopt;
    raw += *ext;
    length = loadBe64(ext->data());
  }
  std::string key(4, '\0');
  if (frame.masked) {
    auto k = socket.readExact(4);
    if (!k) return std::nullopt;
    key = *k;
    raw += key;
  }
  auto payload = socket.readExact(static_cast<std::size_t>(length));
  if (!payload) return std::nullopt;
  frame.payload = *payload;
  if (frame.masked) {
    for (std::size_t i = 0; i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
  }
  // Set only once the whole frame has arrived; it includes any extended length and the key.
  if (rawHeader) *rawHeader = raw;
  return frame;
}

FakePeer::FakePeer(Transport transport, Handler handler, std::string socketPath)
    : transport_(transport), handler_(std::move(handler)), socketPath_(std::move(socketPath)) {
  if (transport_ == Transport::kTcp) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind failed");
    }
    // The zeroed address asked for port 0, so the system picked a free one, read back here.
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  } else {
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath_.c_str(), sizeof address.sun_path - 1);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind failed");
    }
  }
  ::listen(listenFd_, 16);
  // Started after listen, so clients can connect as soon as the constructor returns.
  thread_ = std::thread([this] { loop(); });
}

FakePeer::~FakePeer() {
  // An idle loop sees the flag within one 20 ms poll. Closing comes after the join, so the loop
  // never polls a closed descriptor.
  stop_ = true;
  thread_.join();
  ::close(listenFd_);
  if (transport_ == Transport::kLocal) ::unlink(socketPath_.c_str());
}

std::string FakePeer::target() const {
  if (transport_ == Transport::kLocal) return socketPath_;
  return "tcp://127.0.0.1:" + std::to_string(port_);
}

void FakePeer::loop() {
  while (!stop_) {
    pollfd fds{listenFd_, POLLIN, 0};
    if (::poll(&fds, 1, 20) <= 0) continue;
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    PeerSocket socket(fd);
    handler_(socket);
    // Counted after the handler returns but before the PeerSocket's destructor closes the
    // connection.
    ++served_;
  }
}

// peer_ is the last member, so its thread starts once the mutex and the list exist and is joined
// before they are destroyed.
FakeTeskServer::FakeTeskServer(Reply reply, FakePeer::Transport transport, std::string socketPath)
    : reply_(std::move(reply)),
      peer_(
          transport,
          [this](PeerSocket& socket) {
            while (auto frame = readQueryFrame(socket)) {
              {
                // Recorded before the reply goes out, so a client that has its answer finds the
                // query in queries(). The lock is released before reply_ runs.
                std::lock_guard lock(mutex_);
                queries_.push_back(*frame);
              }
              std::string reply = reply_(*frame);
              socket.write(reply);
              if (reply.size() < wire::kTeskHeaderSize) break;
            }
          },
          std::move(socketPath)) {}

std::vector<QueryFrame> FakeTeskServer::queries() const {
  std::lock_guard lock(mutex_);
  return queries_;
}

}  // namespace korvane::console::testing
