#include "base/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace korvane {

namespace {

bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// OpenSSL's block functions take int lengths; larger inputs go in pieces that stay
// whole groups (3 bytes in, 4 characters out).
constexpr std::size_t kEncodePiece = std::size_t{3} << 26;
constexpr std::size_t kDecodePiece = std::size_t{4} << 26;

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.resize(4 * ((bytes.size() + 2) / 3) + 1);
  std::size_t written = 0;
  for (std::size_t at = 0; at < bytes.size(); at += kEncodePiece) {
    const std::size_t piece = std::min(kEncodePiece, bytes.size() - at);
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                  reinterpret_cast<const unsigned char*>(bytes.data() + at),
                                  static_cast<int>(piece));
    written += static_cast<std::size_t>(n);
  }
  out.resize(written);
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  const std::size_t n = text.size();
  if (n % 4 != 0) return std::nullopt;
  if (n == 0) return std::string();
  const std::size_t padding = (text[n - 1] == '=') + (text[n - 1] == '=' && text[n - 2] == '=');
  for (std::size_t i = 0; i < n - padding; ++i) {
    if (!isAlphabet(text[i])) return std::nullopt;
  }
  std::string out;
  out.resize(n / 4 * 3);
  std::size_t written = 0;
  for (std::size_t at = 0; at < n; at += kDecodePiece) {
    const std::size_t piece = std::min(kDecodePiece, n - at);
    const int got = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + written),
                                    reinterpret_cast<const unsigned char*>(text.data() + at),
                                    static_cast<int>(piece));
    if (got < 0) return std::nullopt;
    written += static_cast<std::size_t>(got);
  }
  // The decoder writes the padding out as zero bytes.
  out.resize(written - padding);
  return out;
}

}  // namespace korvane
