#pragma once
// import_file: one CSV, GraphSON or APOC file of the exchange folder loaded into a
// database by the bulk loaders, with a progress record after every batch and the
// load's summary (or the count of refused records) as the reply.

#include "base/error.h"
#include "server/admin/admin_handlers.h"

namespace korvane::server::admin {

Result<void> runImportFile(AdminRun& run, const AdminCommand& command);

}  // namespace korvane::server::admin
