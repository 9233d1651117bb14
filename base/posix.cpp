/*
 * Translates errno values into Error names, and holds the parts of UniqueFd and StackThread that
 * need system headers. StackThread::start and startDetached share spawn, which hands the body to
 * the new thread through threadEntry; only start keeps the handle, for join to use later.
 */
#include "base/posix.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/log.h"

namespace korvane {
namespace {

// StackThread keeps the handle as an unsigned long, so the build must stop where a pthread_t would
// lose bits in that cast.
static_assert(sizeof(pthread_t) <= sizeof(unsigned long));

// Takes ownership of the heap copy that spawn made, so the body and what it captured are freed on
// the new thread once it returns.
void* threadEntry(void* raw) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(raw));
  (*body)();
  return nullptr;
}

// Takes the code that pthread_create returns, as the pthread calls do not report through errno.
// EAGAIN means that resources or a thread limit ran out.
Error errorFromThreadStart(int code) {
  return code == EAGAIN ? Error::OutOfMemory : Error::Unexpected;
}

Result<pthread_t> spawn(std::size_t stackSize, std::function<void()> body, bool detached) {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return fail(Error::Unexpected);
  ::pthread_attr_setstacksize(&attr, stackSize);
  if (detached) ::pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // pthread_create passes on a single pointer, and the thread may outlive this call, so the body
  // must live on the heap.
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  pthread_t thread;
  int code = ::pthread_create(&thread, &attr, threadEntry, owned.get());
  ::pthread_attr_destroy(&attr);
  // No thread started, so `owned` still holds the body and frees it without running it.
  if (code != 0) return fail(errorFromThreadStart(code));
  owned.release();  // the thread owns it now
  return thread;
}

}  // namespace

Error errorFromFileErrno(int errnoValue) {
  switch (errnoValue) {
    case ENOENT: return Error::FileNotFound;
    case ENOTDIR: return Error::NotDir;
    case EISDIR: return Error::IsDir;
    case EACCES:
    case EPERM:
    case EROFS: return Error::AccessDenied;
    case EEXIST: return Error::PathAlreadyExists;
    case ENOTEMPTY: return Error::DirNotEmpty;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Error::NoSpaceLeft;
    case ENAMETOOLONG:
    case ELOOP: return Error::BadPathName;
    case ENOMEM: return Error::OutOfMemory;
    default: return Error::InputOutput;
  }
}

Error fileError(int errnoValue, std::string_view operation, std::string_view path) {
  const Error error = errorFromFileErrno(errnoValue);
  // Checked first so that the system text is not looked up when the line would be dropped.
  if (log::enabled(log::Level::kDebug)) {
    char text[128];
    // The GNU strerror_r gives its text, in `text` or a static string of its own.
    const char* said = ::strerror_r(errnoValue, text, sizeof text);
    log::debug("posix", operation, " ", path, ": ", said, " (error.", errorName(error), ")");
  }
  return error;
}

// Kept apart from the file table because the same errno can need another name: ENAMETOOLONG is
// SocketPathTooLong here but BadPathName there.
Error errorFromSocketErrno(int errnoValue, Error fallback) {
  switch (errnoValue) {
    case EADDRINUSE: return Error::AddressInUse;
    case EADDRNOTAVAIL: return Error::AddressNotAvailable;
    case EACCES:
    case EPERM: return Error::AccessDenied;
    case ENOENT: return Error::FileNotFound;
    case ENOTDIR: return Error::NotDir;
    case ENAMETOOLONG: return Error::SocketPathTooLong;
    case ECONNREFUSED: return Error::ConnectionRefused;
    case EHOSTUNREACH: return Error::HostUnreachable;
    case ENETUNREACH: return Error::NetworkUnreachable;
    case ETIMEDOUT: return Error::Timeout;
    case EAFNOSUPPORT: return Error::AddressFamilyUnsupported;
    case ENOMEM:
    case ENOBUFS: return Error::OutOfMemory;
    default: return fallback;
  }
}

// An error from close is dropped here; use close() where it matters. `fd` must not be the
// descriptor already held, which would be closed and then kept.
void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> UniqueFd::close() {
  if (fd_ < 0) return {};
  // Linux frees the descriptor even when close fails: it is never closed twice. An
  // interrupted close has still closed it.
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) {
    return fail(errorFromFileErrno(errno));
  }
  return {};
}

// Blocks until the body has returned, unless the thread was joined or moved away before.
StackThread::~StackThread() { join(); }

Result<StackThread> StackThread::start(std::size_t stackSize, std::function<void()> body) {
  auto thread = spawn(stackSize, std::move(body), false);
  if (!thread) return fail(thread.error());
  StackThread result;
  result.handle_ = static_cast<unsigned long>(*thread);
  result.joinable_ = true;
  return result;
}

Result<void> StackThread::startDetached(std::size_t stackSize, std::function<void()> body) {
  // The handle is not kept: a detached thread may already have ended, and its id must not be used
  // after that.
  auto thread = spawn(stackSize, std::move(body), true);
  if (!thread) return fail(thread.error());
  return {};
}

void StackThread::join() {
  if (!joinable_) return;
  // Cleared first so that a later join, the destructor's included, returns at once; joining the
  // same thread twice is undefined.
  joinable_ = false;
  ::pthread_join(static_cast<pthread_t>(handle_), nullptr);
}

}  // namespace korvane
