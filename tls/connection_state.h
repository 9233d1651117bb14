#pragma once
// What one TLS connection learns while OpenSSL runs it: the alerts that crossed the
// wire, the first certificate failure, and how the socket fared. From these the
// failure of a call gets its error name. Internal to the tls library.

#include <openssl/ssl.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "tls/socket_bio.h"

namespace korvane::tls {

struct ConnectionState {
  SocketBioState bio;
  // Client: the name the server's certificate must carry; empty: no name check.
  std::string host;
  bool server = false;
  bool handshaking = true;
  // The first alert received other than close_notify and user_canceled.
  std::optional<std::uint8_t> receivedAlert;
  bool receivedCloseNotify = false;
  bool receivedUserCanceled = false;
  // The last fatal alert sent.
  std::optional<std::uint8_t> sentAlert;
  // The first certificate check that failed (an X509_V_ERR_* code).
  std::optional<int> verifyError;
};

// Attaches `state` to `ssl` for the callbacks below.
bool attachState(SSL* ssl, ConnectionState* state);
ConnectionState* stateOf(const SSL* ssl);

// SSL_CTX_set_msg_callback: records alerts sent and received.
void recordAlerts(int writeP, int version, int contentType, const void* buffer, std::size_t length,
                  SSL* ssl, void* arg);

// SSL_CTX_set_verify callbacks. The client's checks the host at the leaf. The
// server's keeps the real failure for its error name and reports it to the client
// as internal_error, as the server does for every certificate failure.
int verifyAsClient(int ok, X509_STORE_CTX* store);
int verifyAsServer(int ok, X509_STORE_CTX* store);

// The name of a failed call, from what the state recorded and OpenSSL's error queue
// (which it empties).
Error failureName(const ConnectionState& state);

// The error name of a certificate failure (X509_V_ERR_*).
Error certificateError(int x509Error);

}  // namespace korvane::tls
