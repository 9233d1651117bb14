#include "engine/storage/database_name.h"

#include "base/unicode_class.h"
#include "base/utf8.h"

namespace korvane::storage {

namespace {

// Whether `name` is well-formed UTF-8 that a person reads back as what it is: no
// control or format character (a right-to-left override would show "evil" as
// "live"; a zero-width space two names as one) and no white space at either end
// (" " and "local " look like nothing and like "local" in a listing).
bool readsAsWritten(std::string_view name) {
  bool first = true;
  char32_t last = 0;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t length = utf8SequenceLength(name, at);
    if (length == 0) return false;
    last = decodeUtf8Sequence(name, at, length);
    if (isControlOrFormat(last)) return false;
    if (first && isUnicodeWhiteSpace(last)) return false;
    first = false;
    at += length;
  }
  return !isUnicodeWhiteSpace(last);
}

}  // namespace

Result<void> checkDatabaseName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return fail(Error::BadPathName);
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    return fail(Error::BadPathName);
  }
  if (!readsAsWritten(name)) return fail(Error::BadPathName);
  if (name == kExchangeFolderName || name == kMapSizeFileName) return fail(Error::ReservedName);
  return {};
}

}  // namespace korvane::storage
