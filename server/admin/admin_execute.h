#pragma once
// Running one administration command (see admin_command.h for its text):
//
//   add_database        {"status":"ok","message":"Database initialized"}
//   delete_database     "Database deleted"; "Failed to delete database" (error)
//   add_user            "User created" (an existing user is replaced)
//   delete_user         "User deleted"; "User not found" (error)
//   add_index           "Index registered"; "Database not found" (error); the
//                       IndexBackfillRequired reply with its code
//   delete_index        "Delete index not yet implemented on Layout A or Layout B" (error)
//   list_databases      {"status":"ok","result":["local",...]}
//   list_users, list_labels, list_vertex_labels
//                       {"status":"ok","result":["...",...]}
//   list_indexes        {"status":"ok","result":[{"element_type":"vertex","property_key":"k"}]}
//   export_file         "Exported"; "Database not found", "Export failed" (errors)
//   import_ndjson       "Imported"; "Failed to open database", "Cannot read the file",
//                       the MalformedImportLine reply, "Import failed" with the error's
//                       name as code (errors)
//   import_file         progress records, then the summary
//                       {"status":"ok","result":{"total_records":...}}; errors: "Failed
//                       to open database", "unknown import_type; use csv, graphson, or
//                       apoc", the csv argument texts, a load error's bare name, "Import
//                       failed: N record(s) were skipped"; refused: InvalidBatchSize for
//                       a batch size of 0
//
// A text that does not parse is answered {"status":"error","message":"Invalid admin
// command JSON"} and logged by its length alone: command texts hold passwords.
// Databases that exist on disk are opened when a command needs them; listings and
// the commands that read do not create a database that does not exist. Server-side
// files are confined to the exchange folder (admin_exchange_folder.h).
//
// The executor checks no capability: whoever passes it a command decides who may.

#include <string_view>

#include "base/error.h"
#include "engine/storage/registry.h"
#include "wire/result_chunk_writer.h"

namespace korvane::server::admin {

// Sends the command's reply document on `writer` and returns success, or returns an
// error without having sent anything (the caller answers with that error).
Result<void> executeAdminCommand(storage::Registry& registry, std::string_view payload,
                                 wire::ResultChunkWriter& writer);

}  // namespace korvane::server::admin
