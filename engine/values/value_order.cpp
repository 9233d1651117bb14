#include "engine/values/value_order.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <vector>

#include "base/civil_date.h"
#include "base/dassert.h"
#include "base/exact_order.h"
#include "base/str_cat.h"

namespace korvane::values {

namespace {

template <class T>
int threeWay(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

bool isNumber(ValueKind kind) {
  return kind == ValueKind::kInt || kind == ValueKind::kLong || kind == ValueKind::kDouble;
}

// Gremlin's orderability: the kinds it orders in its order, then the ones it has no
// order for, each a rank of its own so the order stays strict weak.
int rankOf(ValueKind kind) {
  switch (kind) {
    case ValueKind::kNullVal: return 0;
    case ValueKind::kBoolean: return 1;
    case ValueKind::kInt:
    case ValueKind::kLong:
    case ValueKind::kDouble: return 2;
    case ValueKind::kDate: return 3;
    case ValueKind::kString: return 4;
    case ValueKind::kUuid: return 5;
    case ValueKind::kVertex: return 6;
    case ValueKind::kEdge: return 7;
    case ValueKind::kVertexProperty: return 8;
    case ValueKind::kPath: return 9;
    case ValueKind::kSet: return 10;
    case ValueKind::kList: return 11;
    case ValueKind::kMap: return 12;
    default: return 13 + static_cast<int>(kind);
  }
}

// An integer against a double that is no NaN, exactly.
int compareIntegerDouble(std::int64_t i, double d) {
  const std::partial_ordering order = compareIntegerToDouble(i, d);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

std::int64_t integerOf(const GremlinValue& value) {
  return value.is(ValueKind::kInt) ? value.asInt() : value.asLong();
}

int compareNumbers(const GremlinValue& a, const GremlinValue& b) {
  const bool aDouble = a.is(ValueKind::kDouble);
  const bool bDouble = b.is(ValueKind::kDouble);
  if (!aDouble && !bDouble) return threeWay(integerOf(a), integerOf(b));
  const bool aNan = aDouble && std::isnan(a.asDouble());
  const bool bNan = bDouble && std::isnan(b.asDouble());
  if (aNan || bNan) return threeWay(aNan, bNan);
  if (aDouble && bDouble) return threeWay(a.asDouble(), b.asDouble());
  if (bDouble) return compareIntegerDouble(integerOf(a), b.asDouble());
  return -compareIntegerDouble(integerOf(b), a.asDouble());
}

int compareTexts(std::string_view a, std::string_view b) {
  const std::strong_ordering order = compareBytes(a, b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

int compareUnchecked(const GremlinValue& a, const GremlinValue& b);

int compareSequences(std::span<const GremlinValue> a, std::span<const GremlinValue> b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int order = compareUnchecked(a[i], b[i]); order != 0) return order;
  }
  return threeWay(a.size(), b.size());
}

// A set has no order of its own: two sets are compared by their members sorted, so
// {1, 2} and {2, 1} are one value.
int compareSets(const std::vector<GremlinValue>& a, const std::vector<GremlinValue>& b) {
  auto sortedMembers = [](const std::vector<GremlinValue>& items) {
    std::vector<const GremlinValue*> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(&item);
    std::sort(out.begin(), out.end(), [](const GremlinValue* x, const GremlinValue* y) {
      return compareUnchecked(*x, *y) < 0;
    });
    return out;
  };
  const auto x = sortedMembers(a);
  const auto y = sortedMembers(b);
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    if (const int order = compareUnchecked(*x[i], *y[i]); order != 0) return order;
  }
  return threeWay(x.size(), y.size());
}

int compareMaps(const ValueMap& a, const ValueMap& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (const int order = compareUnchecked(a.keyAt(i), b.keyAt(i)); order != 0) return order;
    const int order = compareUnchecked(a.entries()[i].second, b.entries()[i].second);
    if (order != 0) return order;
  }
  return threeWay(a.size(), b.size());
}

int compareProperties(const VertexProperty& a, const VertexProperty& b) {
  if (const int order = compareTexts(a.key, b.key); order != 0) return order;
  return compareUnchecked(*a.value, *b.value);
}

int compareUnchecked(const GremlinValue& a, const GremlinValue& b) {
  const ValueKind ka = a.kind();
  const ValueKind kb = b.kind();
  if (isNumber(ka) && isNumber(kb)) return compareNumbers(a, b);
  if (ka != kb) return threeWay(rankOf(ka), rankOf(kb));
  switch (ka) {
    case ValueKind::kBoolean: return threeWay(a.asBool(), b.asBool());
    case ValueKind::kString: return compareTexts(a.asString(), b.asString());
    case ValueKind::kDate: return threeWay(a.dateMillis(), b.dateMillis());
    case ValueKind::kUuid: {
      const Uuid& x = a.get<ValueKind::kUuid>();
      const Uuid& y = b.get<ValueKind::kUuid>();
      return compareTexts(std::string_view(reinterpret_cast<const char*>(x.data()), x.size()),
                          std::string_view(reinterpret_cast<const char*>(y.data()), y.size()));
    }
    case ValueKind::kVertex:
      return threeWay(static_cast<std::int64_t>(a.get<ValueKind::kVertex>().id),
                      static_cast<std::int64_t>(b.get<ValueKind::kVertex>().id));
    case ValueKind::kEdge:
      return threeWay(static_cast<std::int64_t>(a.get<ValueKind::kEdge>().id),
                      static_cast<std::int64_t>(b.get<ValueKind::kEdge>().id));
    case ValueKind::kVertexProperty:
      return compareProperties(a.get<ValueKind::kVertexProperty>(),
                               b.get<ValueKind::kVertexProperty>());
    case ValueKind::kPath:
      return compareSequences(a.get<ValueKind::kPath>().objects, b.get<ValueKind::kPath>().objects);
    case ValueKind::kSet:
      return compareSets(a.get<ValueKind::kSet>().items, b.get<ValueKind::kSet>().items);
    case ValueKind::kList:
      return compareSequences(a.get<ValueKind::kList>().items, b.get<ValueKind::kList>().items);
    case ValueKind::kMap: return compareMaps(a.get<ValueKind::kMap>(), b.get<ValueKind::kMap>());
    default: return 0;
  }
}

int sign(int order) { return (order > 0) - (order < 0); }

void appendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
}

// The identity of a double: every NaN one value, and -0.0 the same value as 0.0, as
// compareValues has them.
std::string doubleKeyText(double value) {
  if (std::isnan(value)) return "nan";
  if (value == 0) return "0";
  return doubleText(value);
}

// A UUID as Gremlin writes it: 8-4-4-4-12 lowercase hexadecimal digits.
void appendUuid(std::string& out, const Uuid& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
  }
}

