#pragma once
// Registering a property index on an open database from a client request.
//
// Refuses on a replication standby (StandbyReadOnly) and, when the caller asks for
// the check, under the write-exclusive access policy (PolicyReadOnly). Then, in one
// write transaction under the database's writer lock: when backfill is not allowed,
// the index is not registered yet and the database already holds elements of that
// kind (edges for "edge", vertices for any other kind), IndexBackfillRequired;
// otherwise the index is registered (filled from the existing rows) and committed.

#include <string_view>

#include "base/error.h"
#include "engine/storage/service.h"

namespace korvane::server {

Result<void> registerServiceIndex(storage::Service& service, bool checkWriteExclusive,
                                  std::string_view elementType, std::string_view label,
                                  std::string_view propertyKey, bool allowBackfill);

}  // namespace korvane::server
