#pragma once
// An integer in plain decimal ("-12"), as statements, keys and messages write ids,
// counts and times: one formatter, strCat's.

#include <cstdint>
#include <string>

#include "base/str_cat.h"

namespace korvane {

inline std::string decimal(std::int64_t value) { return strCat(value); }

}  // namespace korvane
