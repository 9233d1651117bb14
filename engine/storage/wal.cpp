#include "engine/storage/wal.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/dassert.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/wal_v1.h"

namespace korvane::storage {

namespace {
constexpr std::size_t kWriteBufferSize = 4096;
// A record's head up to the end of its id: length, type and id.
constexpr std::size_t kHeadThroughId = kWalLengthFieldSize + 1 + sizeof(std::uint64_t);

// Collects small pieces and hands them to the file in chunks of at most 4,096 bytes,
// at consecutive offsets.
class BufferedWriter {
 public:
  BufferedWriter(WalFile& file, std::uint64_t offset) : file_(file), offset_(offset) {}

  Result<void> write(std::string_view bytes) {
    while (!bytes.empty()) {
      if (used_ == 0 && bytes.size() >= kWriteBufferSize) {
        // At least a whole buffer's worth: no point copying it first.
        KORVANE_TRY_VOID(file_.writeAt(offset_, bytes));
        offset_ += bytes.size();
        return {};
      }
      const std::size_t take = std::min(bytes.size(), kWriteBufferSize - used_);
      bytes.copy(buffer_.data() + used_, take);
      used_ += take;
      bytes.remove_prefix(take);
      if (used_ == kWriteBufferSize) KORVANE_TRY_VOID(flush());
    }
    return {};
  }

  Result<void> flush() {
    if (used_ == 0) return {};
    KORVANE_TRY_VOID(file_.writeAt(offset_, std::string_view(buffer_.data(), used_)));
    offset_ += used_;
    used_ = 0;
    return {};
  }

