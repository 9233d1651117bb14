#pragma once
// A central server for federation client tests: it accepts connections on a loopback
// port (over TLS when given a context), reads one request from each (the head and
// the body its Content-Length announces), keeps it, and answers with whatever the
// test chose.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "mcp/central_endpoint.h"
#include "mcp/federation/federation_client.h"
#include "tls/tls_context.h"

namespace korvane::mcp::testing {

// The "results" of one federation_search, as text.
inline Result<std::string> searchResults(CentralEndpoint& endpoint, std::string_view query) {
  auto page = federation::federationSearch(endpoint, query);
  if (!page) return fail(page.error());
  return page->results;
}

class FakeCentral {
 public:
  struct Reply {
    std::string bytes;
    // Keep the connection open without a word until the fake is destroyed.
    bool hold = false;
  };
  using Answer = std::function<Reply(const std::string& request)>;

  explicit FakeCentral(Answer answer, std::shared_ptr<const tls::TlsServerContext> tls = nullptr);
  ~FakeCentral();

  std::uint16_t port() const { return port_; }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  // The requests read so far, in order (a connection that sent nothing adds none).
  std::vector<std::string> requests() const;
  // Connections whose TLS handshake failed.
  int failedHandshakes() const { return failedHandshakes_.load(); }

  // A 200 response carrying a tool result whose text is `text`.
  static std::string toolResult(std::string_view text, std::string_view status = "200 OK");
  // A response with `body` and the Content-Length of its size.
  static std::string response(std::string_view body, std::string_view status = "200 OK");

 private:
  void run();
  void serve(int fd);

  Answer answer_;
  std::shared_ptr<const tls::TlsServerContext> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> failedHandshakes_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace korvane::mcp::testing
