#pragma once
// Integer arithmetic that reports Overflow instead of wrapping or invoking
// undefined behaviour, with the words Java's exact arithmetic uses for it (what a
// Gremlin user sees for the same overflow) as the error's detail.

#include <concepts>

#include "base/error.h"
#include "base/error_detail.h"

namespace korvane {

template <std::integral T>
Error overflowed() {
  setErrorDetail(sizeof(T) > 4 ? "long overflow" : "integer overflow");
  return Error::Overflow;
}

template <std::integral T>
Result<T> checkedAdd(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return fail(overflowed<T>());
  return out;
}

template <std::integral T>
Result<T> checkedSub(T a, T b) {
  T out;
  if (__builtin_sub_overflow(a, b, &out)) return fail(overflowed<T>());
  return out;
}

template <std::integral T>
Result<T> checkedMul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return fail(overflowed<T>());
  return out;
}

}  // namespace korvane
