#pragma once
// The open write-ahead log ("wal.log") of one database.
//
// A logged commit appends one record of the transaction's instructions and syncs it
// before LMDB commits, and cuts it off again when LMDB's commit fails; after a successful commit
// the log is reset to its header once it has grown past the threshold (the records
// it drops are already in LMDB). At open, the records whose ids lie above the store's
// "_meta:wal_applied" are replayed and a torn tail left by a crash is cut off.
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

// A record whose transaction id does not rise above the one before it.
struct WalSequenceBreak {
  std::size_t offset = 0;  // where its length field starts, in the scanned bytes
  std::uint64_t txId = 0;
  std::uint64_t previous = 0;  // the id of the transaction record before it
};

struct WalApplyResult {
  std::uint64_t applied = 0;   // records written into the store
  std::uint64_t lastTxId = 0;  // the store's applied id after the scan
  // Set when the scan stopped at a record out of sequence.
  std::optional<WalSequenceBreak> outOfSequence;
};

// Applies the v2 records of `bytes` (no file header) whose ids lie above the store's
// applied id, in order; records of other types are passed over. Ids rise from record
// to record; they may jump (a gap is not damage: the id of a failed commit may stay
// used), but a record whose id is not above the one before it stops the scan before
// it, so an older write is never applied over newer data; the result then names it.
// The scan also ends quietly at a zero length or a record that runs past the end. A
// type-3 record shorter than 13 bytes is MalformedWalRecord; an error of the store
// ends the scan and is returned.
Result<WalApplyResult> applyWalRecords(std::string_view bytes, const WalApplier& applier);
Result<WalApplyResult> applyWalRecords(std::string_view bytes, GraphStore& graph);

struct WalOptions {
  // The log is reset to its header after a commit that leaves it strictly larger.
  std::uint64_t truncateThreshold = kWalTruncateThreshold;
};

// What the log open saw, for the caller and for tests.
struct WalRecoveryReport {
  std::uint64_t applied = 0;       // records replayed into the store
  std::uint64_t droppedBytes = 0;  // torn tail cut off, or records not replayed
  bool sawV1Records = false;
  // Set when replay stopped at a record out of sequence (file offset of the record);
  // the log was then reset to its header.
  std::optional<std::uint64_t> outOfSequenceAt;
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

  // The rest of the log open: reads the whole log, replays (through `applier`) the v2
  // records above the applied id, raises the next transaction id above every applied
  // id and cuts a torn tail (synced). A record whose id does not rise stops the replay
  // with a warning naming its offset; the records from it on are never applied, and the
  // log is reset to its header (everything before it is in the store by then). A log holding no
  // more than its header leaves the next id alone: a logged commit takes the larger of it and the
  // stored id + 1 anyway. When the log holds v1 records, `replayV1` runs first and the log is reset
  // to its header afterwards; without it such a log is refused with Unsupported, so nothing in it
  // is lost.
  Result<WalRecoveryReport> recover(const WalApplier& applier, const V1Replay& replayV1 = {});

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

  Result<void> checkHeader();
  Result<void> writeWalHeaderLocked();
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
