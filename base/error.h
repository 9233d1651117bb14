#pragma once
// The error set and the Result type every fallible operation returns.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <utility>

namespace korvane {

enum class Error : std::uint16_t {
#define KORVANE_ERROR(name) name,
#include "base/errors.def"
#undef KORVANE_ERROR
};

// The exact name of an error as users and peers see it ("BadPathName").
std::string_view errorName(Error error);

// The error whose name is `name`, if there is one.
std::optional<Error> errorFromName(std::string_view name);

// A value or the named error that prevented it. Ignoring one is a warning: a failure
// must be handled or passed on, never dropped unseen.
template <class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result(std::expected<T, Error> other) : std::expected<T, Error>(std::move(other)) {}

  friend bool operator==(const Result& a, const Result& b) {
    return static_cast<const std::expected<T, Error>&>(a) ==
           static_cast<const std::expected<T, Error>&>(b);
  }
};

// `return fail(Error::X);` reads better than spelling std::unexpected each time.
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(error); }

}  // namespace korvane

// Propagates the error of a Result-returning expression; otherwise evaluates to nothing.
#define KORVANE_TRY_VOID(expr)                                                     \
  do {                                                                             \
    auto korvane_try_result_ = (expr);                                             \
    if (!korvane_try_result_) return ::korvane::fail(korvane_try_result_.error()); \
  } while (0)
