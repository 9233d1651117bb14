#pragma once
// The command handlers behind executeAdminCommand, one family per file. Each answers
// with one reply document and returns success, or returns an error without a reply
// (the caller then answers with an error frame). Log lines use the scope
// "server_admin"; the removal of databases logs under "registry".

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/registry.h"
#include "server/admin/admin_command.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::admin {

inline constexpr std::string_view kAdminScope = "server_admin";

struct AdminRun {
  storage::Registry& registry;
  wire::ResultChunkWriter& writer;
};

// add_database, delete_database, list_databases.
Result<void> runDatabaseCommand(AdminRun& run, const AdminCommand& command);
// add_user, delete_user, list_users, list_labels, list_vertex_labels, list_indexes.
Result<void> runCatalogCommand(AdminRun& run, const AdminCommand& command);
// add_index, delete_index.
Result<void> runIndexCommand(AdminRun& run, const AdminCommand& command);
// export_file, import_ndjson, import_file.
Result<void> runExchangeCommand(AdminRun& run, const AdminCommand& command);

// Reads exactly `size` bytes (the file's size when it was opened) from `fd`. A file
// that ends first is refused with ShortRead, after the log line naming `name`; a
// failed read is ReadFailed, a buffer that cannot be had OutOfMemory.
Result<std::string> readWholeExchangeFile(int fd, std::uint64_t size, std::string_view name);

// The Service of database `name`, opening it when it exists on disk but is not open;
// nullptr when there is no such database. A name that is not a plain database name is
// refused (BadPathName, ReservedName).
Result<std::shared_ptr<storage::Service>> openExistingDatabase(storage::Registry& registry,
                                                               std::string_view name);

}  // namespace korvane::server::admin
