#pragma once
// The open write-ahead log ("wal.log") of one database.
//
// A logged commit appends one record of the transaction's instructions and syncs it
// before LMDB commits, and cuts it off again when LMDB's commit fails; after a successful commit
// the log is reset to its header once it has grown past the threshold (the records
// it drops are already in LMDB). At open, the records whose ids lie above the store's
// "_meta:wal_applied" are replayed and a torn tail left by a crash is cut off. A crash
// tears only the last record: damage followed by whole records is refused, never cut.
//
// Several processes may write one database (a server, and an administration command
// beside it), each through its own Wal on the same file. The file lock (lockFile)
// makes their changes to the file take turns: a logged commit holds it from before
// its append until LMDB's commit (or the cut of its record) is done, always after
// LMDB's writer lock, and first brings its view of the file up to date (catchUp): the
// end offset, the last record and the next id move past what the others appended, and
// a reset by another process is noticed. While the lock is held no record lies in the
// file whose commit another process is still making.
//
// Threads: the WAL mutex guards the file and the end offset (append, remove, reset
// and the size check). The next transaction id is read and raised by the single
// writer of the database and carries no lock of its own.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/storage/wal_file.h"
#include "engine/storage/wal_format.h"

namespace korvane::storage {

class GraphStore;

inline constexpr std::uint64_t kWalTruncateThreshold = 64ull * 1024 * 1024;

// What replaying records needs of a store: its "_meta:wal_applied" and a way to write
// one logged transaction into it (applyWalTransaction of GraphStore).
struct WalApplier {
  std::function<Result<std::uint64_t>()> walAppliedTxId;
  std::function<Result<void>(std::uint64_t txId, std::string_view instructions,
                             std::uint32_t count)>
      applyWalTransaction;
};

// The applier that writes into `graph`.
WalApplier walApplierFor(GraphStore& graph);

// A record out of order: a record after it has an id not above its own.
struct WalSequenceBreak {
  std::size_t offset = 0;  // where its length field starts, in the scanned bytes
  std::uint64_t txId = 0;
  std::uint64_t later = 0;  // the lowest id of the records after it
};

// One v2 record of scanned bytes (a view into them).
struct WalRecordView {
  std::size_t offset = 0;  // where its length field starts, in the scanned bytes
  std::uint64_t txId = 0;
  std::uint32_t count = 0;
  std::string_view instructions;
};

// What a scan of records found.
struct WalScan {
  std::vector<WalRecordView> toApply;  // in order and above the applied id, in log order
  std::uint64_t outOfOrder = 0;        // records passed over for their id
  std::optional<WalSequenceBreak> firstOutOfOrder;
  std::optional<WalRecordView> last;  // the last v2 record, in order or not
  std::size_t end = 0;                // the end of the last whole record
};

// Reads the v2 records of `bytes` (no file header), passing over records of other
// types. Ids rise from record to record; they may jump (a gap is not damage: the id
// of a failed commit may stay used). A record followed by one whose id is not above
// its own (a damaged id, a duplicate) is out of order: it is never applied, so an
// older write is never applied over newer data, whichever of the two was damaged. The
// scan ends quietly at a zero length or a record that runs past the end. A type-3
// record shorter than 13 bytes is MalformedWalRecord; OutOfMemory when the ids do not
// fit in memory.
Result<WalScan> scanWalRecords(std::string_view bytes, std::uint64_t appliedTxId);

// Logs a warning naming the first record out of order, and one more with the count of
// the others (a damaged log must not flood the log); `base` is the file offset of the
// scanned bytes.
void warnOutOfOrder(const WalScan& scan, std::uint64_t base);

struct WalApplyResult {
  std::uint64_t applied = 0;   // records written into the store
  std::uint64_t lastTxId = 0;  // the store's applied id, raised by every record applied
  std::uint64_t outOfOrder = 0;
  std::optional<WalSequenceBreak> firstOutOfOrder;
};

// Applies the records of `bytes` that scanWalRecords finds to apply, in order, and
// warns of those out of order. The store applies a record only above the applied id
// it holds at that moment. An error of the store ends the scan and is returned.
Result<WalApplyResult> applyWalRecords(std::string_view bytes, const WalApplier& applier);
Result<WalApplyResult> applyWalRecords(std::string_view bytes, GraphStore& graph);

// The file lock of a log, released when this ends.
class WalFileLock {
 public:
  WalFileLock() = default;
  explicit WalFileLock(WalFile& file) : file_(&file) {}
  ~WalFileLock();
  WalFileLock(WalFileLock&& other) noexcept : file_(std::exchange(other.file_, nullptr)) {}
  WalFileLock& operator=(WalFileLock&&) = delete;
  WalFileLock(const WalFileLock&) = delete;
  WalFileLock& operator=(const WalFileLock&) = delete;

