#pragma once
// The leadership term of this server: raised by one at every promotion, learnt from
// every leader followed, and kept in "<data folder>/replication_term" so a restarted
// server remembers it. A leader that meets a higher term than its own knows another
// server was promoted after it and stops taking writes.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"

namespace korvane::server::replication {

inline constexpr const char* kReplicationTermFile = "replication_term";

class ReplicationTerm {
 public:
  // Reads the term from the folder's file; 0 when there is none.
  static Result<std::shared_ptr<ReplicationTerm>> load(std::string dataFolder);

  std::uint64_t current() const { return term_.load(std::memory_order_acquire); }
  // Raises the term to `term` when it is higher, and keeps it on disk.
  Result<void> observe(std::uint64_t term);
  // current() + 1, kept on disk; the new term.
  Result<std::uint64_t> advance();

 private:
  explicit ReplicationTerm(std::string path, std::uint64_t term)
      : path_(std::move(path)), term_(term) {}
  Result<void> storeLocked(std::uint64_t term);

  std::string path_;
  std::mutex mutex_;
  std::atomic<std::uint64_t> term_;
};

}  // namespace korvane::server::replication
