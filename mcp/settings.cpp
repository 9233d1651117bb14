/*
 * Builds the settings of a run in layers, each written over the one before: the defaults, the file
 * named by --config, the command-line flags, and last the environment, which fills in an HTTP port
 * or certificate folder still unset and decides the log level. The order of these steps in
 * resolveSettings is what gives flags their precedence. A start that cannot go on comes back as a
 * ProgramEnd, holding an exit status and, for some failures, an error name that the caller prints.
 * Numeric flags share one path that parses, checks the range and words the refusal.
 */
#include "mcp/settings.h"

#include <cctype>
#include <charconv>

#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "cli/byte_size.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "cli/port_text.h"
#include "mcp/folders.h"
#include "mcp/http/http_request.h"
#include "mcp/program_flags.h"
#include "mcp/settings_file.h"

namespace korvane::mcp {

namespace {

// The message is printed here and the error is left empty, so runMcpServer returns the status
// without printing a second line.
ProgramEnd usageEnd(cli::Io& io, std::string_view message) {
  cli::printUsageError(io, kProgramName, "", message);
  return ProgramEnd{cli::kExitUsage, std::nullopt};
}

// Prints nothing itself: runMcpServer writes the "error: <name>" line from the error carried here.
ProgramEnd errorEnd(Error error) { return ProgramEnd{cli::kExitFailure, error}; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // std::tolower is undefined for negative values other than EOF, which a plain char above 127
    // can be, hence the casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// A whole number of seconds: decimal digits alone.
std::optional<std::uint64_t> wholeSeconds(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops without an error at the first character that is no digit, so the end is
  // compared too: "30s" reads as 30 but ends one character early and is refused. A sign, a blank
  // in front or a number too large for 64 bits is refused as well.
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
    return std::nullopt;
  }
  return value;
}

// Reads a numeric flag's value with `read` and checks it with `refusal`; the usage
// error names the flag, the value and the range.
template <typename Read, typename Refusal>
std::optional<ProgramEnd> numberFlag(cli::Io& io, std::string_view name, const std::string& value,
                                     Read read, Refusal refusal, std::uint64_t& out) {
  const std::optional<std::uint64_t> number = read(value);
  // Text that does not parse takes the same way out as a number out of range. Each refusal is the
  // second half of a sentence, as in "--remote-timeout: '0' is out of range: ...", and out is
  // written only when there is none.
  std::optional<std::string> refused =
      number ? refusal(*number) : std::optional<std::string>("is not a number");
  if (refused) return usageEnd(io, strCat("--", name, ": '", value, "' ", *refused));
  out = *number;
  return std::nullopt;
}

// Drops the parse error, since numberFlag only needs to know whether there is a number.
std::optional<std::uint64_t> byteSize(std::string_view text) {
  auto size = cli::parseByteSize(text);
  if (!size) return std::nullopt;
  return *size;
}

// Applies the flag occurrences in command-line order; the last of a single-valued
// flag wins over the settings file too.
std::optional<ProgramEnd> applyFlags(cli::Io& io, const cli::ParsedArgs& parsed,
                                     McpSettings& settings, bool& portSet) {
  const cli::CommandShape& shape = *parsed.shape;
  // Each marks that the settings file's list was already dropped, so that repeated flags add up.
  // With folder A in the file, --rag-folder B --rag-light-folder C leaves B and C, as both flags
  // share one list and one mark.
  bool foldersReplaced = false;
  bool wordsReplaced = false;
  bool originsReplaced = false;
  for (const cli::FlagValue& occurrence : parsed.values) {
    const std::string_view name = shape.flags[occurrence.flag].name;
    const std::string value = occurrence.value.value_or("");
    if (name == "data-dir") {
      settings.dataFolder = value;
    } else if (name == "db") {
      settings.database = value;
    } else if (name == "remote") {
      settings.remote = value;
    } else if (name == "remote-token-file") {
      settings.remoteTokenFile = value;
    } else if (name == "central") {
      settings.central = value;
    } else if (name == "cert-dir") {
      settings.certFolder = value;
    } else if (name == "workspace") {
      settings.workspace = value;
    } else if (name == "public") {
      settings.publicMode = true;
    } else if (name == "http-port" || name == "serve-port") {
      auto port = cli::parsePortText(value);
      if (!port)
        return usageEnd(io, strCat("--", name, ": '", value, "' is not a valid port number"));
      (name == "http-port" ? settings.httpPort : settings.servePort) = port;
      // Keeps resolveSettings from reading the port in the environment; --serve-port has no such
      // fallback.
      if (name == "http-port") portSet = true;
    } else if (name == "rag-folder" || name == "rag-light-folder") {
      // The first folder on the command line replaces those of the settings file.
      if (!foldersReplaced) settings.folders.clear();
      foldersReplaced = true;
      auto canonical = canonicalFolder(value, name == "rag-light-folder");
      if (!canonical) return errorEnd(canonical.error());
      settings.folders.push_back(std::move(*canonical));
    } else if (name == "http-origin") {
      // The first origin on the command line replaces those of the settings file.
      if (!originsReplaced) settings.httpOrigins.clear();
      originsReplaced = true;
      auto origin = http::canonicalOrigin(value);
      if (!origin) {
        return usageEnd(io, strCat("--http-origin: '", value,
                                   "' is not an origin (http:// or https://, a host, a port)"));
      }
      settings.httpOrigins.push_back(std::move(*origin));
    } else if (name == "reply-budget" || name == "body-preview") {
      const bool budget = name == "reply-budget";
      std::uint64_t bytes = 0;
      // The refusals cap the number at 8 MiB or 64 KiB, so the cast to size_t below loses nothing.
      if (auto end = numberFlag(io, name, value, byteSize,
                                budget ? replyBudgetRefusal : bodyPreviewRefusal, bytes)) {
        return end;
      }
      (budget ? settings.replies.replyBytes : settings.replies.previewBytes) =
          static_cast<std::size_t>(bytes);
    } else if (name == "remote-timeout") {
      std::uint64_t seconds = 0;
      if (auto end = numberFlag(io, name, value, wholeSeconds, remoteTimeoutRefusal, seconds)) {
        return end;
      }
      settings.remoteTimeout = std::chrono::seconds(seconds);
    } else if (name == "rag-memory") {
      // The file's words go even when the value holds none: --rag-memory "," leaves the list
      // empty.
      if (!wordsReplaced) settings.memoryWords.clear();
      wordsReplaced = true;
      for (std::string& word : splitMemoryWords(value)) {
        settings.memoryWords.push_back(std::move(word));
      }
    }
  }
  // A flag without a branch above, such as --config, passes through unchanged; resolveSettings has
  // read that one already.
  return std::nullopt;
}

}  // namespace

// Unset or unknown text gives info, so a mistyped level never stops the start. "trace" is taken as
// debug.
log::Level logLevelFromText(std::optional<std::string_view> text) {
  if (!text) return log::Level::kInfo;
  if (equalsIgnoringCase(*text, "err") || equalsIgnoringCase(*text, "error")) {
    return log::Level::kError;
  }
  if (equalsIgnoringCase(*text, "warn")) return log::Level::kWarning;
  if (equalsIgnoringCase(*text, "debug") || equalsIgnoringCase(*text, "trace")) {
    return log::Level::kDebug;
  }
  return log::Level::kInfo;
}

// Both ends are allowed: 16384 and 8388608 pass, 16383 does not. An empty optional means accepted.
std::optional<std::string> replyBudgetRefusal(std::uint64_t value) {
  if (value >= kMinReplyBytes && value <= kMaxReplyBytes) return std::nullopt;
  return strCat("is out of range: a reply budget is from ", kMinReplyBytes, " to ", kMaxReplyBytes,
                " bytes");
}

// There is no lower bound to check, as 0 is a valid preview size.
std::optional<std::string> bodyPreviewRefusal(std::uint64_t value) {
  if (value <= kMaxPreviewBytes) return std::nullopt;
  return strCat("is out of range: a body preview is from 0 to ", kMaxPreviewBytes, " bytes");
}

std::optional<std::string> remoteTimeoutRefusal(std::uint64_t seconds) {
  if (seconds >= 1 && seconds <= static_cast<std::uint64_t>(kMaxRemoteTimeout.count())) {
    return std::nullopt;
  }
  return strCat("is out of range: a remote timeout is from 1 to ", kMaxRemoteTimeout.count(),
                " seconds");
}

// The loop runs one step past the last character, so the end of the text closes a word as a
// separator does. In "a, b" the comma closes "a", the blank finds nothing since start, and the end
// closes "b". Repeated words are kept.
std::vector<std::string> splitMemoryWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == ',' || text[i] == ' ') {
      if (i > start) words.emplace_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return words;
}

