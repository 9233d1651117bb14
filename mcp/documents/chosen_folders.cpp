/*
 * Decides from paths and note names what counts as a document. For containment, a stored entry is
 * split into path and light flag, resolved by the operating system and compared with a path the
 * caller has already made canonical. Nothing is cached, so a link changed between two calls is
 * seen by the second. The extension and word tests work on the text alone.
 */
#include "mcp/documents/chosen_folders.h"

#include <stdlib.h>

#include <array>
#include <memory>

namespace korvane::mcp::documents {

namespace {

constexpr std::string_view kLightPrefix = "light\t";

// Bytes outside A to Z pass unchanged, so UTF-8 sequences stay whole and the locale has no
// influence.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

bool endsWithIgnoringAsciiCase(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() &&
         equalsIgnoringAsciiCase(text.substr(text.size() - suffix.size()), suffix);
}

}  // namespace

FolderEntry parseFolderEntry(std::string_view entry) {
  // At least one byte must follow the prefix: a bare "light\t" is taken as a full folder of that
  // name.
  if (entry.size() >= kLightPrefix.size() + 1 && entry.starts_with(kLightPrefix)) {
    return {entry.substr(kLightPrefix.size()), true};
  }
  return {entry, false};
}

std::optional<std::string> canonicalPath(std::string_view path) {
  // A NUL would end the C string early, and realpath would then resolve a shorter path than the
  // one given.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string typed(path);
  // Given a null buffer, realpath allocates the result with malloc, so it has to be released with
  // free.
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(typed.c_str(), nullptr), &::free);
  if (!resolved) return std::nullopt;
  return std::string(resolved.get());
}

bool pathIsBelow(std::string_view path, std::string_view folder) {
  if (folder.empty() || folder.size() >= path.size() || !path.starts_with(folder)) return false;
  // Only the root ends in '/'; its next byte is already the first of a name.
  if (folder.back() == '/') return true;
  // "/a/b" holds "/a/b/c" but not "/a/bc", whose byte at index 4 is 'c'.
  return path[folder.size()] == '/';
}

bool isInChosenFolder(const std::vector<std::string>& folders, std::string_view path, bool* light) {
  for (const std::string& entry : folders) {
    const FolderEntry folder = parseFolderEntry(entry);
    auto canonical = canonicalPath(folder.path);
    if (!canonical || !pathIsBelow(path, *canonical)) continue;
    // Order matters for nested folders: a light "/a" listed before a full "/a/b" makes "/a/b/x.md"
    // light.
    if (light != nullptr) *light = folder.light;
    return true;
  }
  return false;
}

bool isSupportedDocumentFile(std::string_view path, bool pdfReadable) {
  static constexpr std::array<std::string_view, 7> kExtensions = {
      ".md", ".markdown", ".txt", ".rst", ".org", ".adoc", ".tex"};
  for (std::string_view extension : kExtensions) {
    if (path.size() > extension.size() && endsWithIgnoringAsciiCase(path, extension)) return true;
  }
  return pdfReadable && isPdfPath(path);
}

bool isPdfPath(std::string_view path) {
  return path.size() > 4 && endsWithIgnoringAsciiCase(path, ".pdf");
}

bool noteNameMatchesWords(const std::vector<std::string>& words, std::string_view noteName) {
  std::size_t at = 0;
  while (at < noteName.size()) {
    // Tokens never contain a separator, so a word such as "to-do" matches no name, while "plan"
    // matches "Plan_2".
    const std::size_t end = noteName.find_first_of(" _-.", at);
    const std::string_view token =
        noteName.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (!token.empty()) {
      for (const std::string& word : words) {
        if (equalsIgnoringAsciiCase(token, word)) return true;
      }
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace korvane::mcp::documents
