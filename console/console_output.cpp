/*
 * Gathers small writes in one string and passes them on in bulk; server text is escaped while it
 * is being appended, so the buffer holds only its filtered form.
 */
#include "console/console_output.h"

#include "base/text_escape.h"

namespace korvane::console {
namespace {

constexpr std::size_t kFlushThreshold = 64 * 1024;

}  // namespace

void appendEscapedRemoteText(std::string& out, std::string_view text) {
  appendEscapedText(out, text, EscapeMode::kTerminal);
}

void ErrWriter::write(std::string_view text) {
  buffer_.append(text);
  maybeFlush();
}

void ErrWriter::put(char c) {
  buffer_ += c;
  maybeFlush();
}

void ErrWriter::spaces(std::size_t n) {
  buffer_.append(n, ' ');
  maybeFlush();
}

void ErrWriter::writeRemote(std::string_view text) {
  appendEscapedRemoteText(buffer_, text);
  maybeFlush();
}

void ErrWriter::flush() {
  // Makes a repeated flush, such as the destructor's, write nothing.
  if (buffer_.empty()) return;
  io_.writeErr(buffer_);
  buffer_.clear();
}

void ErrWriter::maybeFlush() {
  // Checked after appending: 65,535 bytes wait, 65,536 go out.
  if (buffer_.size() >= kFlushThreshold) flush();
}

}  // namespace korvane::console
