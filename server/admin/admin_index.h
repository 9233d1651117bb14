#pragma once
// Registering a property index on an open database from a running server
// (registerServiceIndex, engine/storage/service_index.h) and the message a refusal
// for want of backfill is answered with.

#include <string_view>

#include "base/error.h"
#include "engine/storage/service.h"
#include "engine/storage/service_index.h"

namespace korvane::server::admin {

using storage::registerServiceIndex;

// The reply message of IndexBackfillRequired.
inline constexpr std::string_view kIndexBackfillMessage =
    "IndexBackfillRequired: stop the server and run korvanedb-admin create-index, or set "
    "allow_backfill=true knowingly; backfill blocks the server in one transaction";

}  // namespace korvane::server::admin
