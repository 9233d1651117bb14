#pragma once
// Texts crossing the C interface: what the entries return is NUL-terminated, on the C
// heap, at least 16 bytes, released with korvanedb_free.

#include <string_view>

namespace korvane::library {

// A copy of `text` with a NUL; NULL when memory is short.
char* cHeapCopy(std::string_view text);

}  // namespace korvane::library
