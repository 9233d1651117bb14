#pragma once
// Small POSIX helpers: error names for failed file and socket calls, descriptors
// that close themselves, and threads with a chosen stack size.

#include <cstddef>
#include <functional>
#include <string_view>
#include <utility>

#include "base/error.h"

namespace korvane {

// The error name for a failed file-system call (open, stat, read, write, mkdir,
// rename, unlink, ...): FileNotFound, NotDir (a folder on the way is a file), IsDir,
// AccessDenied (a read-only file system too), PathAlreadyExists, DirNotEmpty, NoSpaceLeft (a full
// disk, quota or file-size limit), BadPathName (a name too long, a link where none
// may be), OutOfMemory; every other errno value is InputOutput.
Error errorFromFileErrno(int errnoValue);

// The same name for a failed `operation` ("open", "rename", ...) on `path`, after a
// debug line in scope "posix" that says which: "<operation> <path>: <system text>
// (error.<Name>)". Pass errno as it was right after the call.
Error fileError(int errnoValue, std::string_view operation, std::string_view path);

// The error name for a failed socket(), bind(), listen(), connect() or a socket
// read: the errno values a user can act on get their own names (a missing local
// socket file is FileNotFound, a refused or unreachable peer ConnectionRefused,
// HostUnreachable or NetworkUnreachable, a timed-out one Timeout), every other one
// `fallback`.
Error errorFromSocketErrno(int errnoValue, Error fallback);

// Owns a file descriptor; closes it when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1);
  // Closes the descriptor and says whether that worked: a file written through it
  // reports a failed write-back at its close (errorFromFileErrno's name).
  Result<void> close();

 private:
  int fd_ = -1;
};

// A thread with its own stack size. `join` waits for a joinable thread; a detached
// thread cleans up after itself.
class StackThread {
 public:
  StackThread() = default;
  ~StackThread();
  StackThread(StackThread&& other) noexcept
      : handle_(other.handle_), joinable_(std::exchange(other.joinable_, false)) {}
  // Waits for the thread this one held, then takes `other`'s.
  StackThread& operator=(StackThread&& other) noexcept {
    if (this != &other) {
      join();
      handle_ = other.handle_;
      joinable_ = std::exchange(other.joinable_, false);
    }
    return *this;
  }
  StackThread(const StackThread&) = delete;

  // Starts `body` on a joinable thread. Fails with OutOfMemory or Unexpected.
  static Result<StackThread> start(std::size_t stackSize, std::function<void()> body);
  // Starts `body` on a detached thread. Fails with OutOfMemory or Unexpected; `body`
  // has then not run.
  static Result<void> startDetached(std::size_t stackSize, std::function<void()> body);

  bool joinable() const { return joinable_; }
  void join();

 private:
  unsigned long handle_ = 0;  // pthread_t
  bool joinable_ = false;
};

}  // namespace korvane
