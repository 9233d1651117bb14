#include "import/link_runs.h"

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

namespace korvane::import {

namespace {

constexpr std::size_t kWriteBufferSize = 1 << 16;
constexpr std::size_t kReadBufferSize = 1 << 16;

Result<void> writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(errorFromFileErrno(errno));
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

// Reads one run file record by record through a buffer.
class RunReader {
 public:
  explicit RunReader(std::size_t order) : order_(order) {}
  RunReader(const RunReader&) = delete;
  RunReader& operator=(const RunReader&) = delete;

  Result<void> open(const std::string& path) {
    fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_.valid()) return fail(fileError(errno, "open", path));
    buffer_.resize(kReadBufferSize);
    return advance();
  }

  // Reads the next record, or marks the reader exhausted at the end of the file.
  Result<void> advance() {
    if (end_ - pos_ < LinkRuns::kRecordSize) {
      std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
      end_ -= pos_;
      pos_ = 0;
      while (end_ < LinkRuns::kRecordSize) {
        ssize_t got = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
        if (got < 0) {
          if (errno == EINTR) continue;
          return fail(errorFromFileErrno(errno));
        }
        if (got == 0) break;
        end_ += static_cast<std::size_t>(got);
      }
      if (end_ == 0) {
        exhausted_ = true;
        return {};
      }
      if (end_ < LinkRuns::kRecordSize) return fail(Error::TruncatedRunFile);
    }
    std::memcpy(current_.key.data(), buffer_.data() + pos_, current_.key.size());
    current_.value = loadBe64(buffer_.data() + pos_ + current_.key.size());
    pos_ += LinkRuns::kRecordSize;
    return {};
  }

  bool exhausted() const { return exhausted_; }
  const LinkRecord& current() const { return current_; }
  std::size_t order() const { return order_; }

 private:
  std::size_t order_;
  UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool exhausted_ = false;
  LinkRecord current_;
};

}  // namespace

LinkRecord makeLinkRecord(std::uint64_t vertexId, std::uint8_t direction, std::uint16_t labelId,
                          std::uint64_t otherVertexId, std::uint64_t counter, std::uint64_t value) {
  LinkRecord record;
  record.value = value;
  char* key = record.key.data();
  storeBe<std::uint64_t>(key, vertexId);
  key[8] = static_cast<char>(direction);
  storeBe<std::uint16_t>(key + 9, labelId);
  storeBe<std::uint64_t>(key + 11, otherVertexId);
  for (int i = 0; i < 6; ++i) key[19 + i] = static_cast<char>(counter >> (8 * (5 - i)));
  return record;
}

bool compareLinkRecords(const LinkRecord& a, const LinkRecord& b) {
  return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
}

std::string_view linkRowValue(std::uint64_t weightBits, char (&buffer)[8]) {
  if ((weightBits & ~(std::uint64_t{1} << 63)) == 0) return {};
  storeLe<std::uint64_t>(buffer, weightBits);
  return {buffer, sizeof buffer};
}

Result<void> LinkRuns::add(const LinkRecord& record) {
  if (buffer_.size() >= maxBuffered_) KORVANE_TRY_VOID(spill());
  try {
    buffer_.push_back(record);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<void> LinkRuns::spill() {
  if (!folder_.made()) {
    auto folder = ScratchFolder::make(databaseFolder_, kFolderPrefix);
    if (!folder) return fail(folder.error());
    folder_ = std::move(*folder);
  }
  std::sort(buffer_.begin(), buffer_.end(), compareLinkRecords);
  std::string name = strCat("link_run_", nextRun_, ".bin");
  std::string path = strCat(folder_.path(), "/", name);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(fileError(errno, "create", path));
  folder_.adopt(name);
  ++nextRun_;
  std::string out;
  out.reserve(kWriteBufferSize + kRecordSize);
  Result<void> written;
  for (const LinkRecord& record : buffer_) {
    out.append(record.key.data(), record.key.size());
    appendBe64(out, record.value);
    if (out.size() >= kWriteBufferSize) {
      written = writeAll(fd.get(), out.data(), out.size());
      if (!written) break;
      out.clear();
    }
  }
  if (written) written = writeAll(fd.get(), out.data(), out.size());
  // The run must be whole on disk before its records leave memory.
  if (written && ::fsync(fd.get()) != 0) written = fail(fileError(errno, "fsync", path));
  if (auto closed = fd.close(); written && !closed) written = closed;
  if (!written) return written;
  runs_.push_back(std::move(name));
  buffer_.clear();
  return {};
}

Result<std::uint64_t> LinkRuns::flush(const Sink& sink) {
  std::uint64_t count = 0;
  if (runs_.empty()) {
    std::sort(buffer_.begin(), buffer_.end(), compareLinkRecords);
    for (const LinkRecord& record : buffer_) {
      KORVANE_TRY_VOID(sink({record.key.data(), record.key.size()}, record.value));
      ++count;
    }
    buffer_.clear();
    return count;
  }
  if (!buffer_.empty()) KORVANE_TRY_VOID(spill());

  std::vector<std::unique_ptr<RunReader>> readers;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    readers.push_back(std::make_unique<RunReader>(i));
    KORVANE_TRY_VOID(readers.back()->open(strCat(folder_.path(), "/", runs_[i])));
  }
  // Smallest key first; on equal keys the earlier run.
  auto later = [](const RunReader* a, const RunReader* b) {
    int order = std::memcmp(a->current().key.data(), b->current().key.data(), 25);
    return order != 0 ? order > 0 : a->order() > b->order();
  };
  std::priority_queue<RunReader*, std::vector<RunReader*>, decltype(later)> heap(later);
  for (auto& reader : readers) {
    if (!reader->exhausted()) heap.push(reader.get());
  }
  while (!heap.empty()) {
    RunReader* reader = heap.top();
    heap.pop();
    const LinkRecord& record = reader->current();
    KORVANE_TRY_VOID(sink({record.key.data(), record.key.size()}, record.value));
    ++count;
    KORVANE_TRY_VOID(reader->advance());
    if (!reader->exhausted()) heap.push(reader);
  }
  readers.clear();
  for (const std::string& name : runs_) folder_.removeFile(name);
  runs_.clear();
  return count;
}

}  // namespace korvane::import
