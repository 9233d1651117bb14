#pragma once
// Small POSIX helpers: error names for failed socket calls, descriptors that close
// themselves, and threads with a chosen stack size.

#include <cstddef>
#include <functional>
#include <utility>

#include "base/error.h"

namespace korvane {

// The error name for a failed socket(), bind(), listen() or connect(): the few
// errno values a user can act on get their own names, every other one `fallback`.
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