 private:
  WalFile* file_ = nullptr;
};

struct WalOptions {
  // The log is reset to its header after a commit that leaves it strictly larger.
  std::uint64_t truncateThreshold = kWalTruncateThreshold;
};

// What the log open saw, for the caller and for tests.
struct WalRecoveryReport {
  std::uint64_t applied = 0;       // records replayed into the store
  std::uint64_t droppedBytes = 0;  // torn tail cut off
  bool sawV1Records = false;
  std::uint64_t outOfOrder = 0;  // records passed over for their id
  // The file offset of the first of them.
  std::optional<std::uint64_t> firstOutOfOrderAt;
};

class Wal {
 public:
  // Opens or creates `path` (never truncating it) and checks its header: a new or empty
  // Layout B log gets "TESW" 0x02, flushed and synced. IncompatibleWalFormat when the
  // header does not match `format` (the file is then left as it was); file errors as
  // they come. The end offset is the file's size; recover() makes it the end of the
  // last whole record.
  static Result<std::unique_ptr<Wal>> open(WalFileSystem& fileSystem, std::string path,
                                           std::uint8_t format, WalOptions options = {});

  // Replays an older v1 log (Layout A only) through the store; given by the caller.
  using V1Replay = std::function<Result<void>(Wal& wal)>;

  // The rest of the log open: under the file lock it reads the whole log and the
  // store's applied id, picks the v2 records to replay (scanWalRecords: those above the
  // applied id, never one out of order, which is passed over with a warning naming its
  // offset), cuts a torn tail (synced) and raises the next id above the last record;
  // a record whose length does not fit, followed by whole records, is damage in the
  // middle of the log, not a torn tail: StorageCorrupt (logged with its offset), with
  // nothing cut or replayed;
  // then, with the lock released (the store's applies need LMDB's writer lock, which a
  // writer of another process holds while it waits for the file lock), it replays them
  // through `applier`. A log holding no more than its header leaves the next id alone:
  // a logged commit takes the larger of it and the stored id + 1 anyway. When the log
  // holds v1 records, `replayV1` runs first and the log is reset to its header
  // afterwards; without it such a log is refused with Unsupported, so nothing in it is
  // lost.
  Result<WalRecoveryReport> recover(const WalApplier& applier, const V1Replay& replayV1 = {});

  // Waits for the file lock (see the top of this file).
  Result<WalFileLock> lockFile();

  // With the file lock held, inside the LMDB write transaction whose applied id is
  // `storedApplied`: brings this log's view up to date with the file. Records other
  // processes appended are walked (their heads only) and the end offset moves past
  // them; a torn tail, and whole records at the end whose ids lie above the applied id
  // (their commits never happened: a process died between its append and its commit,
  // or could not cut a failed one), are cut, synced, with a warning (whole records
  // after a torn one are damage, StorageCorrupt, and nothing is cut); the next id rises
  // above every id seen. A log another process reset since (the last record this one
  // knew is gone) is walked from its header, and the generation rises; a header
  // left unfinished by a reset that stopped is written again.
  Result<void> catchUp(std::uint64_t storedApplied);

  ~Wal();
  Wal(const Wal&) = delete;
  Wal& operator=(const Wal&) = delete;

  // Appends one v2 record at the end offset through a 4,096-byte buffer, syncs it, and
  // returns the record's start offset. On failure (of a write or of the sync) the end
  // offset is unchanged and the bytes written are cut (or cut before the next append).
  // WalRecordTooLarge when the instructions do not fit in one record.
  Result<std::uint64_t> appendWalRecord(std::uint64_t txId, std::uint32_t count,
                                        std::string_view instructions);