 private:
  WalFile& file_;
  std::uint64_t offset_;
  std::array<char, kWriteBufferSize> buffer_{};
  std::size_t used_ = 0;
};

// Whether a whole transaction record starts at `at` of `bytes`: its length fits what
// remains, its id lies above `after`, and the instructions it counts (at least one,
// each a put or a delete) fill it exactly.
bool wholeTransactionAt(std::string_view bytes, std::size_t at, std::uint64_t after) {
  if (bytes.size() - at < kWalRecordHeadSize) return false;
  const std::uint32_t length = loadLe32(bytes.data() + at);
  if (length < kWalRecordMinLength || length > bytes.size() - at - kWalLengthFieldSize) {
    return false;
  }
  auto transaction = decodeWalTransaction(bytes.substr(at + kWalLengthFieldSize, length));
  if (!transaction || transaction->txId <= after || transaction->count == 0) return false;
  WalInstructionReader reader(transaction->instructions, transaction->count);
  for (;;) {
    auto instruction = reader.next();
    if (!instruction) return false;
    if (!*instruction) break;
    const std::uint8_t op = (*instruction)->op;
    if (op != static_cast<std::uint8_t>(WalOp::kPut) &&
        op != static_cast<std::uint8_t>(WalOp::kDelete)) {
      return false;
    }
  }
  return reader.position() == transaction->instructions.size();
}

// Where the framing of `bytes` stopped at `stop` (a length that is zero or runs past
// the end): the first whole transaction record after it with an id above `after`,
// none when there is none. A crash tears only the last record, so bytes after a torn
// record hold no whole record; one found means the log is damaged in its middle and
// the records after the damage were committed.
std::optional<std::size_t> wholeRecordAfter(std::string_view bytes, std::size_t stop,
                                            std::uint64_t after) {
  for (std::size_t at = stop + 1; at + kWalRecordHeadSize <= bytes.size(); ++at) {
    if (wholeTransactionAt(bytes, at, after)) return at;
  }
  return std::nullopt;
}

Error damagedInTheMiddle(std::uint64_t damageAt, std::uint64_t nextAt) {
  log::error(log_scope::kWal, "WAL: the record at offset ", damageAt,
             " is damaged (its length does not fit), but whole records follow it from offset ",
             nextAt, "; refusing to open the log, nothing was cut");
  return Error::StorageCorrupt;
}

}  // namespace

WalApplier walApplierFor(GraphStore& graph) {
  WalApplier applier;
  applier.walAppliedTxId = [&graph] { return graph.walAppliedTxId(); };
  applier.applyWalTransaction = [&graph](std::uint64_t txId, std::string_view instructions,
                                         std::uint32_t count) {
    return graph.applyWalTransaction(txId, instructions, count);
  };
  return applier;
}

Result<WalScan> scanWalRecords(std::string_view bytes, std::uint64_t appliedTxId) {
  WalScan scan;
  try {
    // The ids first: whether a record is in order depends on every record after it.
    std::vector<std::uint64_t> lowestLater;
    {
      WalFrameReader reader(bytes);
      while (auto frame = reader.next()) {
        if (frame->type() != static_cast<std::uint8_t>(WalRecordType::kTransaction)) continue;
        auto transaction = decodeWalTransaction(frame->body);
        if (!transaction) return fail(transaction.error());
        lowestLater.push_back(transaction->txId);
      }
      scan.end = reader.position();
    }
    // Turned in place into the lowest id after each record (the last one's is unused).
    std::uint64_t lowest = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t i = lowestLater.size(); i-- > 0;) {
      const std::uint64_t id = lowestLater[i];
      lowestLater[i] = lowest;
      lowest = std::min(lowest, id);
    }

    WalFrameReader reader(bytes);
    std::size_t index = 0;
    while (auto frame = reader.next()) {
      if (frame->type() != static_cast<std::uint8_t>(WalRecordType::kTransaction)) continue;
      const WalTransaction transaction = *decodeWalTransaction(frame->body);
      const WalRecordView view{frame->offset, transaction.txId, transaction.count,
                               transaction.instructions};
      const bool hasLater = index + 1 < lowestLater.size();
      const std::uint64_t later = lowestLater[index++];
      scan.last = view;
      // An id followed by one not above it was not written in this log's order: applying
      // it could put an older write over newer data.
      if (hasLater && later <= view.txId) {
        if (scan.outOfOrder++ == 0) {
          scan.firstOutOfOrder = WalSequenceBreak{view.offset, view.txId, later};
        }
        continue;
      }
      if (view.txId <= appliedTxId) continue;
      scan.toApply.push_back(view);
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return scan;
}

void warnOutOfOrder(const WalScan& scan, std::uint64_t base) {
  if (scan.outOfOrder == 0) return;
  const WalSequenceBreak& first = *scan.firstOutOfOrder;
  log::warn(log_scope::kWal, "WAL: record at offset ", base + first.offset, " has transaction id ",
            first.txId, ", not below the id ", first.later,
            " after it; it is out of order and not replayed");
  if (scan.outOfOrder > 1) {
    log::warn(log_scope::kWal, "WAL: ", scan.outOfOrder - 1,
              " more record(s) out of order were not replayed");
  }
}

Result<WalApplyResult> applyWalRecords(std::string_view bytes, const WalApplier& applier) {
  auto applied = applier.walAppliedTxId();
  if (!applied) return fail(applied.error());
  auto scan = scanWalRecords(bytes, *applied);
  if (!scan) return fail(scan.error());
  warnOutOfOrder(*scan, 0);
  WalApplyResult result;
  result.lastTxId = *applied;
  result.outOfOrder = scan->outOfOrder;
  result.firstOutOfOrder = scan->firstOutOfOrder;
  for (const WalRecordView& record : scan->toApply) {
    KORVANE_TRY_VOID(applier.applyWalTransaction(record.txId, record.instructions, record.count));
    ++result.applied;
    result.lastTxId = record.txId;
  }
  return result;
}

Result<WalApplyResult> applyWalRecords(std::string_view bytes, GraphStore& graph) {
  return applyWalRecords(bytes, walApplierFor(graph));
}

WalFileLock::~WalFileLock() {
  if (file_ != nullptr) file_->unlock();
}

Wal::Wal(std::unique_ptr<WalFile> file, std::string path, std::uint8_t format, WalOptions options)
    : file_(std::move(file)), path_(std::move(path)), format_(format), options_(options) {}

Wal::~Wal() = default;

Result<std::unique_ptr<Wal>> Wal::open(WalFileSystem& fileSystem, std::string path,
                                       std::uint8_t format, WalOptions options) {
  auto file = fileSystem.openReadWrite(path);
  if (!file) return fail(file.error());
  std::unique_ptr<Wal> wal(new (std::nothrow)
                               Wal(std::move(*file), std::move(path), format, options));
  if (!wal) return fail(Error::OutOfMemory);
  {
    // Another process may be creating the same log.
    auto held = wal->lockFile();
    if (!held) return fail(held.error());
    KORVANE_TRY_VOID(wal->checkHeader());
  }
  return wal;
}

Result<WalFileLock> Wal::lockFile() {
  KORVANE_TRY_VOID(file_->lock());
  return WalFileLock(*file_);
}

Result<void> Wal::checkHeader() {
  std::lock_guard lock(mutex_);
  auto size = file_->size();
  if (!size) return fail(size.error());
  endOffset_ = *size;

  if (*size == 0) {
    if (headerLength() == 0) return {};
    KORVANE_TRY_VOID(file_->writeAt(0, encodeWalHeader(format_)));
    KORVANE_TRY_VOID(file_->sync());
    endOffset_ = headerLength();
    return {};
  }

  std::array<char, kWalHeaderSize> head{};
  auto got = file_->readAt(0, head);
  if (!got) return fail(got.error());
  const std::string_view read(head.data(), *got);
  if (read.size() >= kWalMagic.size() && read.starts_with(kWalMagic)) {
    if (read.size() == kWalMagic.size()) return fail(Error::IncompatibleWalFormat);
    if (static_cast<std::uint8_t>(read[4]) != format_) return fail(Error::IncompatibleWalFormat);
    return {};
  }
  // A headerless log is the Layout A form (or an older v1 log); Layout B always has one.
  if (headerLength() != 0) return fail(Error::IncompatibleWalFormat);
  return {};
}

Result<std::string> Wal::readWhole(std::uint64_t size) {
  if (size > std::numeric_limits<std::size_t>::max()) return fail(Error::OutOfMemory);
  std::string bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(Error::OutOfMemory);
  }
  auto got = file_->readAt(0, bytes);
  if (!got) return fail(got.error());
  if (*got != bytes.size()) return fail(Error::EndOfStream);
  return bytes;
}

void Wal::raiseNextTxIdAbove(std::uint64_t txId) {
  // Ids are used up when the largest one is: the next logged commit then fails with
  // Overflow rather than reusing an id.
  const std::uint64_t after = txId == std::numeric_limits<std::uint64_t>::max() ? txId : txId + 1;
  nextTxId_ = std::max(nextTxId_, after);
}

Result<WalRecoveryReport> Wal::recover(const WalApplier& applier, const V1Replay& replayV1) {
  WalRecoveryReport report;
  const std::uint64_t header = headerLength();
  std::string whole;
  WalScan scan;
  std::uint64_t storedApplied = 0;
  {
    // While it is held, no other process is between the append of a record and LMDB's
    // commit of it, so the applied id read now tells exactly which records LMDB lacks:
    // read apart, a record whose commit is under way would be replayed after that
    // commit and after newer ones, over their data.
    auto held = lockFile();
    if (!held) return fail(held.error());
    std::uint64_t fileSize;
    {
      std::lock_guard lock(mutex_);
      auto size = file_->size();
      if (!size) return fail(size.error());
      fileSize = *size;
    }
    if (fileSize <= header) {
      std::lock_guard lock(mutex_);
      endOffset_ = fileSize;
      lastRecord_.reset();
      return report;
    }
    auto bytes = readWhole(fileSize);
    if (!bytes) return fail(bytes.error());
    whole = std::move(*bytes);
    const std::string_view records = std::string_view(whole).substr(header);

    WalFrameReader frames(records);
    while (auto frame = frames.next()) {
      const std::uint8_t type = frame->type();
      if (type == static_cast<std::uint8_t>(WalRecordType::kWrite) ||
          type == static_cast<std::uint8_t>(WalRecordType::kCommit)) {
        report.sawV1Records = true;
      }
    }
    const std::uint64_t validEnd = header + frames.position();

    if (report.sawV1Records) {
      log::info(log_scope::kWal, "WAL: v1 log found, replaying it before switching to v2");
      // Dropping a v1 log unreplayed would lose its uncommitted transactions.
      if (!replayV1) return fail(Error::Unsupported);
      KORVANE_TRY_VOID(replayV1(*this));
    }

    auto applied = applier.walAppliedTxId();
    if (!applied) return fail(applied.error());
    storedApplied = *applied;
    auto scanned = scanWalRecords(records.substr(0, frames.position()), storedApplied);
    if (!scanned) return fail(scanned.error());
    scan = std::move(*scanned);
    report.outOfOrder = scan.outOfOrder;
    if (scan.firstOutOfOrder) report.firstOutOfOrderAt = header + scan.firstOutOfOrder->offset;
    warnOutOfOrder(scan, header);

    if (report.sawV1Records) {
      // Only an older program wrote v1 records, and every open of this one migrates
      // them: no process of this one writes here yet, so the replay may hold the lock.
      for (const WalRecordView& record : scan.toApply) {
        KORVANE_TRY_VOID(
            applier.applyWalTransaction(record.txId, record.instructions, record.count));
        ++report.applied;
      }
      KORVANE_TRY_VOID(writeWalHeader());
      log::info(log_scope::kWal, "WAL: migrated to v2 (v1 log emptied)");
      return report;
    }

    if (validEnd < fileSize) {
      const std::uint64_t after = scan.last ? scan.last->txId : 0;
      if (auto next = wholeRecordAfter(records, frames.position(), after)) {
        return fail(damagedInTheMiddle(validEnd, header + *next));
      }
    }

    std::lock_guard lock(mutex_);
    if (validEnd < fileSize) {
      report.droppedBytes = fileSize - validEnd;
      log::warn(log_scope::kWal, "WAL: dropping ", report.droppedBytes,
                " byte(s) of incomplete record at the end of the log");
      KORVANE_TRY_VOID(cutLocked(validEnd, /*sync=*/true));
    } else {
      endOffset_ = fileSize;
    }
    lastRecord_.reset();
    std::uint64_t knownEnd = header;
    if (scan.last) {
      lastRecord_ = KnownRecord{header + scan.last->offset, scan.last->txId};
      knownEnd = lastRecord_->start + kWalRecordHeadSize + scan.last->instructions.size();
      raiseNextTxIdAbove(scan.last->txId);
    }
    // Records of another type after the last transaction: the next catch-up walks the
    // log again rather than take the file for one another process reset.
    rescan_ = knownEnd != validEnd;
    raiseNextTxIdAbove(storedApplied);
  }

  // Applied with the lock released: each apply needs LMDB's writer lock, which a writer
  // of another process holds while it waits for the file lock. The store applies a
  // record only above the applied id it holds then, so one that another process has
  // replayed or committed past meanwhile is passed over.
  for (const WalRecordView& record : scan.toApply) {
    KORVANE_TRY_VOID(applier.applyWalTransaction(record.txId, record.instructions, record.count));
    ++report.applied;
    std::lock_guard lock(mutex_);
    raiseNextTxIdAbove(record.txId);
  }
  if (report.applied > 0) {
    log::info(log_scope::kWal, "WAL: recovery applied ", report.applied, " transaction(s)");
  }
  return report;
}

Result<void> Wal::catchUp(std::uint64_t storedApplied) {
  std::lock_guard lock(mutex_);
  return catchUpLocked(storedApplied);
}

Result<bool> Wal::lastRecordStands() {
  if (!lastRecord_) return endOffset_ == headerLength();
  const KnownRecord& known = *lastRecord_;
  if (endOffset_ < known.start + kWalRecordHeadSize) return false;
  std::array<char, kHeadThroughId> head{};
  auto got = file_->readAt(known.start, head);
  if (!got) return fail(got.error());
  if (*got < head.size()) return false;
  return loadLe32(head.data()) == endOffset_ - known.start - kWalLengthFieldSize &&
         static_cast<std::uint8_t>(head[4]) ==
             static_cast<std::uint8_t>(WalRecordType::kTransaction) &&
         loadLe64(head.data() + 5) == known.txId;
}

Result<bool> Wal::headerStands(std::uint64_t size) {
  const std::string expected = encodeWalHeader(format_);
  if (expected.empty()) return true;
  if (size < expected.size()) return false;
  std::array<char, kWalHeaderSize> head{};
  auto got = file_->readAt(0, head);
  if (!got) return fail(got.error());
  return std::string_view(head.data(), *got) == expected;
}

Result<void> Wal::catchUpLocked(std::uint64_t storedApplied) {
  const std::uint64_t header = headerLength();
  auto size = file_->size();
  if (!size) return fail(size.error());
  bool known = !rescan_ && !resetPending_ && *size >= endOffset_ && endOffset_ >= header;
  if (known) {
    auto stands = lastRecordStands();
    if (!stands) return fail(stands.error());
    known = *stands;
  }
  std::optional<KnownRecord> last = lastRecord_;
  std::uint64_t position = endOffset_;
  std::uint64_t lastEnd = endOffset_;  // where `last` ends (the header when there is none)
  if (!known) {
    auto headerOk = headerStands(*size);
    if (!headerOk) return fail(headerOk.error());
    // Only a reset that stopped after emptying the file leaves it without its header;
    // no record can follow such a file's start.
    if (!*headerOk) return writeWalHeaderLocked();
    // The records this log knew are gone: another process reset the file.
    if (!rescan_ || resetPending_) ++generation_;
    resetPending_ = false;
    position = header;
    last.reset();
    lastEnd = header;
  }
  rescan_ = false;
  staleTail_ = false;

  // Only the heads of the records are read. Records whose ids lie above the applied id
  // are cut only when nothing after them is committed.
  std::optional<std::uint64_t> cutAt;
  std::optional<KnownRecord> lastBeforeCut;
  std::uint64_t lastEndBeforeCut = 0;
  std::array<char, kHeadThroughId> head{};
  while (*size - position >= kWalLengthFieldSize) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(head.size(), *size - position));
    auto got = file_->readAt(position, std::span<char>(head.data(), want));
    if (!got) return fail(got.error());
    if (*got < kWalLengthFieldSize) break;
    const std::uint32_t length = loadLe32(head.data());
    if (length == 0 || length > *size - position - kWalLengthFieldSize) break;
    if (length >= kWalRecordMinLength && *got == head.size() &&
        static_cast<std::uint8_t>(head[4]) ==
            static_cast<std::uint8_t>(WalRecordType::kTransaction)) {
      const std::uint64_t id = loadLe64(head.data() + 5);
      raiseNextTxIdAbove(id);
      if (id > storedApplied) {
        if (!cutAt) {
          cutAt = position;
          lastBeforeCut = last;
          lastEndBeforeCut = lastEnd;
        }
      } else {
        cutAt.reset();
      }
      last = KnownRecord{position, id};
      lastEnd = position + kWalLengthFieldSize + length;
    }
    position += kWalLengthFieldSize + length;
  }
  if (position < *size) {
    // Framing stopped short of the end: a torn last record, unless whole records
    // follow the damage, which no cut may drop.
    std::string tail;
    try {
      tail.resize(static_cast<std::size_t>(*size - position));
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    } catch (const std::length_error&) {
      return fail(Error::OutOfMemory);
    }
    auto got = file_->readAt(position, tail);
    if (!got) return fail(got.error());
    tail.resize(*got);
    const std::uint64_t after = last ? last->txId : 0;
    if (auto next = wholeRecordAfter(tail, 0, after)) {
      return fail(damagedInTheMiddle(position, position + *next));
    }
  }
  std::uint64_t end = position;
  if (cutAt) {
    end = *cutAt;
    last = lastBeforeCut;
    lastEnd = lastEndBeforeCut;
  }
  if (end < *size) {
    // Nobody else is appending: these bytes are a record torn by a process that died
    // writing it, or records of commits that never happened.
    log::warn(log_scope::kWal, "WAL: dropping ", *size - end, " byte(s) from offset ", end,
              " at the end of the log: an incomplete record, or records whose commit never "
              "happened");
    KORVANE_TRY_VOID(file_->setLength(end));
    KORVANE_TRY_VOID(file_->sync());
  }
  endOffset_ = end;
  lastRecord_ = last;
  beforeAppend_.reset();
  // Records of another type after the last transaction: walked again next time.
  rescan_ = lastEnd != end;
  return {};
}

