#pragma once
// Integer arithmetic that reports Overflow instead of wrapping or invoking
// undefined behaviour.

#include <concepts>

#include "base/error.h"

namespace korvane {

template <std::integral T>
Result<T> checkedAdd(T a, T b) {
  T out;
  if (__builtin_add_overflow(a, b, &out)) return fail(Error::Overflow);
  return out;
}

template <std::integral T>
Result<T> checkedSub(T a, T b) {
  T out;
  if (__builtin_sub_overflow(a, b, &out)) return fail(Error::Overflow);
  return out;
}

template <std::integral T>
Result<T> checkedMul(T a, T b) {
  T out;
  if (__builtin_mul_overflow(a, b, &out)) return fail(Error::Overflow);
  return out;
}

}  // namespace korvane
