/*
 * Compares the marks and the manifest stored in the database with what this build uses, then
 * accepts, fills in or refuses what it finds. Each check looks up its own key first and takes a
 * missing one as a fresh or an older database, which the two key format checks tell apart by
 * looking at rows. On a new database checkLabelFormat has to run before backfillLabelCounts,
 * because the backfill puts a row in the labels table and an unmarked table with a row counts as
 * old.
 */
#include "engine/storage/layout_a/layout_a_checks.h"

#include <algorithm>
#include <map>

#include "base/byte_order.h"
#include "base/log.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_a {

namespace {

using layout_b::Cursor;

// An absent key is an empty optional, so callers can tell it from a failed read. The view points
// into LMDB's own memory and holds only until the transaction next writes or ends.
Result<std::optional<std::string_view>> read(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k = valOf(key);
  MDB_val v;
  const int rc = mdb_get(txn, dbi, &k, &v);
  if (rc == MDB_NOTFOUND) return std::optional<std::string_view>();
  if (rc != MDB_SUCCESS) return fail(lmdbError(rc, Error::LmdbGetFailed));
  return std::optional<std::string_view>(viewOf(v));
}

Result<void> write(MDB_txn* txn, MDB_dbi dbi, std::string_view key, std::string_view value,
                   unsigned flags = 0, Error error = Error::LmdbPutFailed) {
  MDB_val k = valOf(key);
  MDB_val v = valOf(value);
  if (int rc = mdb_put(txn, dbi, &k, &v, flags); rc != MDB_SUCCESS)
    return fail(lmdbError(rc, error));
  return {};
}

std::string versionText(const Manifest& m) {
  return strCat(m.lmdbMajor, ".", m.lmdbMinor, ".", m.lmdbPatch);
}

// Clamping keeps an odd value from wrapping in the cast: 70000 becomes 65535 rather than 4464, and
// -1 becomes 0.
std::uint16_t clampVersionPart(int part) {
  return part < 0 ? 0 : static_cast<std::uint16_t>(std::min(part, 0xFFFF));
}

}  // namespace

Manifest runningLmdbVersion() {
  int major = 0;
  int minor = 0;
  int patch = 0;
  mdb_version(&major, &minor, &patch);
  // Only the version parts are set here; checkManifest adds the page size, and the other fields
  // keep their defaults.
  Manifest manifest;
  manifest.lmdbMajor = clampVersionPart(major);
  manifest.lmdbMinor = clampVersionPart(minor);
  manifest.lmdbPatch = clampVersionPart(patch);
  return manifest;
}

Error needsWriteToOpen(std::string_view what) {
  log::error("lmdb", "this database needs ", what,
             " written before it can be read, which a read-only open does not do; open it "
             "once with a command that writes, or with the server");
  return Error::DatabaseNeedsUpgrade;
}

