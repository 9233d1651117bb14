#include "engine/storage/wal.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>

#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/wal_v1.h"

namespace korvane::storage {

namespace {
constexpr std::size_t kWriteBufferSize = 4096;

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

Result<WalApplyResult> applyWalRecords(std::string_view bytes, const WalApplier& applier) {
  auto applied = applier.walAppliedTxId();
  if (!applied) return fail(applied.error());
  WalApplyResult result;
  result.lastTxId = *applied;
  std::optional<std::uint64_t> previous;
  WalFrameReader reader(bytes);
  while (auto frame = reader.next()) {
    if (frame->type() != static_cast<std::uint8_t>(WalRecordType::kTransaction)) continue;
    auto transaction = decodeWalTransaction(frame->body);
    if (!transaction) return fail(transaction.error());
    const std::uint64_t id = transaction->txId;
    // Ids may jump (an id whose commit failed is not always handed out again), but
    // they never fall or repeat: such a record was not written by this log's writer.
    if (previous && id <= *previous) {
      result.outOfSequence = WalSequenceBreak{frame->offset, id, *previous};
      break;
    }
    previous = id;
    if (id <= result.lastTxId) continue;
    KORVANE_TRY_VOID(
        applier.applyWalTransaction(id, transaction->instructions, transaction->count));
    ++result.applied;
    result.lastTxId = id;
  }
  return result;
}

Result<WalApplyResult> applyWalRecords(std::string_view bytes, GraphStore& graph) {
  return applyWalRecords(bytes, walApplierFor(graph));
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
  KORVANE_TRY_VOID(wal->checkHeader());
  return wal;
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

Result<WalRecoveryReport> Wal::recover(const WalApplier& applier, const V1Replay& replayV1) {
  WalRecoveryReport report;
  const std::uint64_t header = headerLength();
  std::uint64_t fileSize;
  {
    std::lock_guard lock(mutex_);
    auto size = file_->size();
    if (!size) return fail(size.error());
    fileSize = *size;
  }

  std::string whole;
  std::uint64_t validEnd = fileSize;
  if (fileSize > header) {
    auto bytes = readWhole(fileSize);
    if (!bytes) return fail(bytes.error());
    whole = std::move(*bytes);
    const std::string_view records = std::string_view(whole).substr(header);

    WalFrameReader scan(records);
    while (auto frame = scan.next()) {
      const std::uint8_t type = frame->type();
      if (type == static_cast<std::uint8_t>(WalRecordType::kWrite) ||
          type == static_cast<std::uint8_t>(WalRecordType::kCommit)) {
        report.sawV1Records = true;
      }
    }
    validEnd = header + scan.position();

    if (report.sawV1Records) {
      log::info(log_scope::kWal, "WAL: v1 log found, replaying it before switching to v2");
      // Dropping a v1 log unreplayed would lose its uncommitted transactions.
      if (!replayV1) return fail(Error::Unsupported);
      KORVANE_TRY_VOID(replayV1(*this));
    }

    auto applied = applyWalRecords(records.substr(0, scan.position()), applier);
    if (!applied) return fail(applied.error());
    report.applied = applied->applied;
    if (applied->outOfSequence) {
      const WalSequenceBreak& at = *applied->outOfSequence;
      report.outOfSequenceAt = header + at.offset;
      report.droppedBytes = fileSize - *report.outOfSequenceAt;
      log::warn(log_scope::kWal, "WAL: record at offset ", *report.outOfSequenceAt,
                " has transaction id ", at.txId, ", not above the id ", at.previous,
                " before it; replay stops there, and the database keeps what it committed");
    }
    // Ids are used up when the store has applied the largest one; the next logged
    // commit then fails with Overflow rather than reusing an id.
    const std::uint64_t afterLast = applied->lastTxId == std::numeric_limits<std::uint64_t>::max()
                                        ? applied->lastTxId
                                        : applied->lastTxId + 1;
    nextTxId_ = std::max(nextTxId_, afterLast);
    if (applied->applied > 0) {
      log::info(log_scope::kWal, "WAL: recovery applied ", applied->applied, " transaction(s)");
    }
  }

  if (report.sawV1Records) {
    KORVANE_TRY_VOID(writeWalHeader());
    log::info(log_scope::kWal, "WAL: migrated to v2 (v1 log emptied)");
    return report;
  }
  if (report.outOfSequenceAt) {
    // Later records would follow the refused ones and never be replayed; what came
    // before them is in the store now.
    KORVANE_TRY_VOID(writeWalHeader());
    log::warn(log_scope::kWal, "WAL: log reset; ", report.droppedBytes, " byte(s) from offset ",
              *report.outOfSequenceAt, " were not replayed");
    return report;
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
  return report;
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
  return start;
}

Result<void> Wal::appendLocked(std::uint64_t txId, std::uint32_t count,
                               std::string_view instructions) {
  std::string head;
  head.reserve(kWalRecordHeadSize);
  appendWalRecordHead(head, txId, count, instructions.size());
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
  return cutLocked(offset, /*sync=*/false);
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
  const std::string header = encodeWalHeader(format_);
  if (!header.empty()) KORVANE_TRY_VOID(file_->writeAt(0, header));
  KORVANE_TRY_VOID(file_->sync());
  endOffset_ = header.size();
  staleTail_ = false;
  resetPending_ = false;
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
