#pragma once
// What the console connects to: one record built from the command line or from a
// profile, read by connectTarget and kept by the loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cli/io.h"
#include "tls/tls_context.h"

namespace korvane::console {

inline constexpr std::string_view kProgramName = "tesk";
inline constexpr std::string_view kVersionText = "tesk 3.0.2";
inline constexpr std::string_view kDefaultSocketPath = "/tmp/korvanedb.sock";

// The client's material for mutual TLS, ready for connections: the CA bundle the
// server's chain must reach, the client certificate chain and its private key.
// Shared read-only by every connection made with it.
struct MtlsMaterial {
  std::shared_ptr<const tls::TlsClientContext> context;
};

// Loads the three TLS files: the CA certificates, the client certificate chain (both
// PEM; certificates whose validity is already over are left out) and the client's
// private key (PEM PKCS#8 or SEC 1), each from exactly the path given. Writes a
// warning when other users may read the key file; nothing else. Errors: those of
// the files (FileNotFound, AccessDenied, IsDir, InputOutput, StreamTooLong), of
// reading certificates (MissingEndCertificateMarker, InvalidCharacter,
// InvalidPadding, MalformedCertificate) and keys (tls/private_key.h), and
// CertificateKeyMismatch or InsecureBitCount for a key that cannot serve.
Result<MtlsMaterial> loadMtlsMaterial(cli::Io& io, std::string_view caPath,
                                      std::string_view certPath, std::string_view keyPath);

struct ConnectOptions {
  // "tcp://host:port", "ws://host:port[/path]", "wss://host:port[/path]" or the path
  // of a local socket.
  std::string target;
  // Present when the connection must run over TLS with this material.
  std::optional<MtlsMaterial> mtls;
  // Empty for the server's default database.
  std::string db;
  // Shown in the banner, the prompt and messages: the profile name for a profile,
  // else the target.
  std::string label;
  // The user to log in as after connecting; empty: no login.
  std::string user{};
  // The one user id besides this user and root that may listen on a local socket
  // target (--server-uid, the profile's server_uid).
  std::optional<std::uint32_t> serverUid{};
};

}  // namespace korvane::console
