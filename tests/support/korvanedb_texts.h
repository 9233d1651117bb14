#pragma once
// Texts the korvanedb program prints, as its in-process and end-to-end tests
// expect them word for word.

namespace korvane::testing {

inline constexpr const char* kServiceHelp =
    "Install or run a managed service\n"
    "\n"
    "Usage: korvanedb service [flags] [action]\n"
    "\n"
    "Arguments:\n"
    "  <action>  install\n"
    "\n"
    "Flags:\n"
    "  --config <file>    Fleet configuration file\n"
    "  --instance <name>  Fleet instance\n"
    "  -y, --yes          Confirm service installation\n"
    "  -h, --help         Show this help\n";

inline constexpr const char* kImportRefusal =
    "Confirm this import or export.\n"
    "Refusing to continue without a terminal; pass --yes to confirm.\n";

}  // namespace korvane::testing
