#pragma once
// The text form of a result value as the console shows it. The layout (numbers,
// quoting, brackets, line breaks, indentation) is part of the console's interface:
// scripts and people read it, so it changes only on purpose.

#include <cstddef>
#include <string>
#include <string_view>

#include "console/console_output.h"
#include "engine/values/gremlin_value.h"

namespace korvane::console {

// Writes `value` at `indent` (a count of blanks; 0 at top level). Lists, sets and
// paths put one element per line, indented two more than their opener's line; maps
// put one "key": value entry per line; scalars stay on one line. Texts that came
// from the server (strings, keys, labels) are escaped as ErrWriter::writeRemote says.
void formatGremlinValue(ErrWriter& out, const values::GremlinValue& value, std::size_t indent);

// The shortest decimal digits that read back as exactly `value`, in positional
// notation without an exponent ("1.5", "100", "0.0000001", "-0", "inf", "nan").
std::string formatDouble(double value);

}  // namespace korvane::console
