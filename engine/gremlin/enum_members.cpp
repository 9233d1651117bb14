/*
 * Answers from one constant table whether a name is an enumeration and whether a word is among its
 * members. Both questions look the type up by linear search, and the members are then matched word
 * by word inside one string. Ask isEnumType first: isEnumMember gives the same false for an
 * unknown type as for an unknown member.
 */
#include "engine/gremlin/enum_members.h"

#include <cstddef>

#include "base/error_detail.h"
#include "base/str_cat.h"

namespace korvane::gremlin {

namespace {

// Each enumeration with its members, separated by single spaces. Order keeps its
// older names incr and decr, which scripts still write; N its members with the
// trailing underscore some languages give them.
struct Enumeration {
  std::string_view type;
  std::string_view members;
};
constexpr Enumeration kEnumerations[] = {
    {"T", "id label key value"},
    {"Order", "asc desc shuffle incr decr"},
    {"Direction", "OUT IN BOTH from to"},
    {"Column", "keys values"},
    {"Pop", "first last all mixed"},
    {"Scope", "local global"},
    {"Cardinality", "single list set"},
    {"Merge", "onCreate onMatch outV inV"},
    {"Operator", "sum sumLong minus mult div min max assign and or addAll"},
    {"Pick", "any none unproductive"},
    {"Barrier", "normSack"},
    {"DT", "second minute hour day"},
    {"GType",
     "BIGDECIMAL BIGINT BINARY BOOLEAN BYTE CHAR DATETIME DOUBLE DURATION EDGE FLOAT GRAPH INT "
     "LIST LONG MAP NULL NUMBER PATH PROPERTY SET SHORT STRING TREE UUID VERTEX VPROPERTY"},
    {"N",
     "byte short int long float double bigInt bigDecimal byte_ short_ int_ long_ float_ double_"},
    {"WithOptions", "tokens none ids labels keys values all indexer list map"},
};

const Enumeration* enumerationOf(std::string_view type) {
  for (const Enumeration& e : kEnumerations) {
    // Points into the constant table, so the pointer stays valid.
    if (e.type == type) return &e;
  }
  return nullptr;
}

}  // namespace

bool isEnumType(std::string_view type) { return enumerationOf(type) != nullptr; }

bool isEnumMember(std::string_view type, std::string_view member) {
  const Enumeration* e = enumerationOf(type);
  if (e == nullptr || member.empty()) return false;
  std::string_view rest = e->members;
  while (!rest.empty()) {
    const std::size_t space = rest.find(' ');
    // Whole words are compared, case included: neither as nor ASC is a member of Order. At the
    // last word space is npos, and substr then takes all that is left.
    if (rest.substr(0, space) == member) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

Error unknownEnumMember(std::string_view type, std::string_view member) {
  // Order.foo gives the detail "No enum constant Order.foo".
  setErrorDetail(strCat("No enum constant ", type, ".", member));
  return Error::UnsupportedGremlinArgument;
}

}  // namespace korvane::gremlin
