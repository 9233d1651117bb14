#include "import/json_writer.h"

#include <charconv>
#include <cmath>

#include "base/json_text.h"

namespace korvane::import {

void writeGraphsonDouble(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "\"Infinity\"" : "\"-Infinity\"";
    return;
  }
  appendShortestDouble(out, value);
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
    case PropertyKind::kSymbolic: appendJsonString(out, value.bytes()); return;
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
