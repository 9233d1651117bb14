#include "base/json_text.h"

#include <charconv>
#include <cmath>

#include "base/utf8.h"

namespace korvane {

void appendJsonString(std::string& out, std::string_view bytes, JsonEscapes escapes) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool allShortForms = escapes == JsonEscapes::kAllShortForms;
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    // The run of plain bytes before this one goes out at once.
    out.append(bytes.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\b':
        if (allShortForms) {
          out += "\\b";
          continue;
        }
        break;
      case '\f':
        if (allShortForms) {
          out += "\\f";
          continue;
        }
        break;
      default: break;
    }
    out += "\\u00";
    out.push_back(kHex[byte >> 4]);
    out.push_back(kHex[byte & 0xF]);
  }
  out.append(bytes.substr(plain));
  out.push_back('"');
}

void appendShortestDouble(std::string& out, double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  // A bare integer literal would read back as an integer (and lose the sign of zero).
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendPlainDouble(std::string& out, double value) {
  // The longest fixed form is the smallest subnormal: "-0." and 324 more digits.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    out += "0.0";  // not reached for finite values: the buffer holds every fixed form
    return;
  }
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find('.') == std::string_view::npos) out += ".0";
}

void appendJsonDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"nan\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"inf\"" : "\"-inf\"";
    return;
  }
  char buffer[400];  // the longest fixed form: "-0." and 324 more digits
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    out += '0';  // not reached for finite values: the buffer holds every fixed form
    return;
  }
  out.append(buffer, end);
}

void appendJsonText(std::string& out, std::string_view bytes) {
  if (isValidUtf8(bytes)) {
    appendJsonString(out, bytes, JsonEscapes::kAllShortForms);
    return;
  }
  out += '[';
  char buffer[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out += ',';
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer,
                                   static_cast<unsigned>(static_cast<unsigned char>(bytes[i])));
    out.append(buffer, end);
  }
  out += ']';
}

void JsonWriter::separate() {
  if (needComma_) out_ += ',';
  needComma_ = true;
}

void JsonWriter::beginObject() {
  separate();
  out_ += '{';
  needComma_ = false;
}

void JsonWriter::endObject() {
  out_ += '}';
  needComma_ = true;
}

void JsonWriter::beginArray() {
  separate();
  out_ += '[';
  needComma_ = false;
}

void JsonWriter::endArray() {
  out_ += ']';
  needComma_ = true;
}

void JsonWriter::key(std::string_view name) {
  separate();
  appendJsonString(out_, name, JsonEscapes::kAllShortForms);
  out_ += ':';
  needComma_ = false;
}

void JsonWriter::string(std::string_view text) {
  separate();
  appendJsonText(out_, text);
}

void JsonWriter::integer(std::int64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void JsonWriter::unsignedInteger(std::uint64_t value) {
  separate();
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, end);
}

void JsonWriter::number(double value) {
  separate();
  appendJsonDouble(out_, value);
}

void JsonWriter::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void JsonWriter::null() {
  separate();
  out_ += "null";
}

void JsonWriter::raw(std::string_view json) {
  separate();
  out_ += json;
}

std::optional<char> jsonShortEscape(char letter) {
  switch (letter) {
    case '"': return '"';
    case '\\': return '\\';
    case '/': return '/';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    default: return std::nullopt;
  }
}

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace korvane
