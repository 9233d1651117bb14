/*
 * Turns argument words into flag values and positionals, guided by the command's table. A first
 * pass looks for a help request, a second consumes the words in order, and then required flags and
 * the positional count are checked. The first problem found ends the parse: its message is written
 * at once and the exit status comes back as the unexpected value. Flag values refer to table
 * entries by index, and the result points at the caller's shape, which must outlive it.
 */
#include "cli/parse.h"

#include <new>
#include <vector>

#include "base/str_cat.h"
#include "cli/help.h"

namespace korvane::cli {
namespace {

// Flags past the 64th in the table are still parsed, but they are not offered as suggestions.
constexpr std::size_t kMaxSuggestionCandidates = 64;

struct Parser {
  Io& io;
  std::string_view program;
  std::optional<std::string_view> version;
  const CommandShape& shape;

  int usageError(std::string_view message) {
    printUsageError(io, program, shape.name, message);
    return kExitUsage;
  }

  int printVersion() {
    io.writeOut(formatVersionLine(version));
    return kExitOk;
  }

  // `typed` is what names the flag in messages: "--" + name for the long form, the
  // whole word for the short form.
  int unknownFlag(std::string_view typed, bool longForm) {
    // Renamed flags come first, so that an old name gets its replacement instead of a guess by
    // spelling. The whole typed word is compared, so old_name has to include the dashes.
    for (const auto& retired : shape.retired_flags) {
      if (retired.old_name == typed) {
        return usageError(strCat(retired.old_name, " was renamed to ", retired.new_name));
      }
    }
    if (longForm) {
      std::vector<std::string_view> names;
      for (const auto& flag : shape.flags) {
        if (names.size() == kMaxSuggestionCandidates) break;
        names.push_back(flag.name);
      }
      // The dashes are dropped because table names have none: "--prot" is compared as "prot".
      if (auto suggestion = suggestClosestName(names, typed.substr(2))) {
        return usageError(strCat("unknown flag ", typed, " (did you mean --", *suggestion, "?)"));
      }
    }
    return usageError(strCat("unknown flag ", typed));
  }

  std::optional<std::uint32_t> findLong(std::string_view name) const {
    for (std::uint32_t i = 0; i < shape.flags.size(); ++i) {
      if (shape.flags[i].name == name) return i;
    }
    return std::nullopt;
  }

  std::optional<std::uint32_t> findShort(char letter) const {
    for (std::uint32_t i = 0; i < shape.flags.size(); ++i) {
      if (shape.flags[i].short_letter == letter) return i;
    }
    return std::nullopt;
  }

  ParseResult run(std::span<const std::string> args) {
    // A pass of its own, so that help is given even when an earlier word is wrong. It does not
    // know which words are values: in "--name -h" the "-h" still asks for help.
    for (const auto& arg : args) {
      if (arg == "--") break;
      if (arg == "--help" || arg == "-h") {
        printCommandHelp(io, program, shape);
        return std::unexpected(kExitOk);
      }
    }

    ParsedArgs parsed;
    parsed.shape = &shape;
    bool positionalOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& arg = args[i];
      // A lone "-" and an empty word are too short to be flags and count as positionals.
      if (positionalOnly || arg.size() < 2 || arg[0] != '-') {
        parsed.positionals.push_back(arg);
        continue;
      }
      if (arg == "--") {
        positionalOnly = true;
        continue;
      }

      bool longForm = arg[1] == '-';
      std::optional<std::uint32_t> index;
      std::optional<std::string_view> attached;
      std::string_view typed;
      if (longForm) {
        std::string_view body = std::string_view(arg).substr(2);
        std::size_t eq = body.find('=');
        // Without "=", eq is npos and the whole body is the name. "--port=80" gives "port" and
        // "80"; "--port=" attaches an empty value, which still counts as given.
        std::string_view name = body.substr(0, eq);
        if (eq != std::string_view::npos) attached = body.substr(eq + 1);
        typed = std::string_view(arg).substr(0, 2 + name.size());
        if (shape.has_version && name == "version") return std::unexpected(printVersion());
        index = findLong(name);
        if (!index) return std::unexpected(unknownFlag(typed, true));
      } else {
        char letter = arg[1];
        typed = arg;
        if (shape.has_version && letter == 'v') return std::unexpected(printVersion());
        index = findShort(letter);
        if (!index) return std::unexpected(unknownFlag(typed, false));
        // Short flags do not combine: in "-p80" the rest is the value "80", and in "-p=80" it is
        // "=80".
        if (arg.size() > 2) attached = std::string_view(arg).substr(2);
      }

      const FlagShape& flag = shape.flags[*index];
      FlagValue entry{*index, std::nullopt};
      if (flag.value_name) {
        if (attached) {
          entry.value = std::string(*attached);
        } else if (i + 1 < args.size()) {
          // The next word is taken whatever it looks like, even "--" or another flag. The
          // increment keeps the loop from reading it a second time.
          entry.value = args[++i];
        } else {
          return std::unexpected(
              usageError(strCat(arg, " needs a value <", *flag.value_name, ">")));
        }
      } else if (attached) {
        std::string_view shown = longForm ? typed : std::string_view(arg);
        return std::unexpected(usageError(strCat(shown, " does not take a value")));
      }
      // A repeated flag adds one entry each time, in the order typed.
      parsed.values.push_back(std::move(entry));
    }

    for (std::uint32_t i = 0; i < shape.flags.size(); ++i) {
      if (!shape.flags[i].required) continue;
      bool present = false;
      for (const auto& v : parsed.values) present = present || v.flag == i;
      if (!present) {
        return std::unexpected(usageError(strCat("missing required flag --", shape.flags[i].name)));
      }
    }

    std::size_t required = 0;
    for (const auto& a : shape.arguments) required += a.required ? 1 : 0;
    std::size_t declared = shape.arguments.size();
    std::size_t given = parsed.positionals.size();
    if (given < required) {
      // With two required arguments and one given, index 1 names the missing one. This relies on
      // required arguments standing before optional ones in the table.
      return std::unexpected(
          usageError(strCat("missing argument <", shape.arguments[given].name, ">")));
    }
    if (given > declared && !shape.accepts_extra_arguments) {
      // The first surplus word is the one named: index 2 when 2 are declared and 3 given.
      return std::unexpected(
          usageError(strCat("unexpected argument '", parsed.positionals[declared], "'")));
    }
    return parsed;
  }
};

}  // namespace

ParseResult parseFlags(Io& io, std::string_view program, std::optional<std::string_view> version,
                       const CommandShape& shape, std::span<const std::string> args) {
  Parser parser{io, program, version, shape};
  try {
    return parser.run(args);
  } catch (const std::bad_alloc&) {
    return std::unexpected(parser.usageError("out of memory while reading the command line"));
  }
}

}  // namespace korvane::cli
