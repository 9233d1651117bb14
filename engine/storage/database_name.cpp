#include "engine/storage/database_name.h"

#include "base/utf8.h"

namespace korvane::storage {

namespace {

// C0 controls and DEL as single bytes; C1 controls as their two-byte UTF-8 forms
// (C2 80 .. C2 9F), which terminals also act on.
bool holdsControlCharacter(std::string_view name) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < name.size()) {
      const auto next = static_cast<unsigned char>(name[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

}  // namespace

Result<void> checkDatabaseName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return fail(Error::BadPathName);
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(Error::BadPathName);
  }
  if (!isValidUtf8(name) || holdsControlCharacter(name)) return fail(Error::BadPathName);
  if (name == kExchangeFolderName || name == kMapSizeFileName) return fail(Error::ReservedName);
  return {};
}

}  // namespace korvane::storage
