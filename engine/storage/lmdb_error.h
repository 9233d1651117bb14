#pragma once
// The one place where LMDB result codes become named errors. Each LMDB step has its
// own error name (LmdbPutFailed, LmdbTxnBeginFailed, ...); conditions a user can act
// on are told apart: an allocation failure is OutOfMemory, a used-up map MapFull, a
// full disk NoSpaceLeft. Every failure is logged at warning level with LMDB's text
// where it is mapped, so the code is not lost.

#include <string_view>

#include "base/error.h"

struct MDB_env;

namespace korvane::storage {

// The error for LMDB code `rc` (not MDB_SUCCESS) of the step that `stepError` names.
Error lmdbError(int rc, Error stepError);

// The same, for a step on environment `env`: a used-up map is logged naming the
// database folder and its map size.
Error lmdbError(int rc, Error stepError, MDB_env* env);

// LMDB's text for a code.
std::string_view lmdbText(int rc);

}  // namespace korvane::storage
