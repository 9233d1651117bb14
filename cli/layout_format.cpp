/*
 * Maps the spellings of a storage layout to its numeric id, sending warnings and errors through
 * the caller's writer so that the caller chooses where they go.
 */
#include "cli/layout_format.h"

#include "base/str_cat.h"

namespace korvane::cli {

Result<std::uint8_t> parseLayoutFormat(std::string_view text,
                                       const std::function<void(std::string_view)>& writeErr) {
  // An empty text matches none of the words and ends in the error below.
  if (text == "modern" || text == "b" || text == "layout_b" || text == "layout_b_v3") {
    return kLayoutFormatB;
  }
  if (text == "legacy" || text == "legacy_v2") {
    writeErr(
        "warning: --layout legacy is deprecated; legacy storage format will be removed in a "
        "future release\n");
    return kLayoutFormatA;
  }
  writeErr(strCat("unknown layout format: '", text, "'; valid: modern, legacy\n"));
  return fail(Error::UnknownLayoutFormat);
}

}  // namespace korvane::cli