Result<void> Wal::cutLocked(std::uint64_t length, bool sync) {
  KORVANE_TRY_VOID(file_->setLength(length));
  if (sync) KORVANE_TRY_VOID(file_->sync());
  endOffset_ = length;
  staleTail_ = false;
  return {};
}

Result<std::uint64_t> Wal::appendWalRecord(std::uint64_t txId, std::uint32_t count,
                                           std::string_view instructions) {
  if (instructions.size() > kWalMaxInstructionBytes) return fail(Error::WalRecordTooLarge);
  std::lock_guard lock(mutex_);
  if (resetPending_) KORVANE_TRY_VOID(writeWalHeaderLocked());
  if (staleTail_) KORVANE_TRY_VOID(cutLocked(endOffset_, /*sync=*/false));
  const std::uint64_t start = endOffset_;
  auto written = appendLocked(txId, count, instructions);
  if (!written) {
    // Whatever part of the record reached the file must not be read as a record later:
    // cut it now, or before the next append when that fails too.
    staleTail_ = !file_->setLength(start).has_value();
    return fail(written.error());
  }
  endOffset_ = start + kWalRecordHeadSize + instructions.size();
  beforeAppend_ = lastRecord_;
  lastRecord_ = KnownRecord{start, txId};
  return start;
}

