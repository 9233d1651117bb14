#pragma once
// The two digests of the document memory, both SHA-256 (OpenSSL), written in
// lower-case hexadecimal: a document's identity from its path, and the hash of its
// text that tells whether a stored reading still matches the document.

#include <string>
#include <string_view>

namespace korvane::mcp::documents {

// The pid: the first 16 bytes of the SHA-256 of the path's bytes, 32 hex digits. The
// path is the canonical file path or "memory:<note name>", as loading makes it.
std::string documentPid(std::string_view path);

// The SHA-256 of the text, 64 hex digits.
std::string textHash(std::string_view text);

// Whether `text` has the form of a pid: exactly 32 lower-case hex digits. A pid read
// back from the graph is written into a query only when it has this form.
bool isPidText(std::string_view text);

}  // namespace korvane::mcp::documents