  // Cuts the log back to `offset` (the start of a record whose LMDB commit failed).
  // WalOffsetOutOfRange when the offset lies inside the header or past the end.
  Result<void> removeWalRecord(std::uint64_t offset);

  // After a successful logged commit: resets the log when it has grown past the
  // threshold. A failed reset is logged and retried after the next commit. The
  // records it drops must be durable in the store first (truncationDue tells the
  // store when to make them so).
  void truncateWalIfLarge();
  // Whether truncateWalIfLarge would reset the log now.
  bool truncationDue() const;

  // Resets the file to its header (Layout A: empty) and syncs it; raises the generation.
  Result<void> writeWalHeader();

  // The id of the next logged commit: the larger of applied + 1 and the next id, which
  // then moves past it. Overflow when the ids are used up.
  Result<std::uint64_t> takeTxId(std::uint64_t storedApplied);
  std::uint64_t nextTxId() const { return nextTxId_; }
  void setNextTxId(std::uint64_t id) { nextTxId_ = id; }

  // End offset and generation read together (replication notices a reset by the
  // generation).
  std::pair<std::uint64_t, std::uint64_t> endAndGeneration() const;
  std::uint64_t endOffset() const;
  std::uint64_t generation() const;

  std::uint8_t format() const { return format_; }
  std::uint64_t headerLength() const { return walHeaderLength(format_); }
  std::uint64_t truncateThreshold() const { return options_.truncateThreshold; }
  const std::string& path() const { return path_; }

 private:
  Wal(std::unique_ptr<WalFile> file, std::string path, std::uint8_t format, WalOptions options);

  // The start and id of a whole v2 record of the file.
  struct KnownRecord {
    std::uint64_t start = 0;
    std::uint64_t txId = 0;
  };

  Result<void> checkHeader();
  Result<void> writeWalHeaderLocked();
  Result<void> catchUpLocked(std::uint64_t storedApplied);
  // Whether the file still holds the last record this log knows, ending at the end offset.
  Result<bool> lastRecordStands();
  Result<bool> headerStands(std::uint64_t size);
  void raiseNextTxIdAbove(std::uint64_t txId);
  Result<void> appendLocked(std::uint64_t txId, std::uint32_t count, std::string_view instructions);
  Result<void> cutLocked(std::uint64_t length, bool sync);
  Result<std::string> readWhole(std::uint64_t size);

  std::unique_ptr<WalFile> file_;
  std::string path_;
  std::uint8_t format_;
  WalOptions options_;

  mutable std::mutex mutex_;
  std::uint64_t endOffset_ = 0;
  std::uint64_t generation_ = 0;
  std::uint64_t nextTxId_ = 0;
  // Bytes of a failed append may lie past the end offset: cut them before the next one.
  bool staleTail_ = false;
  // A reset failed after it had changed the file: the file no longer matches the end
  // offset, so nothing is appended before a reset succeeds.
  bool resetPending_ = false;
  // The last whole v2 record up to the end offset (none when the log holds none), and
  // the one before the latest append (for the cut after a failed commit).
  std::optional<KnownRecord> lastRecord_;
  std::optional<KnownRecord> beforeAppend_;
  // The file no longer matches this view in a way the last record cannot show (a cut
  // elsewhere than at the latest append): the next catchUp walks the whole log.
  bool rescan_ = false;
};

// The log open of a database: Wal::open and then Wal::recover.
Result<std::unique_ptr<Wal>> openWal(WalFileSystem& fileSystem, std::string path,
                                     std::uint8_t format, const WalApplier& applier,
                                     const Wal::V1Replay& replayV1 = {}, WalOptions options = {});

// The log open for a store: "wal.log" in `folder`, format = the store's layout number,
// replayed into `graph` (a Layout A store replays an older v1 log through
// v1ReplayFor unless `replayV1` is given). The caller links the result into the store
// (attachWal).
Result<std::unique_ptr<Wal>> openWalForStore(GraphStore& graph, std::string_view folder,
                                             WalFileSystem& fileSystem = posixWalFileSystem(),
                                             const Wal::V1Replay& replayV1 = {},
                                             WalOptions options = {});

}  // namespace korvane::storage