Result<void> Wal::appendLocked(std::uint64_t txId, std::uint32_t count,
                               std::string_view instructions) {
  std::string head;
  head.reserve(kWalRecordHeadSize);
  appendWalRecordHead(head, txId, count, instructions.size());
  KORVANE_DASSERT(head.size() == kWalRecordHeadSize);
  BufferedWriter writer(*file_, endOffset_);
  KORVANE_TRY_VOID(writer.write(head));
  KORVANE_TRY_VOID(writer.write(instructions));
  KORVANE_TRY_VOID(writer.flush());
  // The record must be durable before LMDB's commit is: a commit LMDB keeps after a
  // power loss whose record is gone would never reach a standby.
  return file_->sync();
}

Result<void> Wal::removeWalRecord(std::uint64_t offset) {
  std::lock_guard lock(mutex_);
  if (offset < headerLength() || offset > endOffset_) return fail(Error::WalOffsetOutOfRange);
  const std::uint64_t end = endOffset_;
  if (auto cut = cutLocked(offset, /*sync=*/false); !cut) {
    // The record stays; the next catch-up walks the log and cuts it with its id unused.
    rescan_ = true;
    return cut;
  }
  if (lastRecord_ && offset == lastRecord_->start) {
    lastRecord_ = std::exchange(beforeAppend_, std::nullopt);
  } else if (offset != end) {
    lastRecord_.reset();
    rescan_ = true;
  }
  return {};
}

