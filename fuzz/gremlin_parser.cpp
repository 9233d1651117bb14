// Any text as a Gremlin script, read the way a script request reads it before
// anything runs: lexed, parsed, normalised and compiled. A text the front end cannot
// read must end as a named error, never a crash, a hang or a leak.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/log.h"
#include "engine/query/script_execution.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  korvane::log::setLevel(korvane::log::Level::kError);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);
  auto prepared = korvane::query::prepareGremlinScript(script);
  (void)prepared;
  return 0;
}
