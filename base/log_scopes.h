/*
 * Holds constants only, so there is no state or call order to keep. Being inline, each has one
 * definition however many source files include the header, and as constexpr views of literals they
 * need no allocation or start-up code, so they can be used at any point in the program's life.
 */
#pragma once
// The scope words of the log lines that several source files write under one scope.

#include <string_view>

namespace korvane::log_scope {

// The log writer copies a scope into the line as it stands, so changing a word here changes the
// printed text: kMcp gives "info(mcp): " in the plain style.
inline constexpr std::string_view kAdmin = "admin";
inline constexpr std::string_view kApocLoader = "apoc_loader";
inline constexpr std::string_view kDispatch = "dispatch";
inline constexpr std::string_view kFfi = "ffi";
inline constexpr std::string_view kGraphsonExporter = "graphson_exporter";
inline constexpr std::string_view kGraphsonLoader = "graphson_loader";
inline constexpr std::string_view kGremlin = "gremlin";
inline constexpr std::string_view kGremlinExec = "gremlin_exec";
inline constexpr std::string_view kInterpreter = "interpreter";
inline constexpr std::string_view kLdbcFormatLoader = "ldbc_format_loader";
inline constexpr std::string_view kLmdb = "lmdb";
inline constexpr std::string_view kLmdbB = "lmdb_b";
inline constexpr std::string_view kLoader = "loader";
inline constexpr std::string_view kMain = "main";
inline constexpr std::string_view kMcp = "mcp";
inline constexpr std::string_view kReplication = "replication";
inline constexpr std::string_view kSerializer = "serializer";
inline constexpr std::string_view kService = "service";
inline constexpr std::string_view kWal = "wal";
inline constexpr std::string_view kWinserve = "winserve";
inline constexpr std::string_view kWsGremlin = "ws_gremlin";

}  // namespace korvane::log_scope
