/*
 * Builds and recognises failure rows from one shared prefix, so writer and reader agree.
 */
#include "access/failure_row.h"

#include "base/json_text.h"

namespace korvane::access {

namespace {

constexpr std::string_view kPrefix = "[\"ERROR:";
constexpr std::size_t kRowLimit = 128;

}  // namespace

std::string failureRow(std::string_view errorName) {
  std::string row = "[";
  // substr(2) drops the bracket and the quote, as appendJsonString writes the quotes itself.
  appendJsonString(row, std::string(kPrefix.substr(2)) + std::string(errorName),
                   JsonEscapes::kAllShortForms);
  row += ']';
  if (row.size() > kRowLimit) return "[\"ERROR:unknown\"]";
  return row;
}

bool isFailureRow(std::string_view result) {
  return result.size() >= 8 && result.starts_with(kPrefix);
}

std::optional<std::string_view> failureRowName(std::string_view result) {
  if (!isFailureRow(result) || !result.ends_with("\"]")) return std::nullopt;
  // For ["ERROR:NoSuchStep"], 20 bytes less 8 and 2 leave the 10 of the name. The view points into
  // `result`.
  return result.substr(kPrefix.size(), result.size() - kPrefix.size() - 2);
}

}  // namespace korvane::access
