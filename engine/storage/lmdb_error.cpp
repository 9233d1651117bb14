#include "engine/storage/lmdb_error.h"

#include <lmdb.h>

#include <cerrno>

#include "base/log.h"
#include "base/log_scopes.h"

namespace korvane::storage {

namespace {

Error namedError(int rc, Error stepError) {
  switch (rc) {
    case ENOMEM: return Error::OutOfMemory;
    case MDB_MAP_FULL: return Error::MapFull;
    case ENOSPC:
    case EDQUOT: return Error::NoSpaceLeft;
    default: return stepError;
  }
}

}  // namespace

Error lmdbError(int rc, Error stepError) {
  log::warn(log_scope::kLmdb, errorName(stepError), ": rc=", rc, " (", lmdbText(rc), ")");
  return namedError(rc, stepError);
}

Error lmdbError(int rc, Error stepError, MDB_env* env) {
  if (rc != MDB_MAP_FULL || env == nullptr) return lmdbError(rc, stepError);
  const char* path = nullptr;
  if (mdb_env_get_path(env, &path) != MDB_SUCCESS || path == nullptr) path = "";
  MDB_envinfo info{};
  const bool known = mdb_env_info(env, &info) == MDB_SUCCESS;
  const std::string_view folder(path);
  const std::string_view name = folder.substr(folder.find_last_of('/') + 1);
  if (known) {
    log::warn(log_scope::kLmdb, "database '", name, "' is full: its map size of ", info.me_mapsize,
              " bytes is used up (", errorName(stepError), ", ", lmdbText(rc),
              "); restart with a larger --map-size");
  } else {
    log::warn(log_scope::kLmdb, "database '", name, "' is full: its map size is used up (",
              errorName(stepError), ", ", lmdbText(rc), "); restart with a larger --map-size");
  }
  return Error::MapFull;
}

std::string_view lmdbText(int rc) { return mdb_strerror(rc); }

}  // namespace korvane::storage