Result<void> checkLabelFormat(MDB_txn* txn, MDB_dbi labels, bool mayWrite) {
  auto mark = read(txn, labels, kLabelFormatKey);
  if (!mark) return fail(mark.error());
  if (*mark) {
    if (**mark != kLabelFormat) return fail(Error::LabelFormatUnsupported);
    return {};
  }
  // Without a mark, a single row of whatever kind is enough to tell an old table from an empty
  // one.
  auto cursor = Cursor::open(txn, labels, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  auto first = cursor->first();
  if (!first) return fail(first.error());
  if (*first) {
    log::warn("lmdb",
              "this database uses the old single-byte label ids; export it with the version that "
              "wrote it and import it into a new database with this one");
    return fail(Error::LabelFormatTooOld);
  }
  // An empty table holds nothing that could be misread, so a read-only open accepts it unmarked.
  if (!mayWrite) return {};
  return write(txn, labels, kLabelFormatKey, kLabelFormat);
}

Result<void> checkEdgeKeyFormat(MDB_txn* txn, MDB_dbi edgeLabels, bool mayWrite) {
  auto mark = read(txn, edgeLabels, kEdgeKeyFormatKey);
  if (!mark) return fail(mark.error());
  if (*mark) {
    if (**mark != kEdgeKeyFormat) return fail(Error::EdgeKeyFormatUnsupported);
    return {};
  }
  auto cursor = Cursor::open(txn, edgeLabels, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // The explicit length matters: a view built from the bare literal would stop at the zero byte
  // and be empty. The seek lands on the first key at or after that byte, so other rows, such as
  // label names, do not make the table count as old.
  auto first = cursor->seek(std::string_view("\0", 1));
  if (!first) return fail(first.error());
  if (*first && !(*first)->key.empty() && (*first)->key[0] == '\0') {
    log::warn("lmdb",
              "this database has edges stored by an earlier version (2.7.x or older); export it "
              "with the version that wrote it and import it into a new database with this one");
    return fail(Error::EdgeKeyFormatTooOld);
  }
  if (!mayWrite) return {};
  return write(txn, edgeLabels, kEdgeKeyFormatKey, kEdgeKeyFormat);
}

Result<void> backfillLabelCounts(MDB_txn* txn, MDB_dbi labels, bool mayWrite) {
  auto done = read(txn, labels, kLabelCountsKey);
  if (!done) return fail(done.error());
  // The mark's presence alone decides; its value is not compared.
  if (*done) return {};
  if (!mayWrite) return fail(needsWriteToOpen("its label counters"));
  std::map<std::uint32_t, std::uint64_t> counts;
  {
    // The inner block closes this cursor before the counters are written into the same table.
    auto cursor = Cursor::open(txn, labels, Error::LmdbCursorOpenFailed);
    if (!cursor) return fail(cursor.error());
    // Label ids stay below 2^24, so the label index rows are exactly the rows that
    // begin with a zero byte, and they come first.
    for (auto row = cursor->seek(std::string_view("\0", 1));; row = cursor->next()) {
      if (!row) return fail(row.error());
      if (!*row || (*row)->key.empty() || (*row)->key[0] != '\0') break;
      // The first four key bytes are the label id, so five rows starting 00 00 00 03 give label 3
      // a count of 5. Keys of another length are passed over without ending the walk.
      if ((*row)->key.size() == kLabelIndexKeySize) ++counts[loadBe32((*row)->key.data())];
    }
  }
  for (const auto& [labelId, count] : counts) {
    std::string value;
    appendBe64(value, count);
    KORVANE_TRY_VOID(write(txn, labels, labelCounterKey(labelId), value));
  }
  // Written last, so the mark is set only once every counter has been stored.
  return write(txn, labels, kLabelCountsKey, kLabelCountsDone);
}

Result<Manifest> checkManifest(MDB_env* env, MDB_txn* txn, MDB_dbi unnamed, bool mayWrite) {
  Manifest running = runningLmdbVersion();
  MDB_stat stat;
  if (int rc = mdb_env_stat(env, &stat); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbStatFailed));
  }
  running.pageSize = stat.ms_psize;

  auto stored = read(txn, unnamed, kManifestKey);
  if (!stored) return fail(stored.error());
  if (!*stored) {
    // The caller gets the running values as if they had been stored.
    if (!mayWrite) return running;
    // MDB_NOOVERWRITE turns an unexpected existing manifest into an error instead of replacing it.
    KORVANE_TRY_VOID(write(txn, unnamed, kManifestKey, encodeManifest(running), MDB_NOOVERWRITE,
                           Error::ManifestWriteFailed));
    log::info("manifest", "manifest: schema_version=", running.schemaVersion,
              " page_size=", running.pageSize, " lmdb=", versionText(running));
    return running;
  }
  // The size is tested before decoding; a longer manifest is accepted.
  if ((*stored)->size() < kManifestSize) {
    log::error("manifest", "manifest is too short (", (*stored)->size(),
               " bytes), database may be corrupt");
    return fail(Error::ManifestCorrupt);
  }
  const Manifest manifest = decodeManifest(**stored);
  // Only an exact match passes, so an older and a newer schema are both refused.
  if (manifest.schemaVersion != kSchemaVersion) {
    log::error("manifest", "schema version mismatch: on-disk=", manifest.schemaVersion,
               " binary=", kSchemaVersion, " — migrate or wipe the data directory");
    return fail(Error::SchemaVersionMismatch);
  }
  if (manifest.pageSize != running.pageSize) {
    log::warn("manifest", "page_size changed: manifest=", manifest.pageSize,
              " env=", running.pageSize);
  }
  if (manifest.lmdbMajor != running.lmdbMajor || manifest.lmdbMinor != running.lmdbMinor ||
      manifest.lmdbPatch != running.lmdbPatch) {
    log::warn("manifest", "LMDB version changed: manifest=", versionText(manifest),
              " binary=", versionText(running));
  }
  // The stored manifest is returned and left unchanged, so a page size or version difference is
  // logged again at each open.
  return manifest;
}

Result<bool> readAccessPolicy(MDB_txn* txn, MDB_dbi unnamed) {
  auto policy = read(txn, unnamed, kAccessPolicyKey);
  if (!policy) return fail(policy.error());
  return *policy && **policy == kWriteExclusivePolicy;
}

Result<ValueForm> checkValueForm(MDB_txn* txn, MDB_dbi unnamed) {
  auto mark = read(txn, unnamed, kValueFormatKey);
  if (!mark) return fail(mark.error());
  // Unlike the label and edge key marks, an unknown value here is no error: it reads as legacy,
  // just like a missing mark.
  if (*mark && **mark == kValueFormatLengthFirst) return ValueForm::kLengthFirst;
  return ValueForm::kLegacy;
}

}  // namespace korvane::storage::layout_a
