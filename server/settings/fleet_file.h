#pragma once
// The fleet file: one text file describing several server instances, each with its
// own address, data folder and replication role, on top of shared defaults.
//
// The format is a small, line-based subset of YAML:
//
//   defaults:
//     map_size: 4GB
//   instances:
//     primary:
//       port: 8080
//       role: leader
//       replication_port: 9090
//
// Sections start at column 0; keys of "defaults:" and instance names are indented by
// two spaces, instance keys by four. Only whole-line '#' comments exist: a '#' after a
// value is part of the value. Unknown sections, lines without ':' and lines at other
// indentations are ignored; an unknown key is ignored with a warning that names it
// and its line. "\r\n" line ends read like "\n".

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/settings/settings_log.h"

namespace korvane::server::settings {

inline constexpr std::size_t kFleetFileMaxBytes = 1048576;

// One instance, or the defaults record. An instance starts as a copy of the defaults
// record as it stands when the instance's header line is read.
struct InstanceConfig {
  std::string instance = "default";
  std::string bindAddress = "127.0.0.1";
  std::string dataDir = "./data/korvanedb";
  std::optional<std::string> udsPath = std::string("/tmp/korvanedb.sock");
  std::string mapSize = "2GB";  // parsed only when the settings use it
  std::string udsMask = "0600";
  bool authEnabled = false;
  bool tlsEnabled = false;
  std::string role = "standalone";
  std::optional<std::string> leaderAddr;
  std::optional<std::string> onPromote;
  // A file holding the fleet's replication secret (see replication_handshake.h).
  std::optional<std::string> replicationSecretFile;
  std::uint16_t port = 8080;
  std::uint16_t replicationPort = 0;
  LogMode logLevel = LogMode::kInfo;
};

struct Fleet {
  InstanceConfig defaults;
  std::vector<InstanceConfig> instances;  // in the order the file names them

  // The instance of that name, or nullptr.
  const InstanceConfig* find(std::string_view name) const;
};

// An unsigned 16-bit decimal number (digits only). Empty or any other character:
// InvalidCharacter; above 65535: Overflow.
Result<std::uint16_t> parsePortNumber(std::string_view text);

// Applies one "key: value" line (without its indentation) to `config`. Key and value
// are trimmed of spaces, and a value wrapped in double quotes loses them. False when
// the key is not one of the instance keys (or the line has no ':'): nothing applied.
// Fails only for a port or replication_port that does not parse.
Result<bool> parseInstanceKey(InstanceConfig& config, std::string_view line);

Result<Fleet> parseFleetText(std::string_view text);

// Reads and parses the file (at most kFleetFileMaxBytes, else FileTooBig); a file
// that cannot be opened or read fails with the file system's error.
Result<Fleet> loadFleetFile(const std::filesystem::path& path);

}  // namespace korvane::server::settings
