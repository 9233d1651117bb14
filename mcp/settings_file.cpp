/*
 * Fills McpSettings from a JSON settings file. The file is read whole and parsed, and its members
 * are applied in the order written, stopping at the first that is refused. Folder lists take a
 * longer path: they are gathered aside and made canonical only once every key has been accepted.
 * Keys applied before a failure stay applied, so the settings are to be used only when the call
 * succeeds.
 */
#include "mcp/settings_file.h"

#include "base/file_read.h"
#include "base/json_value.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "cli/byte_size.h"
#include "mcp/folders.h"
#include "mcp/http/http_request.h"

namespace korvane::mcp {

namespace {
// With duplicate members refused, a later value cannot silently replace an earlier one under the
// same key; such a file fails as ConfigIsNotValidJson.
constexpr JsonReadRules kSettingsRules{DuplicateMembers::kRefuse, 64, false, false};

// The whole file, or CannotReadConfigFile when it cannot be opened or read or holds
// more than the limit.
Result<std::string> readWhole(const std::string& path) {
  auto file = readFileCapped(path, kSettingsFileLimit);
  if (!file) return fail(Error::CannotReadConfigFile);
  return std::move(file->text);
}

// An empty string gets the same error as a value of another type, so a caller that succeeds holds
// at least one character.
Result<std::string> nonEmptyString(const JsonValue& value) {
  if (!value.isString() || value.asString().empty()) return fail(Error::ConfigValueMustBeAString);
  return value.asString();
}

// An array of non-empty strings, each "~/" expanded.
Result<std::vector<std::string>> stringList(const JsonValue& value, const Environment& env) {
  // Only the outer shape earns the folder error; a bad element is reported as
  // ConfigValueMustBeAString. An empty array passes and gives an empty list.
  if (!value.isArray()) return fail(Error::ConfigFoldersMustBeAList);
  std::vector<std::string> out;
  for (const JsonValue& item : value.items()) {
    auto text = nonEmptyString(item);
    if (!text) return fail(text.error());
    out.push_back(expandHome(*text, env));
  }
  return out;
}

// A string of words, or an array whose elements are one word each.
Result<std::vector<std::string>> memoryWords(const JsonValue& value) {
  // Only the string form is split: "red, blue" gives two words, while the array ["red blue"] gives
  // one word with its space kept. An empty string gives no words, yet an empty array element is
  // refused.
  if (value.isString()) return splitMemoryWords(value.asString());
  if (!value.isArray()) return fail(Error::RagMemoryMustBeWords);
  std::vector<std::string> out;
  for (const JsonValue& item : value.items()) {
    auto text = nonEmptyString(item);
    if (!text) return fail(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// The two lists stay apart until the end because canonicalFolder is told for each folder whether
// it is a light one.
struct FileFolders {
  std::vector<std::string> regular;
  std::vector<std::string> light;
};

// Each branch checks its value before storing it, so a refused value leaves its own field as it
// was.
Result<void> applyKey(std::string_view key, const JsonValue& value, const Environment& env,
                      McpSettings& settings, FileFolders& folders, bool& portSet) {
  // The field is a generic reference so that one helper fills both plain and optional strings.
  // Expansion is asked for by the keys that name a file or folder: data_dir, remote_token_file and
  // cert_dir.
  auto text = [&](auto& field, bool expand) -> Result<void> {
    auto read = nonEmptyString(value);
    if (!read) return fail(read.error());
    field = expand ? expandHome(*read, env) : std::move(*read);
    return {};
  };
  if (key == "data_dir") return text(settings.dataFolder, true);
  if (key == "db") return text(settings.database, false);
  if (key == "remote") return text(settings.remote, false);
  if (key == "remote_token_file") return text(settings.remoteTokenFile, true);
  if (key == "central") return text(settings.central, false);
  if (key == "cert_dir") return text(settings.certFolder, true);
  if (key == "workspace") return text(settings.workspace, false);
  if (key == "http_port") {
    // The range is checked before the cast to 16 bits, where 65536 would wrap to 0.
    if (!value.isInteger() || value.asInteger() < 1 || value.asInteger() > 65535) {
      return fail(Error::HttpPortMustBeANumber);
    }
    settings.httpPort = static_cast<std::uint16_t>(value.asInteger());
    portSet = true;
    return {};
  }
  if (key == "public") {
    if (!value.isBoolean()) return fail(Error::PublicMustBeTrueOrFalse);
    settings.publicMode = value.asBoolean();
    return {};
  }
  if (key == "rag_folders" || key == "rag_light_folders") {
    auto list = stringList(value, env);
    if (!list) return fail(list.error());
    (key == "rag_folders" ? folders.regular : folders.light) = std::move(*list);
    return {};
  }
  if (key == "http_origins") {
    if (!value.isArray()) return fail(Error::InvalidHttpOrigin);
    // Collected aside so that one bad origin leaves the earlier list whole; on success the new
    // list replaces it rather than adding to it.
    std::vector<std::string> origins;
    for (const JsonValue& item : value.items()) {
      auto origin = item.isString() ? http::canonicalOrigin(item.asString()) : std::nullopt;
      if (!origin) return fail(Error::InvalidHttpOrigin);
      origins.push_back(std::move(*origin));
    }
    settings.httpOrigins = std::move(origins);
    return {};
  }
  if (key == "reply_budget" || key == "body_preview") {
    const bool budget = key == "reply_budget";
    // An integer is taken as bytes and a string goes through parseByteSize. A negative number, an
    // unreadable string or another type leaves this empty and fails without a line about the
    // range.
    std::optional<std::uint64_t> bytes;
    if (value.isInteger() && value.asInteger() >= 0) {
      bytes = static_cast<std::uint64_t>(value.asInteger());
    } else if (value.isString()) {
      if (auto size = cli::parseByteSize(value.asString())) bytes = *size;
    }
    if (!bytes) return fail(Error::ConfigValueOutOfRange);
    if (auto refused = budget ? replyBudgetRefusal(*bytes) : bodyPreviewRefusal(*bytes)) {
      // The returned error does not say what the range is, so it is logged here, ahead of the line
      // readSettingsFile adds.
      log::error(log_scope::kMcp, "--config: \"", key, "\" ", *bytes, " ", *refused);
      return fail(Error::ConfigValueOutOfRange);
    }
    (budget ? settings.replies.replyBytes : settings.replies.previewBytes) =
        static_cast<std::size_t>(*bytes);
    return {};
  }
  if (key == "remote_timeout") {
    // Negatives must go before the cast, which would turn -1 into 18446744073709551615. Zero is
    // left to remoteTimeoutRefusal.
    if (!value.isInteger() || value.asInteger() < 0) return fail(Error::ConfigValueOutOfRange);
    const auto seconds = static_cast<std::uint64_t>(value.asInteger());
    if (auto refused = remoteTimeoutRefusal(seconds)) {
      log::error(log_scope::kMcp, "--config: \"remote_timeout\" ", seconds, " ", *refused);
      return fail(Error::ConfigValueOutOfRange);
    }
    settings.remoteTimeout = std::chrono::seconds(seconds);
    return {};
  }
  if (key == "rag_memory") {
    auto words = memoryWords(value);
    if (!words) return fail(words.error());
    settings.memoryWords = std::move(*words);
    return {};
  }
  // An old name is still refused: the hint is logged first, then control falls through to the
  // unknown key error.
  if (key == "db_path")
    log::error(log_scope::kMcp, "--config: \"db_path\" was renamed to \"data_dir\"");
  if (key == "db_name") log::error(log_scope::kMcp, "--config: \"db_name\" was renamed to \"db\"");
  log::error(log_scope::kMcp, "--config: unknown key \"", key, "\"");
  return fail(Error::UnknownConfigKey);
}

Result<void> readKeys(std::string_view path, const Environment& env, McpSettings& settings,
                      FileFolders& folders, bool& portSet) {
  auto text = readWhole(expandHome(path, env));
  if (!text) return fail(text.error());
  auto parsed = readJson(*text, kSettingsRules);
  if (!parsed) {
    // Kept apart so that a shortage of memory is not reported as a mistake in the file.
    if (parsed.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    return fail(Error::ConfigIsNotValidJson);
  }
  if (!parsed->isObject()) return fail(Error::ConfigMustBeAJsonObject);
  for (const JsonMember& member : parsed->members()) {
    KORVANE_TRY_VOID(applyKey(member.name, member.value, env, settings, folders, portSet));
  }
  return {};
}

}  // namespace

Result<void> readSettingsFile(std::string_view path, const Environment& env, McpSettings& settings,
                              bool& portSet) {
  FileFolders folders;
  // The one place where errors of reading, parsing and keys are logged by name, with the path as
  // given, before its "~/" is expanded.
  if (auto read = readKeys(path, env, settings, folders, portSet); !read) {
    log::error(log_scope::kMcp, "--config ", path, ": ", errorName(read.error()));
    return fail(Error::InvalidArgs);
  }
  // Folders are appended to those already in the settings, regular ones before light ones,
  // whichever key came first in the file.
  for (const std::string& folder : folders.regular) {
    auto canonical = canonicalFolder(folder, false);
    if (!canonical) return fail(canonical.error());
    settings.folders.push_back(std::move(*canonical));
  }
  for (const std::string& folder : folders.light) {
    auto canonical = canonicalFolder(folder, true);
    if (!canonical) return fail(canonical.error());
    settings.folders.push_back(std::move(*canonical));
  }
  log::info(log_scope::kMcp, "settings from ", path);
  return {};
}

}  // namespace korvane::mcp
