#pragma once
// Database names become folder names inside the data folder, so a name must not be
// able to leave that folder or name it: empty, ".", "..", and any name holding '/',
// '\\' or NUL are refused with BadPathName. Every place that makes a folder from a
// name checks it here.

#include <string_view>

#include "base/error.h"

namespace korvane::storage {

Result<void> checkDatabaseName(std::string_view name);

}  // namespace korvane::storage
