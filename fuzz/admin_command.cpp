// Any text as the command of an administration frame. A text that is not a command
// ends as a named error; nothing may crash or leak (a parsed password is wiped when
// the command goes).

#include "server/admin/admin_command.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto command = korvane::server::admin::parseAdminCommand(text);
  (void)command;
  auto number = korvane::server::admin::parseUnsignedArgument(
      text, std::numeric_limits<std::uint64_t>::max());
  (void)number;
  return 0;
}
