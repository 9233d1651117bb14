/*
 * Splits a descriptor or byte source into lines held in one buffer. The window from start_ to end_
 * marks bytes read but not yet handed out: next() searches it for a newline, and fill() moves it
 * to the front and appends more. When an unfinished line covers the whole buffer, next() grows the
 * buffer or turns to tooLong(), which drops the line through its newline. consumed_ advances as
 * lines are handed out or dropped, so it leaves out bytes merely read ahead.
 */
#include "base/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

#include "base/posix.h"

namespace korvane {

Result<LineReader> LineReader::open(const std::string& path, std::uint64_t bufferSize,
                                    const InputOpener& opener, LastLine lastLine) {
  LineReader reader;
  reader.lastLine_ = lastLine;
  if (opener) {
    auto fd = opener(path);
    if (!fd) return fail(fd.error());
    reader.fd_.reset(*fd);
  } else {
    reader.fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!reader.fd_.valid()) return fail(fileError(errno, "open", path));
  }
  struct stat info{};
  if (::fstat(reader.fd_.get(), &info) != 0) return fail(fileError(errno, "stat", path));
  // A directory opens read-only without error on POSIX, so it is caught here, not at the first
  // read.
  if (S_ISDIR(info.st_mode)) return fail(Error::IsDir);
  reader.fileSize_ = static_cast<std::uint64_t>(info.st_size);
  // The limit equals the size allocated next, so grow() returns false for this reader.
  reader.limit_ = bufferSize;
  KORVANE_TRY_VOID(reader.allocate(bufferSize));
  return reader;
}

Result<LineReader> LineReader::over(UniqueFd fd, std::uint64_t bufferSize, LastLine lastLine) {
  LineReader reader;
  reader.lastLine_ = lastLine;
  reader.fd_ = std::move(fd);
  reader.limit_ = bufferSize;
  KORVANE_TRY_VOID(reader.allocate(bufferSize));
  return reader;
}

Result<LineReader> LineReader::over(ByteSource& source, std::uint64_t bufferSize, LastLine lastLine,
                                    Growth growth) {
  LineReader reader;
  reader.lastLine_ = lastLine;
  reader.source_ = &source;
  reader.limit_ = bufferSize;
  reader.growth_ = growth;
  const bool grows = growth.firstSize > 0 && growth.firstSize < bufferSize;
  // Zero also tells tooLong() not to shrink the buffer; headBytes still applies.
  if (!grows) reader.growth_.firstSize = 0;
  KORVANE_TRY_VOID(reader.allocate(grows ? growth.firstSize : bufferSize));
  return reader;
}

Result<void> LineReader::allocate(std::uint64_t bufferSize) {
  // Not even a newline fits in zero bytes, and doubling zero would not grow it.
  if (bufferSize == 0) return fail(Error::StreamTooLong);
  try {
    buffer_.resize(bufferSize);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(Error::OutOfMemory);
  }
  return {};
}

Result<bool> LineReader::grow() {
  if (buffer_.size() >= limit_) return false;
  // Doubles up to the limit: from 4096 with a limit of 10000, the sizes are 8192, then 10000.
  const std::uint64_t doubled = static_cast<std::uint64_t>(buffer_.size()) * 2;
  KORVANE_TRY_VOID(allocate(doubled < limit_ ? doubled : limit_));
  return true;
}

Result<std::size_t> LineReader::readSome(char* into, std::size_t max) {
  if (source_ != nullptr) return source_->read(into, max);
  for (;;) {
    const ssize_t got = ::read(fd_.get(), into, max);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return fail(errorFromFileErrno(errno));
  }
}

Result<bool> LineReader::fill() {
  if (eof_) return false;
  // Moving the unread bytes overwrites lines already handed out, which is why their views end at
  // the next call.
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  // A read of zero bytes returns 0 and would pass for the end of the input.
  if (end_ == buffer_.size()) return true;
  auto got = readSome(buffer_.data() + end_, buffer_.size() - end_);
  if (!got) return fail(got.error());
  if (*got == 0) {
    eof_ = true;
    return false;
  }
  end_ += *got;
  return true;
}

Result<LineReader::Next> LineReader::next() {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const void* newline = std::memchr(begin, '\n', end_ - start_);
    if (newline != nullptr) {
      const std::size_t length = static_cast<const char*>(newline) - begin;
      // With the bytes ab, newline, cd in the buffer, length is 2 and start_ moves to 3, past the
      // newline.
      Next out{Event::kLine, std::string_view(begin, length), ++lineNumber_, true};
      start_ += length + 1;
      consumed_ += length + 1;
      return out;
    }
    if (eof_) {
      if (start_ == end_) return Next{};
      Next out{Event::kLine, std::string_view(begin, end_ - start_), ++lineNumber_};
      consumed_ += end_ - start_;
      start_ = end_;
      return out;
    }
    if (start_ == 0 && end_ == buffer_.size()) {
      auto grown = grow();
      if (!grown) return fail(grown.error());
      if (*grown) continue;
      // The buffer is full without a newline: the line fits only when the file ends
      // right here.
      char extra;
      auto got = readSome(&extra, 1);
      if (!got) return fail(got.error());
      if (*got == 0) {
        eof_ = true;
        // With eof_ set, the next pass returns the full buffer as the last line, such as 8 bytes
        // in an 8-byte buffer.
        if (lastLine_ == LastLine::kMayFillBuffer) continue;
        return tooLong(++lineNumber_, true);
      }
      // The probed byte is not in the buffer, so it is counted here. If it is the newline,
      // skipping further would swallow the next line.
      ++consumed_;
      return tooLong(++lineNumber_, extra == '\n');
    }
    auto more = fill();
    // A false result needs no branch: eof_ is then set, and the next pass returns the leftover
    // bytes or the end.
    if (!more) return fail(more.error());
  }
}

Result<LineReader::Next> LineReader::tooLong(std::uint64_t number, bool ended) {
  try {
    // Copied now because the buffer is about to be reused for the rest of the line.
    head_.assign(buffer_.data(), std::min<std::size_t>(growth_.headBytes, end_));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
  consumed_ += end_;
  start_ = end_ = 0;
  // A long-lived reader gives back what the long line took before skipping the rest.
  if (growth_.firstSize > 0 && buffer_.size() > growth_.firstSize) {
    buffer_.resize(growth_.firstSize);
    buffer_.shrink_to_fit();
  }
  Result<Next> out = ended ? Next{Event::kTooLong, {}, number} : skipRestOfLine(number);
  if (out) out->line = head_;
  return out;
}

Result<LineReader::Next> LineReader::skipRestOfLine(std::uint64_t number) {
  for (;;) {
    auto more = fill();
    if (!more) return fail(more.error());
    if (!*more && start_ == end_) return Next{Event::kTooLong, {}, number};
    const char* begin = buffer_.data() + start_;
    const void* newline = std::memchr(begin, '\n', end_ - start_);
    if (newline != nullptr) {
      const std::size_t length = static_cast<const char*>(newline) - begin;
      // Bytes after the newline stay in the window for next().
      start_ += length + 1;
      consumed_ += length + 1;
      return Next{Event::kTooLong, {}, number};
    }
    consumed_ += end_ - start_;
    start_ = end_ = 0;
    if (eof_) return Next{Event::kTooLong, {}, number};
  }
}

}  // namespace korvane