std::expected<McpSettings, ProgramEnd> resolveSettings(cli::Io& io,
                                                       std::span<const std::string> args,
                                                       const Environment& env) {
  auto parsed = cli::parseFlags(io, kProgramName, kVersionText, mcpCommand(), args);
  // The parser's exit status is passed on without an error name, so the caller prints nothing
  // more.
  if (!parsed) return std::unexpected(ProgramEnd{parsed.error(), std::nullopt});

  McpSettings settings;
  bool portSet = false;
  if (auto config = cli::flagValue(*parsed, "config")) {
    if (auto read = readSettingsFile(*config, env, settings, portSet); !read) {
      return std::unexpected(errorEnd(read.error()));
    }
  }
  if (auto end = applyFlags(io, *parsed, settings, portSet)) return std::unexpected(*end);

  // Checked after the file and the flags are merged, so a folder from either is refused. Memory
  // words alone are allowed with --public.
  if (settings.publicMode && !settings.folders.empty()) {
    log::error(log_scope::kMcp,
               "--rag-folder can't be used with --public: the RAG tools read this machine's files");
    return std::unexpected(errorEnd(Error::InvalidArgs));
  }
  // Only a folder that neither the file nor a flag named gets this default: a home of /home/u
  // gives /home/u/.korvane. With no home it stays unset, and loadTlsMaterial then does nothing.
  if (!settings.certFolder) {
    if (auto home = homeFolder(env)) {
      std::string folder(*home);
      if (!folder.empty() && folder.back() != '/') folder += '/';
      settings.certFolder = folder + ".korvane";
    }
  }
  if (!portSet) {
    if (auto text = env.get("KORVANEDB_MCP_HTTP_PORT")) {
      // A value that is no port is ignored without a word.
      if (auto port = cli::parsePortText(*text)) settings.httpPort = port;
    }
  }
  // Whatever an earlier layer left here is overwritten. The level takes effect only once
  // runMcpServer applies it, after this function has returned.
  settings.logLevel = logLevelFromText(env.get("KORVANEDB_LOG_LEVEL"));
  return settings;
}

}  // namespace korvane::mcp
