#pragma once
// The format checks a Layout A open runs inside its write transaction: the label and
// edge key format marks, the label counter backfill, the manifest, the access policy
// and the value form. Their writes go straight to LMDB (never to the log): they are
// local to this copy of the database. A failure aborts the open with nothing kept.
//
// A read-only open runs them in a read transaction with `mayWrite` false: a missing
// mark or manifest is only not written, but label counters that were never filled in
// are DatabaseNeedsUpgrade (needsWriteToOpen), since reads rely on them.

#include <lmdb.h>

#include <string_view>

#include "base/error.h"
#include "engine/storage/layout_a/layout_a_format.h"

namespace korvane::storage::layout_a {

// "_meta:label_format" must be "u32" (LabelFormatUnsupported); a table with rows and
// no mark holds one-byte label ids (LabelFormatTooOld); an empty one gets the mark.
Result<void> checkLabelFormat(MDB_txn* txn, MDB_dbi labels, bool mayWrite);

// "_meta:edge_key_format" must be "id" (EdgeKeyFormatUnsupported); edges stored by
// 2.7.x or older are refused (EdgeKeyFormatTooOld); otherwise the mark is written.
Result<void> checkEdgeKeyFormat(MDB_txn* txn, MDB_dbi edgeLabels, bool mayWrite);

// Fills the "_meta:lc:" label counters from the label index rows once.
Result<void> backfillLabelCounts(MDB_txn* txn, MDB_dbi labels, bool mayWrite);

// Writes a missing manifest (and logs it), or checks a stored one: too short is
// ManifestCorrupt, another schema SchemaVersionMismatch; a changed page size or LMDB
// version is only logged.
Result<Manifest> checkManifest(MDB_env* env, MDB_txn* txn, MDB_dbi unnamed, bool mayWrite);

// Whether "_meta:access_policy" is "mcp_write_exclusive".
Result<bool> readAccessPolicy(MDB_txn* txn, MDB_dbi unnamed);

// The value form of the database: length first when an earlier build marked it so,
// else the format's own (legacy). Nothing is written.
Result<ValueForm> checkValueForm(MDB_txn* txn, MDB_dbi unnamed);

// DatabaseNeedsUpgrade, logged naming `what` the open would have to write.
Error needsWriteToOpen(std::string_view what);

// The running LMDB library's version.
Manifest runningLmdbVersion();

}  // namespace korvane::storage::layout_a
