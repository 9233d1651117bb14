#pragma once
// Registering a property index on an open database while it serves.
//
// registerServiceIndex refuses a standby (StandbyReadOnly) and a database whose
// policy is write-exclusive (PolicyReadOnly), then, holding the database's write
// access, registers the index in one write transaction. Registering fills the index
// from the existing elements in that same transaction, which blocks every writer of
// the database while it runs; so unless `allowBackfill` is set, an index that is not
// registered yet is refused with IndexBackfillRequired as soon as the database holds
// any element of its kind ("edge" counts edges, anything else vertices, of every
// label). An index that is already registered is registered again without the check.

#include <string_view>

#include "base/error.h"
#include "engine/storage/service.h"

namespace korvane::storage {

Result<void> registerServiceIndex(Service& service, std::string_view elementType,
                                  std::string_view label, std::string_view propertyKey,
                                  bool allowBackfill);

}  // namespace korvane::storage
