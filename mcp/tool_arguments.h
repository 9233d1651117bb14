#pragma once
// Reading a tool's arguments object as the dispatch checks it: a required argument
// is first looked for (each missing one has its own reply), and kinds are tested
// only once every required argument is present. An optional argument of the wrong
// kind counts as absent, except where a tool reads it through optionalString: there
// it is refused, because taking it as absent would widen what the tool does (a list
// of one type would become a list of everything).

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/json_value.h"
#include "mcp/tool_reply.h"

namespace korvane::mcp {

// {"error": "Missing '<key>' argument"} for the first of `keys` that `arguments`
// lacks; none when all are there.
std::optional<ToolReply> missingArgument(const JsonValue& arguments,
                                         std::initializer_list<std::string_view> keys);

// Whether every one of `keys` is a string member.
bool allStrings(const JsonValue& arguments, std::initializer_list<std::string_view> keys);

// A member's text, when it is a string.
std::optional<std::string_view> stringArgument(const JsonValue& arguments, std::string_view key);

// An optional string argument: none when it is absent, its text when it is a string,
// else (null included) the refusal {"error": "'<key>' must be a string"}.
std::expected<std::optional<std::string_view>, ToolReply> optionalString(const JsonValue& arguments,
                                                                         std::string_view key);

// An optional count (an offset, a number of bytes): none when it is absent, its
// value when it is an integer of 0 or more, else the refusal
// {"error": "'<key>' must be a non-negative integer"}.
std::expected<std::optional<std::uint64_t>, ToolReply> optionalCount(const JsonValue& arguments,
                                                                     std::string_view key);

// An optional count that must be 1 or more (a row limit, a number of bytes to show): as
// optionalCount, with 0 refused as {"error": "'<key>' must be a positive integer"}.
std::expected<std::optional<std::uint64_t>, ToolReply> optionalPositive(const JsonValue& arguments,
                                                                        std::string_view key);

// The checks of a tool whose arguments are all required strings: the first missing
// one, else, when one is not a string, {"error": "<notStrings>"}.
std::optional<ToolReply> requireStrings(const JsonValue& arguments,
                                        std::initializer_list<std::string_view> keys,
                                        std::string_view notStrings);

}  // namespace korvane::mcp
