/*
 * Finds labelled PEM blocks in a text and decodes their base64 bodies in two separate steps. The
 * finder returns a view into the caller's text, which must outlive the block, and an offset from
 * which a search for the next block can go on. The decoder takes such a body with its line breaks
 * still in it.
 */
#include "tls/pem.h"

#include <openssl/evp.h>

#include "base/str_cat.h"

namespace korvane::tls {
namespace {

bool isSkipped(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBase64Letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::optional<PemBlock> findPemBlock(std::string_view text, std::string_view label,
                                     std::size_t from, bool& endMissing) {
  endMissing = false;
  // The dashes on both sides make the label match whole, so "PRIVATE KEY" does not find an "EC
  // PRIVATE KEY" block.
  std::string begin = strCat("-----BEGIN ", label, "-----");
  std::string end = strCat("-----END ", label, "-----");
  std::size_t start = text.find(begin, from);
  if (start == std::string_view::npos) return std::nullopt;
  std::size_t bodyStart = start + begin.size();
  std::size_t stop = text.find(end, bodyStart);
  if (stop == std::string_view::npos) {
    endMissing = true;
    return std::nullopt;
  }
  return PemBlock{text.substr(bodyStart, stop - bodyStart), stop + end.size()};
}

Result<std::string> decodeBase64(std::string_view text, std::size_t maxBytes) {
  std::string clean;
  clean.reserve(text.size());
  std::size_t padding = 0;
  for (char c : text) {
    if (isSkipped(c)) continue;
    if (c == '=') {
      ++padding;
    } else if (!isBase64Letter(c) || padding > 0) {
      return fail(Error::InvalidCharacter);
    }
    clean.push_back(c);
  }
  // Padding above zero now implies at least one quad, so the subtraction below cannot wrap. "TWE="
  // has 4 letters and 1 pad: 4 / 4 * 3 - 1 = 2 bytes.
  if (clean.size() % 4 != 0 || padding > 2) return fail(Error::InvalidPadding);
  std::size_t decodedSize = clean.size() / 4 * 3 - padding;
  if (decodedSize > maxBytes) return fail(Error::NoSpaceLeft);
  // EVP_DecodeBlock writes whole quads, padding bytes included.
  std::string out(clean.size() / 4 * 3, '\0');
  int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(clean.data()),
                                static_cast<int>(clean.size()));
  if (written < 0) return fail(Error::InvalidCharacter);
  // Drops the zero bytes that were decoded from the padding.
  out.resize(decodedSize);
  return out;
}

}  // namespace korvane::tls
