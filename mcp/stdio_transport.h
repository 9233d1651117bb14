#pragma once
// The standard-input transport: one JSON-RPC message per line of standard input, one
// reply per line of standard output, flushed at once.
//
// A line ends at "\n" (one "\r" before it is dropped); an empty line is skipped
// without a word. Lines are read through the one line reader (base/line_reader.h), its
// buffer starting at 16,384 bytes. A line of 67,108,864 bytes or more (its newline not
// counted) is refused: one log line, and the reply replyToOversizedMessage makes of its
// first bytes (-32600, with its id when they show it). Once the buffer holds that many
// bytes without a newline, the rest of the line is dropped unread, so no line can hold
// more memory than the limit. Lines are answered
// one after another, except the federation tool calls (memory_fetch, memory_share with
// a central server), which wait on another server: each runs on a thread of its own (at
// most four at once) and its reply is written when it completes, so later lines may be
// answered first (JSON-RPC pairs replies by id). With --remote every tool call waits on
// the engine in another process: those run one after another, in order, on one thread
// beside the session, each within its deadline counted from when its line was read,
// while ping and the other methods are answered at once. Replies are written whole,
// one at a time. A last line without a newline is answered at end of input, and the
// session ends only once every call it started has been answered (each keeps to its
// call time).

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/line_reader.h"
#include "mcp/tool_context.h"

namespace korvane::mcp {

inline constexpr std::size_t kStdioReadSize = 16'384;
inline constexpr std::size_t kStdioLineLimit = 67'108'864;

// Where lines come from: 0 bytes means end of input; an error is a read failure.
using LineInput = ByteSource;

// Where replies go.
class ReplyOutput {
 public:
  virtual ~ReplyOutput() = default;
  virtual Result<void> write(std::string_view bytes) = 0;
  virtual Result<void> flush() = 0;
};

// The process's standard input and output (file descriptors 0 and 1). Output is
// collected in a 16,384-byte buffer until flushed.
class FileLineInput final : public LineInput {
 public:
  explicit FileLineInput(int fd) : fd_(fd) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override;

 private:
  int fd_;
};

class FileReplyOutput final : public ReplyOutput {
 public:
  explicit FileReplyOutput(int fd) : fd_(fd) {}
  Result<void> write(std::string_view bytes) override;
  Result<void> flush() override;

 private:
  int fd_;
  std::string buffer_;
};

// Reads and answers lines until end of input. Fails with the error of a read
// (logged: "Read error: error.<Name>") or of a write or flush (not logged).
Result<void> serveStdio(LineInput& input, ReplyOutput& output, const ToolContext& context);

}  // namespace korvane::mcp
