#include "base/case_fold.h"

#include <cstdint>

#include "base/utf8.h"

namespace korvane {

namespace {

// Runs of pairs from `first`: a capital, then its small letter at the next code point.
bool pairCapital(std::uint32_t c, std::uint32_t first, std::uint32_t last) {
  return c >= first && c <= last && (c - first) % 2 == 0;
}

std::uint32_t lowerOf(std::uint32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 32;
  if (c < 0x100) return c;
  if (c == 0x130) return 'i';
  if (c == 0x178) return 0xFF;
  if (pairCapital(c, 0x100, 0x12F) || pairCapital(c, 0x132, 0x137) ||
      pairCapital(c, 0x139, 0x148) || pairCapital(c, 0x14A, 0x177) ||
      pairCapital(c, 0x179, 0x17E)) {
    return c + 1;
  }
  // Greek: the accented capitals sit apart from the plain ones.
  if (c == 0x386) return 0x3AC;
  if (c >= 0x388 && c <= 0x38A) return c + 37;
  if (c == 0x38C) return 0x3CC;
  if (c == 0x38E || c == 0x38F) return c + 63;
  if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 32;
  if (c == 0x3C2) return 0x3C3;  // final sigma
  // Cyrillic.
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (pairCapital(c, 0x460, 0x481) || pairCapital(c, 0x48A, 0x4BF)) return c + 1;
  if (c == 0x4C0) return 0x4CF;
  if (pairCapital(c, 0x4C1, 0x4CE)) return c + 1;
  if (pairCapital(c, 0x4D0, 0x52F)) return c + 1;
  // Armenian.
  if (c >= 0x531 && c <= 0x556) return c + 48;
  // Latin Extended Additional.
  if (pairCapital(c, 0x1E00, 0x1E95) || pairCapital(c, 0x1EA0, 0x1EFF)) return c + 1;
  // Fullwidth Latin capitals.
  if (c >= 0xFF21 && c <= 0xFF3A) return c + 32;
  return c;
}

std::uint32_t decode(std::string_view text, std::size_t at, std::size_t length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
  switch (length) {
    case 2: return (std::uint32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
      return (std::uint32_t{byte(0)} & 0x0F) << 12 | (std::uint32_t{byte(1)} & 0x3F) << 6 |
             (byte(2) & 0x3F);
    default:
      return (std::uint32_t{byte(0)} & 0x07) << 18 | (std::uint32_t{byte(1)} & 0x3F) << 12 |
             (std::uint32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
  }
}

}  // namespace

std::string foldCase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[at]);
    if (lead < 0x80) {
      out.push_back(lead >= 'A' && lead <= 'Z' ? static_cast<char>(lead + 32) : text[at]);
      ++at;
      continue;
    }
    const std::size_t length = utf8SequenceLength(text, at);
    if (length == 0) {
      out.push_back(text[at]);
      ++at;
      continue;
    }
    const std::uint32_t c = decode(text, at, length);
    const std::uint32_t lower = lowerOf(c);
    if (lower == c) {
      out.append(text.substr(at, length));
    } else {
      appendUtf8(out, lower);
    }
    at += length;
  }
  return out;
}

bool foldedContains(std::string_view text, std::string_view foldedPart) {
  if (foldedPart.empty()) return true;
  return foldCase(text).find(foldedPart) != std::string::npos;
}

}  // namespace korvane