// `identity`: the key that tells values apart, with every NaN one value and -0.0 the
// value 0.0; otherwise the text as values read.
void appendKey(std::string& out, const GremlinValue& value, bool nested, bool identity);

void appendMembers(std::string& out, const std::vector<GremlinValue>& items, bool identity) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    appendKey(out, items[i], true, identity);
  }
}

// The members' identities in sorted order, so that a set's identity does not depend
// on the order its members came in.
void appendSetIdentity(std::string& out, const std::vector<GremlinValue>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const auto& item : items) {
    std::string key;
    appendKey(key, item, true, true);
    keys.push_back(std::move(key));
  }
  std::sort(keys.begin(), keys.end());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += keys[i];
  }
}

void appendKey(std::string& out, const GremlinValue& value, bool nested, bool identity) {
  switch (value.kind()) {
    case ValueKind::kInt: out += strCat(value.asInt()); return;
    case ValueKind::kLong: out += strCat(value.asLong()); return;
    case ValueKind::kDouble:
      out += identity ? doubleKeyText(value.asDouble()) : doubleText(value.asDouble());
      return;
    case ValueKind::kString:
      if (nested) {
        appendQuoted(out, value.asString());
      } else {
        out += value.asString();
      }
      return;
    case ValueKind::kBoolean: out += value.asBool() ? "true" : "false"; return;
    case ValueKind::kDate: out += formatDateText(value.dateMillis()); return;
    case ValueKind::kUuid: appendUuid(out, value.get<ValueKind::kUuid>()); return;
    case ValueKind::kVertex: out += strCat("v", value.get<ValueKind::kVertex>().id); return;
    case ValueKind::kEdge: out += strCat("e", value.get<ValueKind::kEdge>().id); return;
    case ValueKind::kVertexProperty: {
      // A vertex property is one of its vertex's (its identity); an edge property
      // has no identity of its own and is its key and value, as Gremlin compares
      // properties (two edges of the same weight give one weight property).
      const auto& property = value.get<ValueKind::kVertexProperty>();
      if (property.ownerEdge) {
        out += strCat("ep[", property.key, "->");
        appendKey(out, *property.value, true, identity);
        out += ']';
      } else {
        out += strCat("vp", property.number, "[", property.key, "]");
      }
      return;
    }
    case ValueKind::kList:
      out += '[';
      appendMembers(out, value.get<ValueKind::kList>().items, identity);
      out += ']';
      return;
    case ValueKind::kSet:
      out += '{';
      if (identity) {
        appendSetIdentity(out, value.get<ValueKind::kSet>().items);
      } else {
        appendMembers(out, value.get<ValueKind::kSet>().items, identity);
      }
      out += '}';
      return;
    case ValueKind::kPath:
      out += "path[";
      appendMembers(out, value.get<ValueKind::kPath>().objects, identity);
      out += ']';
      return;
    case ValueKind::kMap: {
      const auto& map = value.get<ValueKind::kMap>();
      if (map.empty()) {
        out += "{:}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : map) {
        if (!first) out += ", ";
        first = false;
        appendQuoted(out, key);
        out += ": ";
        appendKey(out, member, true, identity);
      }
      out += '}';
      return;
    }
    default: out += "null"; return;
  }
}

}  // namespace

// A sort handed an inconsistent comparison may run off its range, so the checking
// builds compare both ways and insist that the answers mirror each other.
int compareValues(const GremlinValue& a, const GremlinValue& b) {
  const int order = compareUnchecked(a, b);
  KORVANE_DASSERT(sign(order) == -sign(compareUnchecked(b, a)));
  return order;
}

std::string doubleText(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return std::signbit(value) ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest text that reads back to the
  // same double; the longest (the smallest subnormal) is 326 characters.
  char buffer[400];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}

std::string valueToKeyText(const GremlinValue& value) {
  std::string out;
  appendKey(out, value, false, false);
  return out;
}

std::string distinctKeyText(const GremlinValue& value) {
  if (const auto* text = value.getIf<ValueKind::kString>()) return "\"" + *text;
  std::string out;
  appendKey(out, value, false, true);
  return out;
}

bool sameValue(const GremlinValue& a, const GremlinValue& b) {
  return distinctKeyText(a) == distinctKeyText(b);
}

std::size_t valueHash(const GremlinValue& value) {
  return std::hash<std::string>{}(distinctKeyText(value));
}

}  // namespace korvane::values
