/*
 * Checks the arguments of a tool call and builds the error reply for those that do not fit.
 * Required strings are checked together by requireStrings, after which stringArgument can fetch
 * each one; optional values are checked and fetched in one step. Returned views point into the
 * arguments, which must outlive them.
 */
#include "mcp/tool_arguments.h"

#include "base/str_cat.h"
#include "mcp/memory/replies.h"

namespace korvane::mcp {

// Looks only at presence and names the first absent key in the order of the list; types are left
// to allStrings.
std::optional<ToolReply> missingArgument(const JsonValue& arguments,
                                         std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    if (arguments.find(key) == nullptr) {
      return memory::errorReply(strCat("Missing '", key, "' argument"));
    }
  }
  return std::nullopt;
}

bool allStrings(const JsonValue& arguments, std::initializer_list<std::string_view> keys) {
  for (const std::string_view key : keys) {
    const JsonValue* value = arguments.find(key);
    if (value == nullptr || !value->isString()) return false;
  }
  return true;
}

// An absent key and a value of another type look the same here; optionalString tells them apart.
std::optional<std::string_view> stringArgument(const JsonValue& arguments, std::string_view key) {
  const JsonValue* value = arguments.find(key);
  if (value == nullptr || !value->isString()) return std::nullopt;
  return std::string_view(value->asString());
}

// Callers test two layers: an error is a reply to send, while success may still hold no value
// because the key was absent.
std::expected<std::optional<std::string_view>, ToolReply> optionalString(const JsonValue& arguments,
                                                                         std::string_view key) {
  const JsonValue* value = arguments.find(key);
  if (value == nullptr) return std::optional<std::string_view>();
  if (!value->isString())
    return std::unexpected(memory::errorReply(strCat("'", key, "' must be a string")));
  return std::optional<std::string_view>(value->asString());
}

std::expected<std::optional<std::uint64_t>, ToolReply> optionalCount(const JsonValue& arguments,
                                                                     std::string_view key) {
  const JsonValue* value = arguments.find(key);
  if (value == nullptr) return std::optional<std::uint64_t>();
  // Zero passes. Negatives are refused before the cast to unsigned, which would make them huge
  // counts.
  if (!value->isInteger() || value->asInteger() < 0) {
    return std::unexpected(
        memory::errorReply(strCat("'", key, "' must be a non-negative integer")));
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->asInteger()));
}

std::expected<std::optional<std::uint64_t>, ToolReply> optionalPositive(const JsonValue& arguments,
                                                                        std::string_view key) {
  const JsonValue* value = arguments.find(key);
  if (value == nullptr) return std::optional<std::uint64_t>();
  // Unlike optionalCount, this refuses zero as well.
  if (!value->isInteger() || value->asInteger() < 1) {
    return std::unexpected(memory::errorReply(strCat("'", key, "' must be a positive integer")));
  }
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(value->asInteger()));
}

std::optional<ToolReply> requireStrings(const JsonValue& arguments,
                                        std::initializer_list<std::string_view> keys,
                                        std::string_view notStrings) {
  // Absence is tested first because allStrings also fails on an absent key and would hide its name
  // behind the general text.
  if (auto missing = missingArgument(arguments, keys)) return missing;
  if (!allStrings(arguments, keys)) return memory::errorReply(notStrings);
  return std::nullopt;
}

}  // namespace korvane::mcp
