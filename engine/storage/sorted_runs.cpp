/*
 * Buffers rows as bytes plus one handle each, sorts the handles, and hands the rows over straight
 * from memory or through run files merged with a heap. add spills when the next row would pass a
 * limit; drain spills the remainder if a run exists, merges groups until few enough runs are left,
 * then merges those into the sink. A run's name enters runs_ only once its file is complete and
 * closed.
 */
#include "engine/storage/sorted_runs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <queue>

#include "base/byte_order.h"
#include "base/posix.h"
#include "base/str_cat.h"
#include "engine/storage/wal_file.h"

namespace korvane::storage {

namespace {

constexpr std::size_t kFileBufferSize = 64 * 1024;

Result<void> writeAll(int fd, const char* data, std::size_t size, std::string_view path) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fileError(errno, "write", path));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Writes rows to a run file through a buffer.
class RunWriter {
 public:
  RunWriter(UniqueFd fd, std::string path) : fd_(std::move(fd)), path_(std::move(path)) {
    out_.reserve(kFileBufferSize + SortedRuns::kMaxRowSize);
  }
  Result<void> write(std::string_view row) {
    // The cast loses nothing: add refuses rows above 0xFFFF bytes, the largest length 16 bits can
    // hold.
    appendBe16(out_, static_cast<std::uint16_t>(row.size()));
    out_.append(row);
    if (out_.size() >= kFileBufferSize) return flush();
    return {};
  }
  Result<void> finish() {
    KORVANE_TRY_VOID(flush());
    // Closing by hand lets a close error fail the run; release gives the descriptor up first, so
    // the destructor does not close it again.
    if (::close(fd_.release()) != 0) return fail(fileError(errno, "close", path_));
    return {};
  }

 private:
  Result<void> flush() {
    KORVANE_TRY_VOID(writeAll(fd_.get(), out_.data(), out_.size(), path_));
    out_.clear();
    return {};
  }
  UniqueFd fd_;
  std::string path_;
  std::string out_;
};

// Reads one run file row by row through a buffer.
class RunReader {
 public:
  Result<void> open(std::string path) {
    path_ = std::move(path);
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid()) return fail(fileError(errno, "open", path_));
    // Has room for the largest record, 2 + 65535 bytes, because fill moves its unread part to the
    // front before reading on.
    buffer_.resize(kFileBufferSize + SortedRuns::kMaxRowSize + 2);
    return advance();
  }
  bool exhausted() const { return exhausted_; }
  std::string_view row() const { return row_; }

  // Moves to the next row, or marks the reader exhausted at the end of the file.
  Result<void> advance() {
    auto head = fill(2);
    if (!head) return fail(head.error());
    if (!*head) {
      exhausted_ = true;
      return {};
    }
    const std::size_t length = loadBe16(buffer_.data() + pos_);
    // The length bytes stay unread until the whole record is in, because this call may move it and
    // reset pos_. For the bytes 00 03 61 62 63 it asks for 5, row_ becomes "abc" and pos_ grows by
    // 5.
    auto body = fill(2 + length);
    if (!body) return fail(body.error());
    if (!*body) return fail(Error::TruncatedRunFile);
    row_ = std::string_view(buffer_.data() + pos_ + 2, length);
    pos_ += 2 + length;
    return {};
  }

 private:
  // Makes `n` unread bytes available at pos_; false at a clean end of the file (no
  // unread byte at all), TruncatedRunFile when it ends with fewer than `n`.
  Result<bool> fill(std::size_t n) {
    if (end_ - pos_ >= n) return true;
    std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
    end_ -= pos_;
    pos_ = 0;
    while (end_ < n) {
      ssize_t got = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
      if (got < 0) {
        if (errno == EINTR) continue;
        return fail(fileError(errno, "read", path_));
      }
      if (got == 0) break;
      end_ += static_cast<std::size_t>(got);
    }
    if (end_ >= n) return true;
    // When advance asks for 2 bytes, none left means the file ended between rows; 1 left means it
    // ended inside a length, which is an error.
    if (end_ == 0) return false;
    return fail(Error::TruncatedRunFile);
  }

  UniqueFd fd_;
  std::string path_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::string_view row_;
  bool exhausted_ = false;
};

// Loaded big-endian, the bytes compare as an integer in bytewise order: "a" gives
// 0x6100000000000000, below "b". Zero padding makes "a" and "a" plus a zero byte equal here, so
// equal prefixes still need the full rows compared.
std::uint64_t prefixOf(std::string_view row) {
  char head[8] = {};
  std::memcpy(head, row.data(), std::min<std::size_t>(row.size(), 8));
  return loadBe64(head);
}

}  // namespace

std::string SortedRuns::runPath(std::string_view name) const {
  return strCat(folder_.path(), "/", name);
}

SortedRuns::SortedRuns(std::string parent, std::string prefix, Limits limits,
                       std::string exactFolder)
    : parent_(std::move(parent)),
      prefix_(std::move(prefix)),
      limits_(limits),
      exactFolder_(std::move(exactFolder)) {
  limits_.maxRows = std::max<std::size_t>(limits_.maxRows, 1);
  // Offsets into the buffer are 32-bit.
  limits_.maxBytes = std::min<std::size_t>(limits_.maxBytes, UINT32_MAX);
}

