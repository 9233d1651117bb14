/*
 * Turns a size written as text into a byte count. The text is trimmed, its leading digits are
 * added up into a number, and whatever follows them must be a known unit, whose multiplier scales
 * the number. Each step hands its error straight back, so the first failure decides the result.
 */
#include "cli/byte_size.h"

#include <array>

#include "base/ascii_digit.h"
#include "base/checked_math.h"

namespace korvane::cli {
namespace {

constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

char upperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

Result<std::uint64_t> unitMultiplier(std::string_view unit) {
  if (unit.empty()) return 1;
  // Besides rejecting long units, this keeps the copy below within the two bytes of `upper`.
  if (unit.size() > 2) return fail(Error::InvalidSuffix);
  std::array<char, 2> upper{};
  for (std::size_t i = 0; i < unit.size(); ++i) upper[i] = upperAscii(unit[i]);
  const std::string_view u(upper.data(), unit.size());
  if (u == "K" || u == "KB") return std::uint64_t{1} << 10;
  if (u == "M" || u == "MB") return std::uint64_t{1} << 20;
  if (u == "G" || u == "GB") return std::uint64_t{1} << 30;
  return fail(Error::InvalidSuffix);
}

}  // namespace

Result<std::uint64_t> parseByteSize(std::string_view text) {
  const std::string_view trimmed = trimBlanks(text);
  if (trimmed.empty()) return fail(Error::EmptyInput);

  std::size_t digits = 0;
  while (digits < trimmed.size() && isAsciiDigit(trimmed[digits])) ++digits;
  if (digits == 0) return fail(Error::InvalidNumber);

  std::uint64_t number = 0;
  // The number is checked before the unit is looked at, so too many digits report overflow even
  // when the unit is also wrong.
  for (std::size_t i = 0; i < digits; ++i) {
    auto scaled = checkedMul<std::uint64_t>(number, 10);
    if (!scaled) return fail(scaled.error());
    auto next = checkedAdd<std::uint64_t>(*scaled, static_cast<std::uint64_t>(trimmed[i] - '0'));
    if (!next) return fail(next.error());
    number = *next;
  }

  // For "4kb" the rest is "kb", which gives 1024 and a result of 4096.
  auto multiplier = unitMultiplier(trimmed.substr(digits));
  if (!multiplier) return fail(multiplier.error());
  return checkedMul<std::uint64_t>(number, *multiplier);
}

}  // namespace korvane::cli
