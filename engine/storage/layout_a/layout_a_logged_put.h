#pragma once
// A logged put of the Layout A writers whose refusal names what was being written.

#include <lmdb.h>

#include <string_view>

#include "base/error.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_a {

// A put whose refusal is logged with `line` before it becomes LmdbPutFailed.
template <class Line>
Result<void> putLogged(LayoutAStore& store, MDB_txn* txn, Table table, std::string_view key,
                       std::string_view value, Line line) {
  auto rc = store.walPutLegacy(txn, table, key, value);
  if (!rc) return fail(rc.error());
  if (*rc != MDB_SUCCESS) {
    log::error(log_scope::kLmdb, line());
    return fail(lmdbError(*rc, Error::LmdbPutFailed));
  }
  return {};
}

}  // namespace korvane::storage::layout_a
