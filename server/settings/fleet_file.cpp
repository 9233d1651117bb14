/*
 * Turns fleet text into a defaults record and a list of instances in one pass from top to bottom.
 * loadFleetFile reads the file, and parseFleetText tracks the section and the current instance,
 * sending key lines through applyKey to parseInstanceKey. Order matters: an instance copies the
 * defaults when its name first appears, so defaults written further down do not reach it. An
 * unknown key only warns, while a bad port number fails the whole parse.
 */
#include "server/settings/fleet_file.h"

#include "base/file_read.h"
#include "base/log.h"

namespace korvane::server::settings {
namespace {

constexpr std::string_view kScope = "main";

std::string_view trimSpaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

enum class Section { kNone, kDefaults, kInstances };

}  // namespace

// The pointer leads into `instances`, so it must not be used after that vector grows or the Fleet
// is gone.
const InstanceConfig* Fleet::find(std::string_view name) const {
  for (const InstanceConfig& config : instances) {
    if (config.instance == name) return &config;
  }
  return nullptr;
}

Result<std::uint16_t> parsePortNumber(std::string_view text) {
  if (text.empty()) return fail(Error::InvalidCharacter);
  std::uint32_t value = 0;
  bool overflow = false;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(Error::InvalidCharacter);
    // Past 65535 the value stops growing, so a long number cannot wrap it back into range. The
    // loop still runs on to find stray characters: "65536" is Overflow, but "99999x" is
    // InvalidCharacter.
    if (!overflow) {
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      overflow = value > 0xFFFF;
    }
  }
  if (overflow) return fail(Error::Overflow);
  return static_cast<std::uint16_t>(value);
}

Result<bool> parseInstanceKey(InstanceConfig& config, std::string_view line) {
  // Only the first ':' separates, so "leader_addr: host:9090" keeps "host:9090" as its value.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view key = trimSpaces(line.substr(0, colon));
  std::string_view value = trimSpaces(line.substr(colon + 1));
  // The length test stops a single quote mark from counting as both ends. Only one pair is
  // removed, and a value of just two quote marks becomes empty.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
  }

  if (key == "bind_address") {
    config.bindAddress = value;
  } else if (key == "port") {
    auto port = parsePortNumber(value);
    if (!port) return fail(port.error());
    config.port = *port;
  } else if (key == "data_dir") {
    config.dataDir = value;
  } else if (key == "uds_path") {
    config.udsPath = std::string(value);
  } else if (key == "map_size") {
    config.mapSize = value;
  } else if (key == "uds_mask") {
    config.udsMask = value;
  } else if (key == "log_level") {
    config.logLevel = parseLogMode(value);
  } else if (key == "auth_enabled") {
    // Only the exact text "true" switches this on; "True", "yes" and "1" all give false. The same
    // holds for tls_enabled.
    config.authEnabled = value == "true";
  } else if (key == "tls_enabled") {
    config.tlsEnabled = value == "true";
  } else if (key == "role") {
    config.role = value;
  } else if (key == "replication_port") {
    auto port = parsePortNumber(value);
    if (!port) return fail(port.error());
    config.replicationPort = *port;
  } else if (key == "leader_addr") {
    config.leaderAddr = std::string(value);
  } else if (key == "on_promote") {
    config.onPromote = std::string(value);
  } else if (key == "replication_secret_file") {
    config.replicationSecretFile = std::string(value);
  } else {
    return false;
  }
  return true;
}

Result<Fleet> parseFleetText(std::string_view text) {
  Fleet fleet;
  Section section = Section::kNone;
  // An index rather than a pointer, since push_back may move the instances.
  std::optional<std::size_t> current;  // index into fleet.instances
  std::size_t lineNumber = 0;
  // A key the file misspells (a security setting among them) would otherwise be
  // dropped without a word.
  auto applyKey = [&](InstanceConfig& config, std::string_view rest) -> Result<void> {
    auto known = parseInstanceKey(config, rest);
    if (!known) return fail(known.error());
    if (!*known) {
      const std::string_view key = trimSpaces(rest.substr(0, rest.find(':')));
      log::warn(kScope, "fleet file line ", lineNumber, ": unknown key '", key, "' is ignored");
    }
    return {};
  };

  while (!text.empty()) {
    // Blank and comment lines count too, so the number in a warning matches the line in the file.
    ++lineNumber;
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
    // A file saved with "\r\n" line ends must not leave a '\r' in every value.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    std::size_t indent = 0;
    while (indent < line.size() && line[indent] == ' ') ++indent;
    const std::string_view rest = line.substr(indent);
    if (rest.find_first_not_of(" \t") == std::string_view::npos) continue;
    if (rest.front() == '#') continue;

    if (indent == 0) {
      if (startsWith(rest, "defaults:")) {
        section = Section::kDefaults;
      } else if (startsWith(rest, "instances:")) {
        section = Section::kInstances;
      } else {
        // Lines indented under an unknown section match none of the branches below and are
        // dropped.
        section = Section::kNone;
      }
    } else if (section == Section::kDefaults && indent == 2) {
      KORVANE_TRY_VOID(applyKey(fleet.defaults, rest));
    } else if (section == Section::kInstances && indent == 2) {
      const auto colon = rest.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trimSpaces(rest.substr(0, colon));
      std::size_t index = 0;
      while (index < fleet.instances.size() && fleet.instances[index].instance != name) ++index;
      if (index == fleet.instances.size()) {
        // With "map_size: 4GB" already read under defaults, a new instance starts with "4GB", and
        // its own keys then change only what they name. A repeated name does not come here, so it
        // keeps its earlier keys and later ones overwrite them.
        InstanceConfig config = fleet.defaults;
        config.instance = name;
        fleet.instances.push_back(std::move(config));
      }
      // Until the first instance name this is empty, and key lines indented by four are ignored.
      current = index;
    } else if (section == Section::kInstances && indent == 4 && current) {
      KORVANE_TRY_VOID(applyKey(fleet.instances[*current], rest));
    }
  }
  return fleet;
}

Result<Fleet> loadFleetFile(const std::filesystem::path& path) {
  auto contents = readFileCapped(path.native(), kFleetFileMaxBytes);
  if (!contents) return fail(contents.error().error);
  return parseFleetText(contents->text);
}

}  // namespace korvane::server::settings
