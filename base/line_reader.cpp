#include "base/line_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
  if (S_ISDIR(info.st_mode)) return fail(Error::IsDir);
  reader.fileSize_ = static_cast<std::uint64_t>(info.st_size);
  KORVANE_TRY_VOID(reader.allocate(bufferSize));
  return reader;
}

Result<LineReader> LineReader::over(UniqueFd fd, std::uint64_t bufferSize, LastLine lastLine) {
  LineReader reader;
  reader.lastLine_ = lastLine;
  reader.fd_ = std::move(fd);
  KORVANE_TRY_VOID(reader.allocate(bufferSize));
  return reader;
}

Result<void> LineReader::allocate(std::uint64_t bufferSize) {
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

Result<bool> LineReader::fill() {
  if (eof_) return false;
  if (start_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  while (end_ < buffer_.size()) {
    ssize_t got = ::read(fd_.get(), buffer_.data() + end_, buffer_.size() - end_);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errorFromFileErrno(errno));
    }
    if (got == 0) {
      eof_ = true;
      return false;
    }
    end_ += static_cast<std::size_t>(got);
    return true;
  }
  return true;
}

Result<LineReader::Next> LineReader::next() {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const void* newline = std::memchr(begin, '\n', end_ - start_);
    if (newline != nullptr) {
      const std::size_t length = static_cast<const char*>(newline) - begin;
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
      // The buffer is full without a newline: the line fits only when the file ends
      // right here.
      char extra;
      ssize_t got;
      do {
        got = ::read(fd_.get(), &extra, 1);
      } while (got < 0 && errno == EINTR);
      if (got < 0) return fail(errorFromFileErrno(errno));
      if (got == 0) {
        eof_ = true;
        if (lastLine_ == LastLine::kMayFillBuffer) continue;
        consumed_ += end_;
        start_ = end_ = 0;
        return Next{Event::kTooLong, {}, ++lineNumber_};
      }
      const std::uint64_t number = ++lineNumber_;
      consumed_ += end_ + 1;
      start_ = end_ = 0;
      if (extra == '\n') return Next{Event::kTooLong, {}, number};
      return skipRestOfLine(number);
    }
    auto more = fill();
    if (!more) return fail(more.error());
  }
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
