#pragma once
// The names Gremlin's own refusals give the kind of a value ("encountered class
// java.lang.Integer", "Can't parse type ArrayList as number."), so that a message
// that carries Gremlin's words reads as Gremlin's does.

#include <string_view>

#include "engine/values/gremlin_value.h"

namespace korvane::exec {

// The full class name of the value's kind as Gremlin reports it ("java.lang.String",
// "java.util.ArrayList"); "null" for a null.
std::string_view gremlinClassName(const values::GremlinValue& value);

// The class name without its package ("String", "ArrayList"); "null" for a null.
std::string_view gremlinSimpleClassName(const values::GremlinValue& value);

}  // namespace korvane::exec
