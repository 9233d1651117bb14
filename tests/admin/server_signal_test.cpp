// The requests korvanedb-admin sends to running servers, against small fake peers.

#include "admin/server_signal.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <thread>

#include "admin/admin_harness.h"
#include "support/foreign_listener.h"

namespace korvane::admin {
namespace {

// One listening socket that serves a single connection on a thread of its own:
// `serve` reads what the client sent and answers.
class FakePeer {
 public:
  // Takes over the listener, which the destructor closes. The thread starts in the body, after
  // listener_ is set, because it reads that member through `this`.
  FakePeer(int listener, std::function<void(int)> serve) : listener_(listener) {
    thread_ = std::thread([this, serve = std::move(serve)] {
      int fd = ::accept(listener_, nullptr, nullptr);
      // accept fails when the destructor shuts the listener down before any client has connected;
      // the thread then ends without calling serve.
      if (fd < 0) return;
      serve(fd);
      ::close(fd);
    });
  }
  // The shutdown wakes a thread still blocked in accept; without it the join could wait forever.
  // The descriptor is closed only after the join, so its number cannot be reused while the thread
  // still needs it.
  ~FakePeer() {
    ::shutdown(listener_, SHUT_RDWR);
    // The join also makes whatever serve stored visible to the test, which is why the tests read
    // `received` after the peer's scope has closed.
    thread_.join();
    ::close(listener_);
  }

  // Collects bytes until atMost is reached, the client ends its stream, or a read fails or times
  // out. The result can therefore be shorter than atMost, and the caller has to compare it.
  static std::string readSome(int fd, std::size_t atMost) {
    std::string got;
    char buffer[512];
    // The limit holds for each recv, not for the whole call, so a silent client delays the test by
    // five seconds instead of hanging it.
    timeval limit{.tv_sec = 5, .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    while (got.size() < atMost) {
      // Never asks for more than is still wanted: with atMost 600 the first call asks for 512
      // bytes, and after a full read the second asks for 88.
      ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, atMost - got.size()), 0);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

 private:
  int listener_;
  std::thread thread_;
};

// Returns a descriptor the caller owns; the tests hand it to a FakePeer. The socket's file stays
// on disk after the descriptor is closed, so a later connect is refused rather than finding no
// file.
int listenLocal(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed and its last path byte is never written, so the path stays terminated.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // Listening starts before the function returns, so a client may connect before the peer's thread
  // reaches accept; the connection waits in the backlog.
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

// Binds to port 0, left by the zeroed address, so that the system picks a free port, and hands
// that port back through `port`.
int listenLoopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // getsockname reads this as the room available and overwrites it with the size used. It must
  // come after the bind, since the port is not known earlier.
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  port = ntohs(address.sin_port);
  EXPECT_EQ(::listen(fd, 4), 0);
  return fd;
}

TEST(AdminServerSignal, ShutdownSendsOneHeaderOnlyFrame) {
  testing::TempDir dir;
  const std::string path = (dir / "s.sock").string();
  std::string received;
  {
    // Asks for 64 bytes although the frame has 28, so that a second frame or trailing bytes would
    // show up in the comparison. The peer closes without answering, and the command still counts
    // that as success.
    FakePeer peer(listenLocal(path), [&](int fd) { received = FakePeer::readSome(fd, 64); });
    auto run = runAdmin({"shutdown", "--yes", "--socket", path});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.log, "info(admin): Shutdown signal sent to UDS " + path + "\n");
  }
  // Six leading bytes and 22 zeros make the 28-byte frame.
  EXPECT_EQ(received, std::string("TESK\x03\x04", 6) + std::string(22, '\0'));
  // The sixth byte carries the argument: 11 is 0x0b here, while the shutdown frame above has 4 in
  // that place.
  EXPECT_EQ(controlFrame(11), std::string("TESK\x03\x0b", 6) + std::string(22, '\0'));

