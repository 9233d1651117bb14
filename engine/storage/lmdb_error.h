#pragma once
// The one place where LMDB result codes become named errors. Each LMDB step has its
// own error name (LmdbPutFailed, LmdbTxnBeginFailed, ...); only an allocation
// failure is told apart, as OutOfMemory. Failures are logged at debug level with
// LMDB's text, so the code is not lost.

#include <string_view>

#include "base/error.h"

namespace korvane::storage {

// The error for LMDB code `rc` (not MDB_SUCCESS) of the step that `stepError` names.
Error lmdbError(int rc, Error stepError);

// LMDB's text for a code.
std::string_view lmdbText(int rc);

}  // namespace korvane::storage
