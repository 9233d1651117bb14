/*
 * Reads a password from standard input into a Secret, whose destructor and move assignment
 * overwrite the text they give up, and turns a capability list into a bit mask. readPassword
 * switches echo through the hooks of AdminEnvironment, so a caller can replace them;
 * processEnvironment supplies the real ones. Switching echo off needs a matching switch on,
 * because the terminal's mode outlasts the call.
 */
#include "admin/password.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane::admin {
namespace {

constexpr std::size_t kMaxPasswordBytes = 4096;

}  // namespace

Secret::~Secret() {
  if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    // The old text is wiped before the move, which may free or reuse its buffer. The self check
    // above keeps a self-assignment from erasing its own password.
    if (!text_.empty()) OPENSSL_cleanse(text_.data(), text_.size());
    text_ = std::move(other.text_);
    other.text_.clear();
  }
  return *this;
}

AdminEnvironment processEnvironment() {
  AdminEnvironment env;
  env.getEnv = [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  env.setEcho = [](bool on) {
    termios mode{};
    if (::tcgetattr(STDIN_FILENO, &mode) != 0) return;
    if (on) {
      mode.c_lflag |= ECHO;
    } else {
      mode.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    }
    ::tcsetattr(STDIN_FILENO, TCSANOW, &mode);
  };
  return env;
}

Result<Secret> readPassword(cli::Io& io, const AdminEnvironment& env, bool withPrompt) {
  if (withPrompt) {
    if (!io.inputIsTerminal()) return fail(Error::PasswordInputRequired);
    io.writeErr("Password: ");
    if (env.setEcho) env.setEcho(false);
  }
  std::string buffer(kMaxPasswordBytes, '\0');
  std::size_t got = io.readInput(buffer.data(), buffer.size());
  if (withPrompt) {
    if (env.setEcho) env.setEcho(true);
    // The typed line feed was not echoed: end the prompt's line.
    io.writeErr("\n");
  }
  while (got > 0 && (buffer[got - 1] == '\r' || buffer[got - 1] == '\n')) --got;
  // Only the run of CR and LF at the end is dropped: "ab \r\n" (5 bytes) keeps "ab " (3 bytes), so
  // trailing spaces belong to the password.
  Secret secret(buffer.substr(0, got));
  OPENSSL_cleanse(buffer.data(), buffer.size());
  if (got == 0) return fail(Error::MissingPassword);
  return secret;
}

storage::CapabilityMask parseCapabilities(std::string_view text) {
  storage::CapabilityMask mask = 0;
  std::size_t start = 0;
  while (true) {
    // For "READ|WRITE" the first bar is at 4, which gives the piece READ and start 5; the next
    // find returns npos, which substr takes as "to the end".
    std::size_t bar = text.find('|', start);
    std::string_view piece = text.substr(start, bar == std::string_view::npos ? bar : bar - start);
    if (piece == "READ") {
      mask |= storage::kCapabilityRead;
    } else if (piece == "WRITE") {
      mask |= storage::kCapabilityWrite;
    } else if (piece == "ADMIN") {
      mask = storage::kCapabilityAdmin;
    }
    if (bar == std::string_view::npos) break;
    start = bar + 1;
  }
  return mask;
}

}  // namespace korvane::admin
