#include "engine/storage/lmdb_error.h"

#include <lmdb.h>

#include <cerrno>

#include "base/log.h"

namespace korvane::storage {

Error lmdbError(int rc, Error stepError) {
  log::debug("lmdb", errorName(stepError), ": rc=", rc, " (", lmdbText(rc), ")");
  if (rc == ENOMEM) return Error::OutOfMemory;
  return stepError;
}

std::string_view lmdbText(int rc) { return mdb_strerror(rc); }

}  // namespace korvane::storage