  // The peer is gone but its socket file remains, hence ConnectionRefused.
  auto nobody = runAdmin({"shutdown", "--yes", "--socket", path});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_EQ(nobody.log, "error(admin): Failed to connect to UDS '" + path +
                            "': error.ConnectionRefused. Is the server running?\n");
  EXPECT_EQ(nobody.err, "error: ConnectionRefused\n");
}

TEST(AdminServerSignal, ARefusedShutdownIsAFailure) {
  testing::TempDir dir;
  const std::string path = (dir / "s.sock").string();
  FakePeer peer(listenLocal(path), [](int fd) {
    // Takes in the whole 28-byte request before answering.
    FakePeer::readSome(fd, 28);
    // error "Unauthorized" as a BinaryValue string, then end.
    std::string error("TESK\x03\x09", 6);
    // The header's last byte, 0x11, is the payload length: 17 = a 5-byte prefix + the 12 letters
    // of "Unauthorized", and 12 is also the 0x0c that ends the prefix. The explicit lengths are
    // needed because a plain literal would stop at its first zero byte.
    error += std::string(16, '\0') + std::string("\0\0\0\0\0\x11", 6) +
             std::string("\x05\0\0\0\x0c", 5) + "Unauthorized";
    std::string end = std::string("TESK\x03\x06", 6) + std::string(22, '\0');
    // Both frames leave in one send, so only the length in the first header shows where the error
    // ends.
    const std::string both = error + end;
    ::send(fd, both.data(), both.size(), MSG_NOSIGNAL);
  });
  auto run = runAdmin({"shutdown", "--yes", "--socket", path});
  EXPECT_EQ(run.status, 1);
  // The text the peer sent becomes the error name that the command prints.
  EXPECT_EQ(run.err, "error: Unauthorized\n");
}

TEST(AdminServerSignal, ListenerStopRequest) {
  std::uint16_t port = 0;
  std::string received;
  testing::TempDir dir;
  const std::string tokenPath = (dir / "mcp_http.token").string();
  {
    // The inner scope closes the stream, so the token is on disk before the command reads it.
    std::ofstream out(tokenPath);
    out << "0123abcd\n";
  }
  {
    FakePeer peer(listenLoopback(port), [&](int fd) {
      // Reads exactly the expected length, so the reply goes out at once instead of after a wait
      // for more bytes. `port` is already set here: listenLoopback has returned before the
      // constructor starts the thread.
      received = FakePeer::readSome(fd, listenerStopRequest(port, "0123abcd").size());
      std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    });
    auto run = runAdmin(
        {"shutdown-mcp", "--yes", "--port", std::to_string(port), "--token-file", tokenPath});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.log,
              "info(admin): korvanedb-mcp on port " + std::to_string(port) + ": HTTP/1.1 200 OK\n");
  }
  // The Host names the listener's port (a listener checks it against its own), and the
  // token file's first line travels as the bearer credential.
  EXPECT_EQ(received, "POST /admin/shutdown HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer 0123abcd\r\nContent-Length: 0\r\n"
                          "Connection: close\r\n\r\n");
  // An empty token drops the whole Authorization line instead of sending it without a value.
  EXPECT_EQ(listenerStopRequest(7474, ""),
            "POST /admin/shutdown HTTP/1.1\r\nHost: 127.0.0.1:7474\r\nContent-Length: 0\r\n"
            "Connection: close\r\n\r\n");

  {
    // This peer reads the request and closes without a reply. That counts as success, but the log
    // says that no response was read.
    FakePeer silent(listenLoopback(port),
                    [&](int fd) { FakePeer::readSome(fd, listenerStopRequest(port, "").size()); });
    auto run = runAdmin({"shutdown-qel", "--yes", "--port", std::to_string(port)});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.log, "info(admin): Shutdown signal sent to KorvaneQEL on port " +
                           std::to_string(port) + " (no response read)\n");
  }
  // The silent peer has closed its listener by now, so the same port refuses the connection.
  auto refused = runAdmin({"shutdown-qel", "--yes", "--port", std::to_string(port)});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.log, "error(admin): Failed to connect to KorvaneQEL on port " +
                             std::to_string(port) + ": error.ConnectionRefused. Is it running?\n");
}

