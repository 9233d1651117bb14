/*
 * Runs a server as a child process, learns its TCP port from what it prints, and exchanges
 * length-prefixed binary frames with it over a blocking socket. With an ephemeral port, a test
 * calls waitListening first and hands the result to connectTcp; connectLocal needs only a socket
 * path. Requests go through frame and sendRaw, replies come back through readExactly and read, and
 * the value readers then decode a reply's payload. Writer and reader share one fixed 28-byte
 * header layout, so its offsets must change in both together. Socket failures show up as false, an
 * empty optional or a shorter reply list.
 */
#include "e2e/server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "e2e/program_runner.h"
#include "support/loopback.h"

namespace korvane::e2e {

// Standard error is the stream to collect because waitListening searches it for the listening
// line.
ServerProcess::ServerProcess(const std::filesystem::path& program,
                             const std::vector<std::string>& args,
                             const std::filesystem::path& workingDirectory,
                             const std::vector<std::string>& environment)
    : ChildProcess(program, args,
                   ProgramOptions{.workingDirectory = workingDirectory, .environment = environment},
                   Collect::kErrorOnly, false) {}

namespace {

// The port of the listening line, or 0 while there is none.
std::uint16_t listeningPort(const std::string& err) {
  constexpr std::string_view kLine = "graph server listening (linux / thread-per-connection): tcp=";
  std::size_t at = err.find(kLine);
  if (at == std::string::npos) return 0;
  // The address ends in " plaintext" or " tls".
  std::size_t end = err.find(' ', at + kLine.size());
  // Searching backwards from the space picks the last colon, so colons inside the address do no
  // harm: "[::1]:8182 tls" gives 8182. With no space yet, the line may be cut off mid-number, and
  // the check below returns 0 rather than a partial port.
  std::size_t colon = err.rfind(':', end);
  if (end == std::string::npos || colon == std::string::npos || colon < at) return 0;
  return static_cast<std::uint16_t>(std::stoi(err.substr(colon + 1, end - colon - 1)));
}

}  // namespace

std::uint16_t ServerProcess::waitListening(std::chrono::milliseconds timeout) {
  std::uint16_t port = 0;
  // The predicate stores the port as a side effect, so a wait that ends without a match leaves it
  // at 0 and the result of waitUntil isn't needed.
  waitUntil(
      [&](const std::string& err) {
        port = listeningPort(err);
        return port != 0;
      },
      timeout);
  return port;
}

namespace {

int connectedSocket(int family, const sockaddr* address, socklen_t length) {
  int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, address, length) != 0) {
    ::close(fd);
    return -1;
  }
  testing::guardReceives(fd);
  // TCP_NODELAY sends small frames at once instead of holding them back to be merged; it is a TCP
  // option, so Unix sockets skip it.
  if (family == AF_INET) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return fd;
}

std::uint32_t loadBe32(const char* p) {
  // Plain char may be signed, and a byte of 0x80 or more would then sign-extend and spoil the sum.
  // Bytes 00 00 01 02 give 258.
  const auto* u = reinterpret_cast<const unsigned char*>(p);
  return (std::uint32_t{u[0]} << 24) | (std::uint32_t{u[1]} << 16) | (std::uint32_t{u[2]} << 8) |
         u[3];
}

}  // namespace

