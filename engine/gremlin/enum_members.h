#pragma once
// The enumerations a script names as Type.member (Order.desc, T.label, Direction.OUT)
// and their members, spelled exactly as Gremlin spells them. A member no enumeration
// has is refused wherever the parser meets it: read as the text it spells it would
// change an answer without a word (Order.foo sorting ascending, T.foo giving nothing).

#include <string_view>

#include "base/error.h"

namespace korvane::gremlin {

// Whether `type` names one of these enumerations.
bool isEnumType(std::string_view type);

// Whether `member` is a member of the enumeration `type`.
bool isEnumMember(std::string_view type, std::string_view member);

// UnsupportedGremlinArgument, its detail naming Type.member; for a member that
// `type`, an enumeration, does not have.
Error unknownEnumMember(std::string_view type, std::string_view member);

}  // namespace korvane::gremlin
