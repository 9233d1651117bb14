#include "base/error.h"

#include <iterator>

namespace korvane {
namespace {

// A plain array: deducing a std::array of this many names is too deep for clang.
constexpr std::string_view kErrorNames[] = {
#define KORVANE_ERROR(name) std::string_view(#name),
#include "base/errors.def"
#undef KORVANE_ERROR
};

}  // namespace

std::string_view errorName(Error error) {
  auto index = static_cast<std::size_t>(error);
  return index < std::size(kErrorNames) ? kErrorNames[index] : std::string_view("Unexpected");
}

std::optional<Error> errorFromName(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kErrorNames); ++i) {
    if (kErrorNames[i] == name) return static_cast<Error>(i);
  }
  return std::nullopt;
}

}  // namespace korvane
