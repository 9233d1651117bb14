#pragma once
// The process environment, read once at start-up into a snapshot the settings are
// resolved from (tests give one of their own).

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::mcp {

class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string, std::less<>> variables)
      : variables_(std::move(variables)) {}

  // The process's variables. Errors: OutOfMemory.
  static Result<Environment> ofProcess();

  std::optional<std::string_view> get(std::string_view name) const;

 private:
  std::map<std::string, std::string, std::less<>> variables_;
};

}  // namespace korvane::mcp
