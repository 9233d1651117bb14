/*
 * Turns a result value into console text by recursing on its kind. formatGremlinValue writes
 * scalars in place and hands lists, sets, paths and maps to helpers, which call back into it for
 * their members with the indent raised by two. The indent is that of the line the value starts on,
 * and the caller has already written that line's blanks, so a helper indents just its inner lines
 * and its closing bracket. Texts from the server go through writeRemote, while punctuation and
 * numbers use the plain write and put.
 */
#include "console/result_format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/civil_date.h"

namespace korvane::console {
namespace {

using values::GremlinValue;
using values::ValueKind;

template <class Int>
void writeInteger(ErrWriter& out, Int value) {
  // The longest 64-bit integer text is 20 characters, sign included, so to_chars always has room
  // and its error code needs no check. It adds no terminating zero, hence the length taken from
  // result.ptr.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.write(std::string_view(digits, static_cast<std::size_t>(result.ptr - digits)));
}

void writeQuotedRemote(ErrWriter& out, std::string_view text) {
  out.put('"');
  out.writeRemote(text);
  out.put('"');
}

// The opener carries its own bracket, so one loop serves "[", "set[" and "path[", and all three
// close with "]". An empty list gives the opener, a newline and the indented bracket.
void formatElements(ErrWriter& out, std::string_view opener,
                    const std::vector<GremlinValue>& elements, std::size_t indent) {
  out.write(opener);
  out.put('\n');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    out.spaces(indent + 2);
    formatGremlinValue(out, elements[i], indent + 2);
    // The comma follows an element directly, before the line break, and the last element gets
    // none.
    if (i + 1 < elements.size()) out.put(',');
    out.put('\n');
  }
  out.spaces(indent);
  out.put(']');
}

void formatMap(ErrWriter& out, const values::ValueMap& map, std::size_t indent) {
  out.write("{\n");
  bool first = true;
  for (const auto& [key, value] : map) {
    // The separator is written ahead of each entry but the first, since a range loop cannot tell
    // which entry is the last. The newline after the final entry comes from below the loop.
    if (!first) out.write(",\n");
    first = false;
    out.spaces(indent + 2);
    writeQuotedRemote(out, key);
    out.write(": ");
    formatGremlinValue(out, value, indent + 2);
  }
  out.put('\n');
  out.spaces(indent);
  out.put('}');
}

void formatUuid(ErrWriter& out, const values::Uuid& uuid) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    // Hyphens go in before bytes 4, 6, 8 and 10, which groups the digits of a 16-byte id as
    // 8-4-4-4-12. Each byte gives its high half first, so 0x3f becomes "3f".
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kHex[uuid[i] >> 4];
    text += kHex[uuid[i] & 0x0F];
  }
  out.write(text);
}

}  // namespace

std::string formatDouble(double value) {
  std::string out;
  // signbit also catches negative zero, which a comparison with 0 would miss. With the sign
  // already written, the digits below can come from the absolute value.
  if (std::signbit(value)) out += '-';
  if (std::isnan(value)) return out + "nan";
  if (std::isinf(value)) return out + "inf";
  if (value == 0) return out + "0";

  // The shortest round-trip digits, read off the scientific form "d.ddde+XX".
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                              std::chars_format::scientific);
  std::string_view text(buffer, static_cast<std::size_t>(result.ptr - buffer));
  std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // The exponent text carries a sign, as in "+02", which atoi accepts. For 100 the form is
  // "1e+02", so the digits are "1", the exponent is 2 and the point falls after 3 digits.
  int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
  // The decimal point goes after this many digits (may be outside the digits).
  long point = static_cast<long>(exponent) + 1;
  long count = static_cast<long>(digits.size());
  if (point <= 0) {
    // All digits lie behind the point: 0.0000001 has the digit "1" and point -6, so six zeros come
    // between "0." and the 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= count) {
    // A whole number: 100 has one digit and point 3, so two zeros are appended and no decimal
    // point is written.
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  } else {
    // The point falls inside the digits: 1.5 has digits "15" and point 1, giving "1", the point
    // and "5".
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

void formatGremlinValue(ErrWriter& out, const GremlinValue& value, std::size_t indent) {
  switch (value.kind()) {
    case ValueKind::kInt: writeInteger(out, static_cast<std::int64_t>(value.asInt())); return;
    case ValueKind::kLong: writeInteger(out, value.asLong()); return;
    case ValueKind::kString: writeQuotedRemote(out, value.asString()); return;
    case ValueKind::kBoolean: out.write(value.asBool() ? "true" : "false"); return;
    case ValueKind::kDouble: out.write(formatDouble(value.asDouble())); return;
    case ValueKind::kNullVal: out.write("null"); return;
    case ValueKind::kList:
      formatElements(out, "[", value.get<ValueKind::kList>().items, indent);
      return;
    case ValueKind::kSet:
      formatElements(out, "set[", value.get<ValueKind::kSet>().items, indent);
      return;
    case ValueKind::kPath:
      formatElements(out, "path[", value.get<ValueKind::kPath>().objects, indent);
      return;
    case ValueKind::kMap: formatMap(out, value.get<ValueKind::kMap>(), indent); return;
    case ValueKind::kVertex: {
      const auto& vertex = value.get<ValueKind::kVertex>();
      out.write("vertex(");
      writeInteger(out, vertex.id);
      out.write(", label=");
      writeQuotedRemote(out, vertex.label);
      out.put(')');
      return;
    }
    case ValueKind::kEdge: {
      const auto& edge = value.get<ValueKind::kEdge>();
      out.write("edge(");
      writeInteger(out, edge.id);
      out.write(", label=");
      writeQuotedRemote(out, edge.label);
      out.write(", out=");
      writeInteger(out, edge.outVId);
      out.write(", in=");
      writeInteger(out, edge.inVId);
      out.put(')');
      return;
    }
    case ValueKind::kVertexProperty: {
      // Gremlin's console shows a vertex's property as vp[...] and an edge's, which
      // is a plain Property, as p[...].
      const auto& property = value.get<ValueKind::kVertexProperty>();
      out.write(property.ownerEdge ? "p[" : "vp[");
      out.writeRemote(property.key);
      out.write("->");
      // The indent is passed on unchanged because the value begins on the current line; a list
      // inside the property then closes in line with it.
      formatGremlinValue(out, *property.value, indent);
      out.put(']');
      return;
    }
    case ValueKind::kTraverser:
      formatGremlinValue(out, *value.get<ValueKind::kTraverser>().value, indent);
      return;
    case ValueKind::kUuid: formatUuid(out, value.get<ValueKind::kUuid>()); return;
    // Unquoted, so a date never reads as the text of one.
    case ValueKind::kDate: out.write(formatDateText(value.dateMillis())); return;
    case ValueKind::kBytecode:
    case ValueKind::kSymbolic:
    case ValueKind::kPredicate:
    case ValueKind::kBulkSet: out.write("<opaque>"); return;
  }
  // Reached by a kind that has no case above. Leaving out a default lets compilers that check enum
  // switches report a newly added kind.
  out.write("<opaque>");
}

}  // namespace korvane::console
