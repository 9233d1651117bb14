#pragma once
// A TLS front for the console's fake peers: accepts TLS connections on a loopback
// port, one after the other, and relays the plaintext to and from a plain fake peer,
// recording what it saw of each TLS client.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "tls/tls_connection.h"

namespace korvane::console::testing {

class TlsRelay {
 public:
  struct Seen {
    std::optional<Error> handshakeError;
    bool clientCertified = false;
    // The client ended its side with close_notify.
    bool closedWithCloseNotify = false;
  };

  TlsRelay(std::shared_ptr<tls::TlsServerContext> context, std::uint16_t backendPort);
  ~TlsRelay();
  TlsRelay(const TlsRelay&) = delete;
  TlsRelay& operator=(const TlsRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // What the relay saw of the connections that have ended so far, once `count` of
  // them have (or 10 s have passed).
  std::vector<Seen> seen(std::size_t count = 1) const;

 private:
  void loop();
  void relay(int clientFd);

  std::shared_ptr<tls::TlsServerContext> context_;
  std::uint16_t backendPort_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  std::vector<Seen> seen_;
  std::thread thread_;
};

}  // namespace korvane::console::testing
