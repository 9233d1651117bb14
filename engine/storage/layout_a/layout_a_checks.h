#pragma once
// The format checks a Layout A open runs inside its write transaction: the label and
// edge key format marks, the label counter backfill, the manifest, the access policy
// and the value form. Their writes go straight to LMDB (never to the log): they are
// local to this copy of the database. A failure aborts the open with nothing kept.

#include <lmdb.h>

#include "base/error.h"
#include "engine/storage/layout_a/layout_a_format.h"

namespace korvane::storage::layout_a {

// "_meta:label_format" must be "u32" (LabelFormatUnsupported); a table with rows and
// no mark holds one-byte label ids (LabelFormatTooOld); an empty one gets the mark.
Result<void> checkLabelFormat(MDB_txn* txn, MDB_dbi labels);

// "_meta:edge_key_format" must be "id" (EdgeKeyFormatUnsupported); edges stored by
// 2.7.x or older are refused (EdgeKeyFormatTooOld); otherwise the mark is written.
Result<void> checkEdgeKeyFormat(MDB_txn* txn, MDB_dbi edgeLabels);

// Fills the "_meta:lc:" label counters from the label index rows once.
Result<void> backfillLabelCounts(MDB_txn* txn, MDB_dbi labels);

// Writes a missing manifest (and logs it), or checks a stored one: too short is
// ManifestCorrupt, another schema SchemaVersionMismatch; a changed page size or LMDB
// version is only logged.
Result<Manifest> checkManifest(MDB_env* env, MDB_txn* txn, MDB_dbi unnamed);

// Whether "_meta:access_policy" is "mcp_write_exclusive".
Result<bool> readAccessPolicy(MDB_txn* txn, MDB_dbi unnamed);

// The value form of the database: length first when an earlier build marked it so,
// else the format's own (legacy). Nothing is written.
Result<ValueForm> checkValueForm(MDB_txn* txn, MDB_dbi unnamed);

// The running LMDB library's version.
Manifest runningLmdbVersion();

}  // namespace korvane::storage::layout_a
