#pragma once
// A stored property value: one of ten kinds. Only `string` and `symbolic` carry
// bytes; the value owns them. The kind numbers are part of the storage contract
// (they travel in log lines and in the value forms of both layouts).

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::storage {

enum class PropertyKind : std::uint8_t {
  kNull = 0,
  kString = 1,
  kInteger = 2,
  kLong = 3,
  kFloat = 4,
  kDouble = 5,
  kBoolean = 6,
  kVertexId = 7,
  kEdgeId = 8,
  // The serialized bytes of a symbolic expression; storage never looks inside.
  kSymbolic = 9,
};

// The word storage log lines print for a kind ("null_val", "string", ...).
std::string_view propertyKindName(PropertyKind kind);

class PropertyValue {
 public:
  PropertyValue() = default;

  static PropertyValue ofNull() { return PropertyValue(); }
  static PropertyValue ofString(std::string bytes) {
    return PropertyValue(PropertyKind::kString, std::move(bytes));
  }
  static PropertyValue ofSymbolic(std::string bytes) {
    return PropertyValue(PropertyKind::kSymbolic, std::move(bytes));
  }
  static PropertyValue ofInteger(std::int64_t v) { return ofSigned(PropertyKind::kInteger, v); }
  static PropertyValue ofLong(std::int64_t v) { return ofSigned(PropertyKind::kLong, v); }
  static PropertyValue ofFloat(double v) { return ofReal(PropertyKind::kFloat, v); }
  static PropertyValue ofDouble(double v) { return ofReal(PropertyKind::kDouble, v); }
  static PropertyValue ofBoolean(bool v) {
    PropertyValue p;
    p.kind_ = PropertyKind::kBoolean;
    p.scalar_.boolean = v;
    return p;
  }
  static PropertyValue ofVertexId(std::uint64_t id) { return ofId(PropertyKind::kVertexId, id); }
  static PropertyValue ofEdgeId(std::uint64_t id) { return ofId(PropertyKind::kEdgeId, id); }

  PropertyKind kind() const { return kind_; }
  std::uint8_t tag() const { return static_cast<std::uint8_t>(kind_); }

  bool isNull() const { return kind_ == PropertyKind::kNull; }
  bool isText() const { return kind_ == PropertyKind::kString; }
  bool isBytes() const {
    return kind_ == PropertyKind::kString || kind_ == PropertyKind::kSymbolic;
  }
  bool isIntegral() const {
    return kind_ == PropertyKind::kInteger || kind_ == PropertyKind::kLong;
  }
  bool isReal() const { return kind_ == PropertyKind::kFloat || kind_ == PropertyKind::kDouble; }
  bool isNumber() const { return isIntegral() || isReal(); }
  bool isId() const { return kind_ == PropertyKind::kVertexId || kind_ == PropertyKind::kEdgeId; }

  // Each accessor is meaningful only for the kinds its name says.
  std::int64_t asInt() const { return scalar_.integer; }
  double asDouble() const { return scalar_.real; }
  bool asBool() const { return scalar_.boolean; }
  std::uint64_t asId() const { return scalar_.id; }
  const std::string& bytes() const { return bytes_; }

  // Same kind and same payload (doubles compare by value, so NaN != NaN).
  friend bool operator==(const PropertyValue& a, const PropertyValue& b);

 private:
  PropertyValue(PropertyKind kind, std::string bytes) : kind_(kind), bytes_(std::move(bytes)) {}
  static PropertyValue ofSigned(PropertyKind kind, std::int64_t v) {
    PropertyValue p;
    p.kind_ = kind;
    p.scalar_.integer = v;
    return p;
  }
  static PropertyValue ofReal(PropertyKind kind, double v) {
    PropertyValue p;
    p.kind_ = kind;
    p.scalar_.real = v;
    return p;
  }
  static PropertyValue ofId(PropertyKind kind, std::uint64_t id) {
    PropertyValue p;
    p.kind_ = kind;
    p.scalar_.id = id;
    return p;
  }

  PropertyKind kind_ = PropertyKind::kNull;
  union Scalar {
    std::int64_t integer;
    double real;
    bool boolean;
    std::uint64_t id;
  } scalar_{.id = 0};
  std::string bytes_;
};

// A key with its value, as edge property lists and `addEdge` carry them.
struct PropertyEntry {
  std::string key;
  PropertyValue value;
};

}  // namespace korvane::storage