Result<void> SortedRuns::add(std::string_view row) {
  if (row.size() > kMaxRowSize) return fail(Error::KeyTooLong);
  // A spill allocates too (the run's name, its writer, the list of runs); a failure
  // there leaves the buffer as it was, so the caller may stop or try again.
  try {
    // An empty buffer is not spilled, so a single row above maxBytes is still taken. Otherwise,
    // with maxBytes 100, 70 bytes used and a row of 20, 70 + 20 + 16 gives 106 and the buffer is
    // spilled first.
    if (!handles_.empty() && (handles_.size() >= limits_.maxRows ||
                              memoryUsed() + row.size() + sizeof(Handle) > limits_.maxBytes)) {
      KORVANE_TRY_VOID(spill());
    }
    handles_.push_back({prefixOf(row), static_cast<std::uint32_t>(bytes_.size()),
                        static_cast<std::uint16_t>(row.size())});
    bytes_.append(row);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

// Only the handles move; the bytes stay where the offsets point. Differing prefixes settle a
// comparison without reading the rows.
void SortedRuns::sortBuffer() {
  std::sort(handles_.begin(), handles_.end(), [this](const Handle& a, const Handle& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return row(a) < row(b);
  });
}

Result<std::string> SortedRuns::newRunFile(UniqueFd& fd) {
  if (!folder_.made()) {
    auto made = exactFolder_.empty() ? ScratchFolder::make(parent_, prefix_)
                                     : ScratchFolder::makeExact(exactFolder_);
    if (!made) return fail(made.error());
    folder_ = std::move(*made);
  }
  // The number goes up even if the open or a later write fails, so a repeated spill gets a fresh
  // name and O_EXCL does not trip over a leftover file.
  std::string name = strCat("run_", nextRun_++, ".bin");
  const std::string path = runPath(name);
  fd.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fileError(errno, "open", path));
  folder_.adopt(name);
  return name;
}

Result<void> SortedRuns::spill() {
  // Room for the run's entries first: once its file is written, taking it into the
  // lists must not fail, or the buffer would be kept and written a second time.
  runs_.reserve(runs_.size() + 1);
  spilledRows_.reserve(spilledRows_.size() + 1);
  sortBuffer();
  UniqueFd fd;
  auto name = newRunFile(fd);
  if (!name) return fail(name.error());
  RunWriter writer(std::move(fd), runPath(*name));
  for (const Handle& handle : handles_) KORVANE_TRY_VOID(writer.write(row(handle)));
  KORVANE_TRY_VOID(writer.finish());
  runs_.push_back(std::move(*name));
  spilledRows_.push_back(handles_.size());
  // Reached only with the run complete: an earlier failure returns with the rows still buffered
  // and the run not listed.
  handles_.clear();
  bytes_.clear();
  return {};
}

Result<std::uint64_t> SortedRuns::mergeInto(const std::vector<std::string>& runs,
                                            const Sink& sink) {
  std::vector<std::unique_ptr<RunReader>> readers;
  for (const std::string& name : runs) {
    readers.push_back(std::make_unique<RunReader>());
    KORVANE_TRY_VOID(readers.back()->open(runPath(name)));
  }
  // priority_queue keeps its greatest element on top, so the reversed comparison brings up the
  // smallest row.
  auto later = [](const RunReader* a, const RunReader* b) { return a->row() > b->row(); };
  std::priority_queue<RunReader*, std::vector<RunReader*>, decltype(later)> heap(later);
  for (auto& reader : readers) {
    if (!reader->exhausted()) heap.push(reader.get());
  }
  std::uint64_t count = 0;
  while (!heap.empty()) {
    RunReader* reader = heap.top();
    // The reader leaves the heap before advance changes the row it is ordered by. The sink runs
    // before advance too, since the row is a view into the reader's buffer.
    heap.pop();
    KORVANE_TRY_VOID(sink(reader->row()));
    ++count;
    KORVANE_TRY_VOID(reader->advance());
    if (!reader->exhausted()) heap.push(reader);
  }
  readers.clear();
  for (const std::string& name : runs) folder_.removeFile(name);
  return count;
}

// Cleans up after drainUnchecked, whose early returns can leave rows and run names behind.
// spilledRows_ is kept on success and on failure.
Result<std::uint64_t> SortedRuns::drain(const Sink& sink) {
  auto drained = drainUnchecked(sink);
  if (!drained) {
    // What was not handed over is dropped, files and all: the caller ends its work.
    handles_.clear();
    bytes_.clear();
    for (const std::string& name : runs_) folder_.removeFile(name);
    runs_.clear();
  }
  return drained;
}

Result<std::uint64_t> SortedRuns::drainUnchecked(const Sink& sink) {
  try {
    std::uint64_t count = 0;
    if (runs_.empty()) {
      sortBuffer();
      for (const Handle& handle : handles_) {
        KORVANE_TRY_VOID(sink(row(handle)));
        ++count;
      }
      handles_.clear();
      bytes_.clear();
      return count;
    }
    // Once a run exists, the buffered rows must become one too, since the merge reads only files.
    if (!handles_.empty()) KORVANE_TRY_VOID(spill());
    // Merge passes until one merge can take every run left.
    while (runs_.size() > kMaxFanIn) {
      std::vector<std::string> group(runs_.begin(), runs_.begin() + kMaxFanIn);
      UniqueFd fd;
      auto name = newRunFile(fd);
      if (!name) return fail(name.error());
      RunWriter writer(std::move(fd), runPath(*name));
      auto merged = mergeInto(group, [&writer](std::string_view row) { return writer.write(row); });
      if (!merged) return fail(merged.error());
      KORVANE_TRY_VOID(writer.finish());
      // Each pass trades 64 runs for one: 130 runs become 67, then 4, which the final merge takes.
      runs_.erase(runs_.begin(), runs_.begin() + kMaxFanIn);
      runs_.push_back(std::move(*name));
    }
    auto merged = mergeInto(runs_, sink);
    if (!merged) return fail(merged.error());
    runs_.clear();
    return *merged;
  } catch (const std::bad_alloc&) {
    // Also covers a bad_alloc thrown by the sink; as a Result it reaches drain, which then drops
    // what is left.
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::storage
