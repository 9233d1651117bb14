/*
 * Hashes bytes with SHA-256 and writes the leading part of the digest as hexadecimal; the pid and
 * the text hash differ only in how many bytes they keep.
 */
#include "mcp/documents/document_hash.h"

#include <openssl/evp.h>

#include <new>

namespace korvane::mcp::documents {

namespace {

// Each byte kept gives two digits, high half first: 0xA7 becomes "a7". A keep beyond the digest's
// length stops at its end.
std::string hexDigest(std::string_view bytes, std::size_t keep) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A one-shot digest fails only when OpenSSL cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(keep * 2);
  for (std::size_t i = 0; i < keep && i < length; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return out;
}

}  // namespace

std::string documentPid(std::string_view path) { return hexDigest(path, 16); }

std::string textHash(std::string_view text) { return hexDigest(text, 32); }

// Upper-case digits are refused, since hexDigest writes lower case only.
bool isPidText(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace korvane::mcp::documents
