#pragma once
// The command table of korvanedb-admin: twenty commands, each with its flags in help
// order, and how the command word is found among the arguments.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cli/command.h"

namespace korvane::admin {

inline constexpr std::string_view kProgramName = "korvanedb-admin";
inline constexpr std::string_view kVersionText = "korvanedb-admin 3.0.2";
inline constexpr std::string_view kDefaultDataDir = "./data/korvanedb";
inline constexpr std::string_view kDefaultDatabase = "local";
// The map size databases are created and opened with, as the server's default.
inline constexpr std::uint64_t kDefaultMapSize = std::uint64_t{2} << 30;
inline constexpr std::uint16_t kDefaultQelPort = 11435;

// The twenty commands in help order.
std::span<const cli::CommandShape> adminCommands();
const cli::CommandShape* findCommand(std::string_view name);

// The index of the command word in `args` (the words after the program name): the
// first word that is no flag, is not the value of the value flag just before it and
// names a command. None when there is no such word.
std::optional<std::size_t> findCommandWord(std::span<const std::string> args);

// "KorvaneDB database administration", the usage line and the command list.
std::string topLevelHelp();

}  // namespace korvane::admin
