#pragma once
// Reads a file, or any byte source, line by line through one bounded buffer.
//
// A line is the bytes up to the next newline (which is not part of it); bytes after
// the last newline form one more line. A line has to fit in the buffer together with
// its newline; whether a last line without a newline may fill the buffer exactly is
// the reader's LastLine rule. A longer line is skipped through its newline and
// reported as over-long under its own number, so later numbers stay the file's, and
// reading goes on. Lines are views into the buffer, valid until the next call.
//
// A line already in the buffer is handed out before anything more is read, so a
// reader on a pipe answers each line as it comes rather than waiting for a full buffer.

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

// Where a reader's bytes come from: a read gives up to `max` bytes, 0 at the end of
// the input; an error is a read failure, handed on as it is.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Result<std::size_t> read(char* buffer, std::size_t max) = 0;
};

class LineReader {
 public:
  enum class Event { kLine, kTooLong, kEnd };
  struct Next {
    Event event = Event::kEnd;
    std::string_view line;     // kLine; kTooLong: its first bytes when the reader keeps them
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

  // For a long-lived input where lines are mostly short: the buffer starts at
  // `firstSize` bytes and doubles only while a line needs it, up to the limit, and
  // returns to `firstSize` after an over-long line. An over-long line's report keeps
  // its first `headBytes` (what a reply to it may need to name it).
  struct Growth {
    std::size_t firstSize = 0;
    std::size_t headBytes = 0;
  };
  // Reads from `source`, which outlives the reader; lines hold at most `bufferSize`
  // bytes with their newline.
  static Result<LineReader> over(ByteSource& source, std::uint64_t bufferSize, LastLine lastLine,
                                 Growth growth);

  LineReader(LineReader&& other) noexcept = default;
  LineReader& operator=(LineReader&& other) noexcept = default;

  // The next line, an over-long line, or the end; a read failure is its error.
  Result<Next> next();

  std::uint64_t bytesConsumed() const { return consumed_; }
  std::uint64_t fileSize() const { return fileSize_; }

 private:
  LineReader() = default;
  Result<void> allocate(std::uint64_t bufferSize);
  // Whether the buffer could grow towards the limit (false: it is at the limit).
  Result<bool> grow();
  Result<std::size_t> readSome(char* into, std::size_t max);
  // Reads more bytes after the data held; false at the end of the file.
  Result<bool> fill();
  // Reports the line filling the buffer as over-long and drops the rest of it.
  Result<Next> tooLong(std::uint64_t number, bool ended);
  Result<Next> skipRestOfLine(std::uint64_t number);

  UniqueFd fd_;
  ByteSource* source_ = nullptr;
  std::vector<char> buffer_;
  std::uint64_t limit_ = 0;
  Growth growth_;
  std::string head_;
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
