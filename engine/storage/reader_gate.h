#pragma once
// Admission of read transactions to one LMDB environment. LMDB has a fixed table of
// reader slots; a read transaction begun when every slot is taken fails. The gate
// hands out fewer tickets than there are slots, so a query beyond the limit waits
// for a ticket, bounded by the caller's deadline, rather than failing. The slots
// the gate does not hand out stay free for the store's own short reads (user
// checks, the log's applied id), which bypass it.
//
// While tickets are left, taking and returning one is a single atomic operation;
// only a query that must wait, and the return that wakes it, touch the mutex.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvane::storage {

class ReaderGate {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  explicit ReaderGate(std::uint32_t tickets) : free_(tickets), tickets_(tickets) {}
  ReaderGate(const ReaderGate&) = delete;
  ReaderGate& operator=(const ReaderGate&) = delete;

  // Takes a ticket, waiting until one is returned; false when `deadline` passed first.
  bool acquire(Deadline deadline);
  void release();

  std::uint32_t tickets() const { return tickets_; }
  // Tickets not handed out at this moment.
  std::uint32_t available() const;

 private:
  // One ticket taken, unless none is left.
  bool take();

  std::mutex mutex_;
  std::condition_variable returned_;
  std::atomic<std::uint32_t> free_;
  // Acquirers that found no ticket and wait (counted under the mutex).
  std::atomic<std::uint32_t> waiting_{0};
  const std::uint32_t tickets_;
};

}  // namespace korvane::storage
