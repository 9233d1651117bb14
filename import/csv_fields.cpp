#include "import/csv_fields.h"

#include <cctype>
#include <charconv>
#include <limits>

#include "base/ascii_digit.h"
#include "base/str_cat.h"

namespace korvane::import {

namespace {

// The decimal digits of `text` with the underscores between them removed; none when
// `text` is empty, holds another byte, or starts or ends with an underscore.
std::optional<std::string_view> decimalDigits(std::string_view text, std::string& scratch) {
  if (text.empty() || text.front() == '_' || text.back() == '_') return std::nullopt;
  bool underscores = false;
  for (char c : text) {
    if (c == '_') {
      underscores = true;
    } else if (!isAsciiDigit(c)) {
      return std::nullopt;
    }
  }
  if (!underscores) return text;
  scratch.clear();
  for (char c : text) {
    if (c != '_') scratch.push_back(c);
  }
  return std::string_view(scratch);
}

std::optional<std::uint64_t> parseUnsigned(std::string_view digits) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Takes one leading '+' or '-' off `text`; whether it was a '-'.
bool takeSign(std::string_view& text) {
  if (text.empty() || (text.front() != '+' && text.front() != '-')) return false;
  const bool negative = text.front() == '-';
  text.remove_prefix(1);
  return negative;
}

// An optional sign, then digits as decimalDigits reads them, up to 2^64 - 1.
struct SignedMagnitude {
  bool negative = false;
  std::uint64_t magnitude = 0;
};
std::optional<SignedMagnitude> readSignedMagnitude(std::string_view text) {
  const bool negative = takeSign(text);
  std::string scratch;
  auto digits = decimalDigits(text, scratch);
  if (!digits) return std::nullopt;
  auto magnitude = parseUnsigned(*digits);
  if (!magnitude) return std::nullopt;
  return SignedMagnitude{negative, *magnitude};
}

bool isFloatDigit(char c, bool hex) {
  return hex ? std::isxdigit(static_cast<unsigned char>(c)) != 0 : isAsciiDigit(c);
}

}  // namespace

void splitCsvLine(std::string_view line, char delimiter, CsvFields& out) {
  out.fields.clear();
  out.unquoted.clear();
  // Quoted fields are unescaped into `unquoted`; reserving the whole line first keeps
  // the views into it valid while it grows.
  out.unquoted.reserve(line.size());
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    if (i < n && line[i] == '"') {
      const std::size_t begin = out.unquoted.size();
      ++i;
      for (;;) {
        if (i >= n) break;  // the line ended inside the quotes
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            out.unquoted.push_back('"');
            i += 2;
            continue;
          }
          ++i;  // the closing quote
          break;
        }
        out.unquoted.push_back(line[i++]);
      }
      out.fields.emplace_back(out.unquoted.data() + begin, out.unquoted.size() - begin);
      if (i < n && line[i] == delimiter) {
        ++i;
      } else if (i >= n) {
        out.fields.emplace_back();  // a quoted last field is followed by an empty one
        return;
      }
      continue;
    }
    const std::size_t start = i;
    while (i < n && line[i] != delimiter) ++i;
    out.fields.push_back(line.substr(start, i - start));
    if (i >= n) return;
    ++i;  // the delimiter
  }
}

std::vector<std::string> splitHeaderLine(std::string_view line, char delimiter) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = line.find(delimiter, start);
    std::string_view piece = line.substr(start, end == std::string_view::npos ? end : end - start);
    const std::string_view blanks = " \t\r\n";
    std::size_t first = piece.find_first_not_of(blanks);
    if (first == std::string_view::npos) {
      piece = {};
    } else {
      piece = piece.substr(first, piece.find_last_not_of(blanks) - first + 1);
    }
    names.emplace_back(piece);
    if (end == std::string_view::npos) return names;
    start = end + 1;
  }
}

std::optional<std::int64_t> readSignedInteger(std::string_view text) {
  auto read = readSignedMagnitude(text);
  if (!read) return std::nullopt;
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;
  if (read->negative) {
    if (read->magnitude > kLimit) return std::nullopt;
    return static_cast<std::int64_t>(0 - read->magnitude);
  }
  if (read->magnitude >= kLimit) return std::nullopt;
  return static_cast<std::int64_t>(read->magnitude);
}

std::optional<std::uint64_t> readExternalId(std::string_view text) {
  auto read = readSignedMagnitude(text);
  if (!read || (read->negative && read->magnitude != 0)) return std::nullopt;
  return read->magnitude;
}

std::optional<double> readFloat(std::string_view text) {
  const bool negative = takeSign(text);
  if (text.empty()) return std::nullopt;
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) text.remove_prefix(2);
  std::string cleaned;
  if (text.find('_') != std::string_view::npos) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] != '_') {
        cleaned.push_back(text[i]);
        continue;
      }
      // Only an underscore between two digits is dropped.
      if (i == 0 || i + 1 >= text.size() || !isFloatDigit(text[i - 1], hex) ||
          !isFloatDigit(text[i + 1], hex)) {
        return std::nullopt;
      }
    }
    text = cleaned;
  }
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  // A number beyond the range of a double is not read as one: its text is kept whole.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return negative ? -value : value;
}

storage::PropertyValue typeCsvValue(std::string_view text) {
  if (auto integer = readSignedInteger(text)) return storage::PropertyValue::ofInteger(*integer);
  if (auto real = readFloat(text)) return storage::PropertyValue::ofFloat(*real);
  return storage::PropertyValue::ofString(std::string(text));
}

storage::PropertyValue externalIdValue(std::uint64_t id) {
  if (id <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return storage::PropertyValue::ofInteger(static_cast<std::int64_t>(id));
  }
  return storage::PropertyValue::ofString(strCat(id));
}

}  // namespace korvane::import
