#pragma once
// The failure row: the result text that says a query failed, a JSON array of one
// string, "ERROR:" followed by the error's name, with no blanks: ["ERROR:NoSuchStep"].

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::access {

// ["ERROR:<name>"]. The name is written as JSON string content (error names are
// identifiers, so they come out as they are; any other text is escaped, so the row
// is always valid JSON). A row longer than 128 bytes names "unknown" instead.
std::string failureRow(std::string_view errorName);
inline std::string failureRow(Error error) { return failureRow(korvane::errorName(error)); }

// Whether a result text is a failure row: at least 8 bytes, beginning ["ERROR:.
bool isFailureRow(std::string_view result);

// The error name a failure row carries, as written; none for any other text.
std::optional<std::string_view> failureRowName(std::string_view result);

}  // namespace korvane::access
