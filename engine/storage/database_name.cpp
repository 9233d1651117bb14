#include "engine/storage/database_name.h"

namespace korvane::storage {

Result<void> checkDatabaseName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return fail(Error::BadPathName);
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(Error::BadPathName);
  }
  if (name == kExchangeFolderName) return fail(Error::ReservedName);
  return {};
}

}  // namespace korvane::storage