std::optional<TeskClient> TeskClient::connectTcp(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = connectedSocket(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (fd < 0) return std::nullopt;
  return TeskClient(fd);
}

std::optional<TeskClient> TeskClient::connectLocal(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // A path that exactly fills sun_path is refused too, since one byte must stay zero to terminate
  // it.
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  int fd = connectedSocket(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (fd < 0) return std::nullopt;
  return TeskClient(fd);
}

// The source is left with -1, so its destructor doesn't close the descriptor the new object now
// owns.
TeskClient::TeskClient(TeskClient&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

TeskClient::~TeskClient() {
  if (fd_ >= 0) ::close(fd_);
}

// Header offsets: magic 0-3, a constant 4, type 5, sixteen filler bytes 6-21, name length 22-23,
// payload length 24-27, both big-endian. The name must stay below 65536 bytes, as only its low 16
// bits are written.
std::string TeskClient::frame(std::uint8_t type, std::string_view payload, std::string_view name) {
  std::string out = "TESK";
  out.push_back(3);
  out.push_back(static_cast<char>(type));
  out.append(16, '\x5a');
  out.push_back(static_cast<char>(name.size() >> 8));
  out.push_back(static_cast<char>(name.size() & 0xff));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  out.append(name);
  out.append(payload);
  return out;
}

bool TeskClient::sendRaw(std::string_view bytes) {
  while (!bytes.empty()) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE that would kill the test process.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool TeskClient::readExactly(char* into, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::recv(fd_, into, count, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of stream; a receive timeout arrives as a negative result. Bytes already
    // taken are gone, so after false the stream may be in the middle of a frame.
    if (n <= 0) return false;
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<TeskReply> TeskClient::read() {
  char header[28];
  if (!readExactly(header, sizeof header)) return std::nullopt;
  if (std::string_view(header, 4) != "TESK") return std::nullopt;
  std::size_t nameLength =
      (static_cast<unsigned char>(header[22]) << 8) | static_cast<unsigned char>(header[23]);
  std::size_t payloadLength = loadBe32(header + 24);
  // Name and payload are read in one go and the name is dropped: lengths 2 and 9 read 11 bytes and
  // keep the last 9.
  std::string rest(nameLength + payloadLength, '\0');
  if (!readExactly(rest.data(), rest.size())) return std::nullopt;
  TeskReply reply;
  reply.type = static_cast<std::uint8_t>(header[5]);
  reply.payload = rest.substr(nameLength);
  return reply;
}

std::vector<TeskReply> TeskClient::query(std::string_view script, std::string_view database) {
  std::vector<TeskReply> replies;
  if (!send(kQuery, script, database)) return replies;
  while (auto reply = read()) {
    replies.push_back(std::move(*reply));
    // An error frame doesn't end this loop, unlike the one in authenticate.
    if (replies.back().type == kEnd || replies.back().type == kPagePause) break;
  }
  return replies;
}

std::vector<TeskReply> TeskClient::authenticate(std::string_view user, std::string_view password) {
  std::string payload;
  payload.push_back('\0');
  payload.append(user);
  payload.push_back('\0');
  payload.append(password);
  std::vector<TeskReply> replies;
  if (!send(kAuth, payload)) return replies;
  while (auto reply = read()) {
    replies.push_back(std::move(*reply));
    // A refusal is an error frame alone.
    if (replies.back().type == kEnd || replies.back().type == kError) break;
  }
  return replies;
}

bool TeskClient::closedByServer() {
  char byte;
  for (;;) {
    // This consumes a byte if one is waiting, so a false result can leave later reads out of step
    // with the frames. A timeout also gives false, while a reset counts as closed.
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
}

std::optional<std::int64_t> longValue(const TeskReply& reply) {
  if (reply.type != kResult || reply.payload.size() != 9 || reply.payload[0] != 3) {
    return std::nullopt;
  }
  // Accumulating unsigned keeps the shifts well defined; eight 0xff bytes become -1 in the final
  // cast.
  std::uint64_t value = 0;
  for (int i = 1; i <= 8; ++i) value = (value << 8) | static_cast<unsigned char>(reply.payload[i]);
  return static_cast<std::int64_t>(value);
}

namespace {
// Layout is tag 5, a four-byte big-endian length, then exactly that many bytes: "hi" takes 7 in
// all. Truncated or trailing data gives nullopt.
std::optional<std::string> taggedText(const std::string& payload) {
  if (payload.size() < 5 || payload[0] != 5) return std::nullopt;
  std::size_t length = loadBe32(payload.data() + 1);
  if (payload.size() != 5 + length) return std::nullopt;
  return payload.substr(5);
}
}  // namespace

std::optional<std::string> textValue(const TeskReply& reply) {
  if (reply.type != kResult) return std::nullopt;
  return taggedText(reply.payload);
}

std::optional<std::string> errorValue(const TeskReply& reply) {
  if (reply.type != kError) return std::nullopt;
  return taggedText(reply.payload);
}

}  // namespace korvane::e2e