bool Wal::truncationDue() const {
  std::lock_guard lock(mutex_);
  return endOffset_ > options_.truncateThreshold || resetPending_;
}

void Wal::truncateWalIfLarge() {
  std::lock_guard lock(mutex_);
  if (endOffset_ <= options_.truncateThreshold && !resetPending_) return;
  auto reset = writeWalHeaderLocked();
  if (!reset) {
    log::warn(log_scope::kWal, "WAL: truncation failed (", errorName(reset.error()),
              "); will retry after the next commit");
  }
}

Result<void> Wal::writeWalHeader() {
  std::lock_guard lock(mutex_);
  return writeWalHeaderLocked();
}

Result<void> Wal::writeWalHeaderLocked() {
  KORVANE_TRY_VOID(file_->setLength(0));
  // From here the file no longer matches the end offset until the reset completes.
  resetPending_ = true;
  lastRecord_.reset();
  beforeAppend_.reset();
  const std::string header = encodeWalHeader(format_);
  if (!header.empty()) KORVANE_TRY_VOID(file_->writeAt(0, header));
  KORVANE_TRY_VOID(file_->sync());
  endOffset_ = header.size();
  staleTail_ = false;
  resetPending_ = false;
  rescan_ = false;
  ++generation_;
  return {};
}

Result<std::uint64_t> Wal::takeTxId(std::uint64_t storedApplied) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // The largest id is never handed out, so that the next id always lies above it.
  if (storedApplied == kMax) return fail(Error::Overflow);
  const std::uint64_t id = std::max(storedApplied + 1, nextTxId_);
  if (id == kMax) return fail(Error::Overflow);
  nextTxId_ = id + 1;
  return id;
}

