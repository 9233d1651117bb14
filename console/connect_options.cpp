#include "console/connect_options.h"

namespace korvane::console {

Result<MtlsMaterial> loadMtlsMaterial(std::string_view, std::string_view, std::string_view) {
  return fail(Error::TlsNotAvailable);
}

}  // namespace korvane::console