TEST(AdminServerSignal, ATokenFileThatHoldsNoTokenSendsNothing) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file at all
    Error error;
  };
  // Only the first line counts: the "blank line" row has text on its second line and is refused
  // all the same. Spaces alone are no token, and neither is a line with an escape byte in its
  // middle.
  const Case cases[] = {
      {"missing", nullptr, Error::FileNotFound},
      {"empty", "", Error::InvalidTokenFile},
      {"blank line", "\nsecret\n", Error::InvalidTokenFile},
      {"spaces", "   \n", Error::InvalidTokenFile},
      {"control byte", "ab\x1b[2Jcd\n", Error::InvalidTokenFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir / (std::string(c.name) + ".token")).string();
    // A null content leaves the file out, while an empty string still creates an empty file; the
    // two cases expect different errors.
    if (c.content) std::ofstream(path) << c.content;
    auto token = readBearerToken(path);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), c.error);
  }
  // A listener is never reached when the token cannot be read: nothing listens on port 1.
  auto run = runAdmin(
      {"shutdown-mcp", "--yes", "--port", "1", "--token-file", (dir / "empty.token").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.log.find("error.InvalidTokenFile"), std::string::npos) << run.log;
  // A connection attempt to port 1 would have failed and logged this text, so its absence shows
  // that the token is checked first. The empty.token file comes from the loop above.
  EXPECT_EQ(run.log.find("Failed to connect"), std::string::npos) << run.log;
}

// A user who binds the server's socket path while no server holds it gets nothing the
// tool would send a server: not the shutdown login, not the administrator's login of
// add's reload. Naming that user's id admits it.
TEST(AdminServerSignal, AListenerOfAnotherUserIsSentNothing) {
  testing::TempDir dir;
  const std::string data = (dir / "data").string();
  {
    const std::string path = (dir / "shutdown.sock").string();
    testing::ForeignListener squatter(path);
    // Where the listener cannot be started the whole test is skipped. The blocks below can
    // therefore insist that theirs start.
    if (!squatter.started()) GTEST_SKIP() << squatter.whyNot();
    auto run =
        runAdmin({"shutdown", "--yes", "--user", "admin", "--password-stdin", "--socket", path},
                 {.input = "admin-pw\n"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error: UntrustedSocketOwner\n");
    EXPECT_EQ(run.log, "error(admin): " + untrustedSocketText(path) + "\n");
    // The exit status alone would not show whether the login went out before the refusal; the byte
    // count does.
    EXPECT_EQ(squatter.bytesReceived(), 0u);
  }
  {
    const std::string path = (dir / "add.sock").string();
    testing::ForeignListener squatter(path);
    ASSERT_TRUE(squatter.started()) << squatter.whyNot();
    auto run =
        runAdmin({"add", "--user", "bob", "--password-stdin", "--data-dir", data, "--socket", path},
                 {.input = "bob-pw\n",
                  .environment = {{"KORVANEDB_ADMIN_USER", "admin"},
                                  {"KORVANEDB_ADMIN_PASSWORD", "admin-pw"}}});
    // The account is made; only the reload is held back.
    EXPECT_EQ(run.status, 0) << run.err;
    // The refusal is only a warning here. The log is searched rather than compared whole because
    // add writes other lines too.
    EXPECT_NE(run.log.find("warning(admin): " + untrustedSocketText(path) + "\n"),
              std::string::npos)
        << run.log;
    EXPECT_EQ(squatter.bytesReceived(), 0u);
  }
  {
    const std::string path = (dir / "named.sock").string();
    testing::ForeignListener server(path);
    ASSERT_TRUE(server.started()) << server.whyNot();
    auto run = runAdmin({"shutdown", "--yes", "--socket", path, "--server-uid",
                         std::to_string(testing::ForeignListener::kNobody)});
    EXPECT_EQ(run.status, 0) << run.err << run.log;
    // 28 bytes is one header-only frame, the same length as in the first test.
    EXPECT_EQ(server.bytesReceived(), 28u);
  }
  // 4294967295 is 2^32 - 1, which a 32-bit uid_t uses as -1, meaning no user; 99999999999 does not
  // fit in 32 bits at all. A sign is refused even before a valid number, as in +5.
  for (const char* bad : {"", "-1", "x", "4294967295", "99999999999", "+5"}) {
    auto run =
        runAdmin({"shutdown", "--yes", "--socket", "/nonexistent.sock", "--server-uid", bad});
    // No socket exists at this path, so getting InvalidServerUid rather than a connection error
    // shows that the option is checked before any connect.
    EXPECT_EQ(run.status, 1) << bad;
    EXPECT_EQ(run.err, "error: InvalidServerUid\n") << bad;
  }
}

}  // namespace
}  // namespace korvane::admin
