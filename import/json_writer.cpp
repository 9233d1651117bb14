#include "import/json_writer.h"

#include <charconv>
#include <cmath>

namespace korvane::import {

void writeJsonString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
    out.append(text.substr(plain, i - plain));
    plain = i + 1;
    switch (byte) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
    }
  }
  out.append(text.substr(plain));
  out.push_back('"');
}

void writeGraphsonDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out.append(text);
  // A bare integer literal would read back as an integer (and lose the sign of zero).
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void writeTypedDouble(std::string& out, double value) {
  out += R"({"@type":"g:Double","@value":)";
  writeGraphsonDouble(out, value);
  out.push_back('}');
}

void writeGraphsonValue(std::string& out, const storage::PropertyValue& value) {
  using storage::PropertyKind;
  char buffer[24];
  switch (value.kind()) {
    case PropertyKind::kNull: out += "null"; return;
    case PropertyKind::kString:
    case PropertyKind::kSymbolic: writeJsonString(out, value.bytes()); return;
    case PropertyKind::kInteger:
    case PropertyKind::kLong: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asInt());
      out += R"({"@type":"g:Int64","@value":)";
      out.append(buffer, end);
      out.push_back('}');
      return;
    }
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: writeTypedDouble(out, value.asDouble()); return;
    case PropertyKind::kBoolean: out += value.asBool() ? "true" : "false"; return;
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: {
      auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value.asId());
      out += R"({"@type":"g:Int64","@value":)";
      out.append(buffer, end);
      out.push_back('}');
      return;
    }
  }
  out += "null";
}

}  // namespace korvane::import
