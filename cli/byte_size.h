#pragma once
// Sizes given as text: "--map-size", "--page-size", KORVANEDB_MAP_SIZE,
// KORVANEDB_PAGE_SIZE and the fleet file's map_size.

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace korvane::cli {

// Reads decimal digits followed directly by nothing (bytes) or by K, KB, M, MB, G or
// GB in any case, in powers of 1024. Blanks around the whole text are ignored; a
// blank between number and unit is not. Fails with EmptyInput (nothing but blanks),
// InvalidNumber (no leading digit), InvalidSuffix (any other unit) or Overflow (the
// number or the product does not fit in 64 bits).
Result<std::uint64_t> parseByteSize(std::string_view text);

}  // namespace korvane::cli
