#pragma once
// What the console connects to: one record built from the command line or from a
// profile, read by connectTarget and kept by the loop.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::console {

inline constexpr std::string_view kProgramName = "tesk";
inline constexpr std::string_view kVersionText = "tesk 3.0.2";
inline constexpr std::string_view kDefaultSocketPath = "/tmp/korvanedb.sock";

// The client's material for mutual TLS (CA bundle, certificate chain, private key).
// This build has no TLS channel, so no material can be loaded and the record holds
// nothing; it exists so that the options keep their shape for when it does.
struct MtlsMaterial {};

// Loads the three TLS files. Without a TLS channel in this build it refuses every
// request with TlsNotAvailable before opening any file.
Result<MtlsMaterial> loadMtlsMaterial(std::string_view caPath, std::string_view certPath,
                                      std::string_view keyPath);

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
};

}  // namespace korvane::console
