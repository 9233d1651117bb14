#pragma once
// Which files are documents: those of a supported kind inside one of the folders the
// user chose, and memory notes whose names carry one of the user's words.
//
// Containment is decided on canonical paths (symbolic links and ".." resolved by the
// operating system), byte for byte: a link inside a chosen folder that leads out of
// every chosen folder is outside.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mcp::documents {

// A chosen-folder entry "light\t<path>" names a light folder (read without facts);
// any other entry is the path of a full folder.
struct FolderEntry {
  std::string_view path;
  bool light = false;
};
FolderEntry parseFolderEntry(std::string_view entry);

// The operating system's canonical absolute path (realpath), or none when the path
// does not resolve.
std::optional<std::string> canonicalPath(std::string_view path);

// Whether `path` lies below `folder`: the folder is a proper prefix of the path
// followed by '/'. The root folder holds every other absolute path. Byte for byte.
bool pathIsBelow(std::string_view path, std::string_view folder);

// Whether the canonical `path` lies below one of the chosen folders (each
// canonicalised again; an entry that does not resolve is skipped). `light`, when
// given, receives the kind of the first entry that holds the path.
bool isInChosenFolder(const std::vector<std::string>& folders, std::string_view path,
                      bool* light = nullptr);

// Whether a path names a document by its extension (any letter case): .md, .markdown,
// .txt, .rst, .org, .adoc, .tex, and .pdf when `pdfReadable`. The name must be longer
// than its extension.
bool isSupportedDocumentFile(std::string_view path, bool pdfReadable);

// Whether the path ends in ".pdf", any letter case.
bool isPdfPath(std::string_view path);

// Whether a memory note's name has a token (split at ' ', '_', '-' and '.') equal to
// one of the words, ASCII letters compared without case.
bool noteNameMatchesWords(const std::vector<std::string>& words, std::string_view noteName);

}  // namespace korvane::mcp::documents
