// Defined beside the Registry's owner, so the header's forward declaration of
// LocalEngine is complete where the owning pointer is destroyed.
#include "access/environment.h"

#include "access/local_engine.h"

korvanedb_env::korvanedb_env() = default;
korvanedb_env::~korvanedb_env() = default;
