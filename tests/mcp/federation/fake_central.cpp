/*
 * Runs a small HTTP server on a background thread, handling one connection at a time, so that
 * tests can script the exact bytes a client receives. The constructor makes the listener ready
 * before starting the thread, so clients may connect as soon as the object exists. The thread
 * accepts sockets and takes each through an optional TLS handshake, one request, the answer
 * callback and the reply. Recorded requests are shared with the test under a mutex, and an atomic
 * flag ends the loops. The callback runs on the server thread.
 */
#include "fake_central.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "base/json_text.h"
#include "mcp/http/http_head.h"
#include "support/eventually.h"
#include "tls/tls_connection.h"

namespace korvane::mcp::testing {

FakeCentral::FakeCentral(Answer answer, std::shared_ptr<const tls::TlsServerContext> tls)
    : answer_(std::move(answer)), tls_(std::move(tls)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener_, 16);
  socklen_t size = sizeof address;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  // The port was left at zero for bind, so the system picked a free one, which getsockname has
  // just reported.
  port_ = ntohs(address.sin_port);
  // Comes last because the new thread uses the listener immediately.
  thread_ = std::thread([this] { run(); });
}

FakeCentral::~FakeCentral() {
  // The thread notices the flag within about 50 ms when idle. It must be joined before the
  // listener closes, or it could poll a closed descriptor.
  stop_.store(true);
  thread_.join();
  ::close(listener_);
}

std::vector<std::string> FakeCentral::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::string FakeCentral::response(std::string_view body, std::string_view status) {
  return "HTTP/1.1 " + std::string(status) + "\r\nContent-Type: application/json\r\n" +
         "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
}

std::string FakeCentral::toolResult(std::string_view text, std::string_view status) {
  std::string body = R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":)";
  // The text is itself JSON and gets escaped into a string, so the client has to parse twice.
  appendJsonString(body, text);
  body += R"(}],"isError":false}})";
  return response(body, status);
}

void FakeCentral::run() {
  while (!stop_.load()) {
    pollfd polled{listener_, POLLIN, 0};
    if (::poll(&polled, 1, 50) <= 0) continue;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    serve(fd);
    ::close(fd);
  }
}

void FakeCentral::serve(int fd) {
  std::unique_ptr<tls::TlsConnection> session;
  if (tls_) {
    auto accepted = tls::tlsAcceptWithin(fd, *tls_, korvane::testing::kHangGuard);
    if (!accepted) {
      ++failedHandshakes_;
      return;
    }
    session = std::move(*accepted);
  }
  // Gives a positive byte count, 0 at the end of the stream, or -1 on an error or after too long a
  // silence.
  auto readSome = [&](char* buffer, std::size_t size) -> long {
    if (session) {
      auto got = session->readWithin({buffer, size}, korvane::testing::kHangGuard);
      return got ? static_cast<long>(*got) : -1;
    }
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(korvane::testing::kHangGuard.count())) <= 0) return -1;
    return ::recv(fd, buffer, size, 0);
  };
  std::string request;
  char buffer[16384];
  std::optional<std::size_t> head;
  while (!head || request.size() < *head) {
    long got = readSome(buffer, sizeof buffer);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
    if (!head) {
      if (auto end = http::headLength(request)) {
        auto length = http::contentLength(request.substr(0, *end));
        // From here on, head holds the size of the whole request: a 120-byte head announcing 130
        // gives 250. An absent or unreadable length counts as no body.
        head = *end + (length && *length ? static_cast<std::size_t>(**length) : 0);
      }
    }
  }
  if (request.empty()) return;  // a connection test
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // Called without the lock, so a callback may itself call requests().
  Reply reply = answer_(request);
  if (session) {
    (void)session->writeAll(reply.bytes);
  } else {
    std::string_view bytes = reply.bytes;
    while (!bytes.empty()) {
      // Clients may hang up before taking the whole reply; without MSG_NOSIGNAL that could kill
      // the test process with SIGPIPE.
      ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  while (reply.hold && !stop_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace korvane::mcp::testing
