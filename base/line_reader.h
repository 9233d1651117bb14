#pragma once
// Reads a file line by line through one buffer allocated once.
//
// A line is the bytes up to the next newline (which is not part of it); bytes after
// the last newline form one more line. A line has to fit in the buffer together with
// its newline; whether a last line without a newline may fill the buffer exactly is
// the reader's LastLine rule. A longer line is skipped through its newline and
// reported as over-long under its own number, so later numbers stay the file's, and
// reading goes on. Lines are views into the buffer, valid until the next call.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/posix.h"

namespace korvane {

// Opens an input by its name and hands over a descriptor open for reading, which
// the reader then owns (a caller that confines inputs to one folder supplies it).
using InputOpener = std::function<Result<int>(const std::string& name)>;

class LineReader {
 public:
  enum class Event { kLine, kTooLong, kEnd };
  struct Next {
    Event event = Event::kEnd;
    std::string_view line;     // kLine
    std::uint64_t number = 0;  // 1-based line number of kLine and kTooLong
    bool newline = false;      // kLine: a newline ended it (false for a last line)
  };
  // Whether a last line without a newline may fill the buffer exactly (the loaders),
  // or needs room for a newline like every other line (the NDJSON dump reader).
  enum class LastLine { kMayFillBuffer, kNeedsRoomForNewline };

  // Opens `path` read-only (through `opener` when one is given). The open error's
  // name (FileNotFound, AccessDenied, IsDir, ...); OutOfMemory when the buffer cannot
  // be allocated.
  static Result<LineReader> open(const std::string& path, std::uint64_t bufferSize,
                                 const InputOpener& opener = {},
                                 LastLine lastLine = LastLine::kMayFillBuffer);
  // Reads from `fd`, already open for reading; its size is not known (0).
  static Result<LineReader> over(UniqueFd fd, std::uint64_t bufferSize, LastLine lastLine);

  LineReader(LineReader&& other) noexcept = default;
  LineReader& operator=(LineReader&& other) noexcept = default;

  // The next line, an over-long line, or the end; a read failure is its error.
  Result<Next> next();

  std::uint64_t bytesConsumed() const { return consumed_; }
  std::uint64_t fileSize() const { return fileSize_; }

 private:
  LineReader() = default;
  Result<void> allocate(std::uint64_t bufferSize);
  // Reads more bytes after the data held; false at the end of the file.
  Result<bool> fill();
  Result<Next> skipRestOfLine(std::uint64_t number);

  UniqueFd fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  LastLine lastLine_ = LastLine::kMayFillBuffer;
  std::uint64_t lineNumber_ = 0;
  std::uint64_t consumed_ = 0;
  std::uint64_t fileSize_ = 0;
};

// The line without one trailing carriage return.
inline std::string_view trimCarriageReturn(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace korvane
