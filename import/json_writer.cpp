/*
 * Appends doubles and stored property values to the caller's string as GraphSON text.
 * writeGraphsonValue chooses the form by kind and hands reals to writeTypedDouble, which wraps
 * what writeGraphsonDouble appends in a type tag. Each function adds to the end of the string, so
 * a caller can build a larger document piece by piece.
 */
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

namespace {

// {"@type":"g:Int64","@value":...} of a signed or an unsigned 64-bit integer.
template <class Integer>
void writeTypedInt64(std::string& out, Integer value) {
  // Either 64-bit type needs at most 20 characters, as in -9223372036854775808, so the conversion
  // cannot run out of room and ec goes unread.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out += R"({"@type":"g:Int64","@value":)";
  out.append(buffer, end);
  out.push_back('}');
}

}  // namespace

void writeGraphsonValue(std::string& out, const storage::PropertyValue& value) {
  using storage::PropertyKind;
  switch (value.kind()) {
    case PropertyKind::kNull: out += "null"; return;
    case PropertyKind::kString:
    case PropertyKind::kSymbolic: appendJsonString(out, value.bytes()); return;
    case PropertyKind::kInteger:
    case PropertyKind::kLong: writeTypedInt64(out, value.asInt()); return;
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: writeTypedDouble(out, value.asDouble()); return;
    case PropertyKind::kBoolean: out += value.asBool() ? "true" : "false"; return;
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: writeTypedInt64(out, value.asId()); return;
  }
  // Reached only by a kind without a case above.
  out += "null";
}

}  // namespace korvane::import
