#pragma once
// Database names become folder names inside the data folder, so a name must not be
// able to leave that folder or name it, and must read back as the same text in logs
// and listings: empty, ".", "..", any name holding '/', '\\' or NUL, any name with a
// control or format character or a line or paragraph separator (Unicode categories
// Cc, Cf, Zl, Zp: U+0000..U+001F, U+007F..U+009F, bidirectional overrides, zero-width
// characters, ...), any name that starts or ends with white space (Unicode's
// White_Space) and any name that is not valid UTF-8 are refused with BadPathName.
// The data folder's exchange folder (where server-side import and export files live)
// and the server's map size file are not databases: their names are refused with
// ReservedName. Every place that makes a folder from a name checks it here.

#include <string_view>

#include "base/error.h"

namespace korvane::storage {

// The folder inside the data folder that holds the files of server-side imports and
// exports.
inline constexpr std::string_view kExchangeFolderName = "exchange";
// The file in which the server keeps the map size it runs with.
inline constexpr std::string_view kMapSizeFileName = "map_size.lock";

Result<void> checkDatabaseName(std::string_view name);

}  // namespace korvane::storage