std::pair<std::uint64_t, std::uint64_t> Wal::endAndGeneration() const {
  std::lock_guard lock(mutex_);
  return {endOffset_, generation_};
}

std::uint64_t Wal::endOffset() const {
  std::lock_guard lock(mutex_);
  return endOffset_;
}

std::uint64_t Wal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

Result<std::unique_ptr<Wal>> openWal(WalFileSystem& fileSystem, std::string path,
                                     std::uint8_t format, const WalApplier& applier,
                                     const Wal::V1Replay& replayV1, WalOptions options) {
  auto wal = Wal::open(fileSystem, std::move(path), format, options);
  if (!wal) return fail(wal.error());
  auto recovered = (*wal)->recover(applier, replayV1);
  if (!recovered) return fail(recovered.error());
  return std::move(*wal);
}

Result<std::unique_ptr<Wal>> openWalForStore(GraphStore& graph, std::string_view folder,
                                             WalFileSystem& fileSystem,
                                             const Wal::V1Replay& replayV1, WalOptions options) {
  std::string path(folder);
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path.append("wal.log");
  // Only the older layout ever wrote the older log format.
  Wal::V1Replay replay = replayV1;
  if (!replay && graph.layout() == StorageLayout::kLayoutA) replay = v1ReplayFor(graph);
  return openWal(fileSystem, std::move(path), static_cast<std::uint8_t>(graph.layout()),
                 walApplierFor(graph), replay, options);
}

}  // namespace korvane::storage
