/*
 * Keeps one number both in memory and in a small text file. load reads the file once; observe and
 * advance then take the mutex, settle the next value and pass it to storeLocked, which replaces
 * the file before it publishes the number. Readers of the atomic need no lock, and see a raised
 * term only after the rename has succeeded.
 */
#include "server/replication/replication_term.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>

namespace korvane::server::replication {

Result<std::shared_ptr<ReplicationTerm>> ReplicationTerm::load(std::string dataFolder) {
  std::string path = dataFolder + "/" + kReplicationTermFile;
  std::uint64_t term = 0;
  std::ifstream in(path);
  if (in) {
    std::string text;
    std::getline(in, text);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), term);
    // A file that opens but does not begin with a digit, an empty one included, fails the load
    // instead of counting as term 0.
    if (ec != std::errc() || end == text.data()) return fail(Error::MalformedValue);
  }
  return std::shared_ptr<ReplicationTerm>(new ReplicationTerm(std::move(path), term));
}

Result<void> ReplicationTerm::observe(std::uint64_t term) {
  std::lock_guard lock(mutex_);
  // With 5 held, observing 3 or 5 succeeds without touching the disk, while 6 is stored.
  if (term <= term_.load(std::memory_order_acquire)) return {};
  return storeLocked(term);
}

Result<std::uint64_t> ReplicationTerm::advance() {
  std::lock_guard lock(mutex_);
  const std::uint64_t next = term_.load(std::memory_order_acquire) + 1;
  KORVANE_TRY_VOID(storeLocked(next));
  return next;
}

// Written to a temporary file, synced, then renamed over the old one: a crash
// leaves the old term or the new one, never a torn text.
Result<void> ReplicationTerm::storeLocked(std::uint64_t term) {
  const std::string temporary = path_ + ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(Error::WriteFailed);
  const std::string text = std::to_string(term) + "\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                       ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path_.c_str()) != 0) return fail(Error::WriteFailed);
  term_.store(term, std::memory_order_release);
  return {};
}

}  // namespace korvane::server::replication
