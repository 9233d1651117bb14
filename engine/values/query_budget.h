#pragma once
// QueryBudget: what one query may spend — the bytes of values it holds at once, and
// its time. Memory is charged where values are made and held: each traverser on the
// working list (its value is measured as it is pushed, so a value a step built — a
// fold's list, a tree, a project's map, a path — is charged before anything goes on
// with it), what barriers, reducers, group tables, trees, order and sample buffers
// and side effects keep, the results a child run or a writing run holds, and large
// objects on traversers' paths. A holder credits its bytes back when it lets go of
// them, so a query that streams through a big graph never runs out of budget; one
// whose values grow with every pass of a loop (a tree of a fold of a tree ...)
// fails with QueryResultTooLarge as soon as what it holds passes the limit.
//
// Building or copying a large value is long work inside one pass, so every so many
// charges or charged bytes the budget also looks at the query's deadline and stop
// flag (TraversalTimeout, ShuttingDown), and the run's own checks between passes
// ask the same clock through it.
//
// What a budget holds it draws from the process's memory pool (memory_pool.h), which
// all running queries share: a charge the pool cannot give fails with
// ServerMemoryBusy (QueryResultTooLarge when not even an empty pool could give it).
// It draws in grains and gives back what it no longer needs, so most charges touch
// nothing shared; whatever it still has drawn goes back when it goes.
//
// A budget belongs to one query and the thread running it; the run keeps it alive
// (shared ownership) for as long as any path object charged to it may live.

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "base/dassert.h"
#include "base/error.h"
#include "engine/values/memory_pool.h"

namespace korvane::values {

// The time limit of a run that started at `startMillis` (monotonicMillis) and may run
// `timeoutMs`: ShuttingDown once `shutdown` (when given) is set, TraversalTimeout once
// more time than allowed has passed (the limit itself still runs).
Result<void> checkRunDeadline(std::int64_t startMillis, std::uint64_t timeoutMs,
                              const std::atomic<bool>* shutdown);

class QueryBudget {
 public:
  // `limitBytes` 0: no limit on bytes (the deadline, once set, still holds). `pool`
  // null: the query draws from no pool.
  explicit QueryBudget(std::uint64_t limitBytes = 0, MemoryPool* pool = nullptr)
      : limit_(limitBytes), pool_(pool) {}
  QueryBudget(const QueryBudget&) = delete;
  QueryBudget& operator=(const QueryBudget&) = delete;
  ~QueryBudget();

  // The time limit: the query started at `startMillis` (monotonicMillis) and may run
  // `timeoutMs`; a set `shutdown` flag stops it as well.
  void setDeadline(std::int64_t startMillis, std::uint64_t timeoutMs,
                   const std::atomic<bool>* shutdown);
  // checkRunDeadline of the deadline set; nothing before one is set.
  Result<void> checkDeadline() const;

  // Counts `bytes` more as held. QueryResultTooLarge (nothing counted) when that
  // would pass the limit, ServerMemoryBusy when the pool cannot give them; now and
  // then the deadline test's error instead.
  Result<void> charge(std::uint64_t bytes);
  // Gives back bytes charged earlier.
  void credit(std::uint64_t bytes);

  std::uint64_t held() const { return held_; }
  // The most ever held at once.
  std::uint64_t peak() const { return peak_; }
  std::uint64_t limit() const { return limit_; }
  // What the budget has drawn from its pool (at least what it holds).
  std::uint64_t drawn() const { return drawn_; }

 private:
  // Draws from the pool until `needed` bytes are drawn.
  Result<void> draw(std::uint64_t needed);

  std::uint64_t limit_;
  MemoryPool* pool_;
  std::uint64_t drawn_ = 0;
  std::uint64_t held_ = 0;
  std::uint64_t peak_ = 0;
  bool timed_ = false;
  std::int64_t startMillis_ = 0;
  std::uint64_t timeoutMs_ = 0;
  const std::atomic<bool>* shutdown_ = nullptr;
  std::uint32_t chargesSinceCheck_ = 0;
  std::uint64_t bytesSinceCheck_ = 0;
};

// The bytes one holder (a working-list entry, a buffer, a table) has charged to a
// budget that outlives it, credited back when it is cleared or dropped. Moving it
// moves the charge.
class HeldBytes {
 public:
  HeldBytes() = default;
  HeldBytes(HeldBytes&& other) noexcept
      : budget_(other.budget_), bytes_(std::exchange(other.bytes_, 0)) {}
  HeldBytes& operator=(HeldBytes&& other) noexcept {
    if (this != &other) {
      clear();
      budget_ = other.budget_;
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  HeldBytes(const HeldBytes&) = delete;
  HeldBytes& operator=(const HeldBytes&) = delete;
  ~HeldBytes() { clear(); }

  // Charges `bytes` more to `budget` (always the same budget for one holder).
  Result<void> add(QueryBudget& budget, std::uint64_t bytes);
  // Takes over the charge `other` holds (to the same budget), which then holds none.
  void absorb(HeldBytes&& other) {
    if (other.bytes_ == 0) return;
    KORVANE_DASSERT(bytes_ == 0 || budget_ == other.budget_);
    budget_ = other.budget_;
    bytes_ += std::exchange(other.bytes_, 0);
  }
  // Credits everything back. Inline: every working-list entry is moved and dropped,
  // most of them holding nothing by then.
  void clear() {
    if (bytes_ != 0) budget_->credit(bytes_);
    bytes_ = 0;
  }
  std::uint64_t bytes() const { return bytes_; }

 private:
  QueryBudget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

// A charge kept alive with its budget: for an object on a path, which traversers
// share and which may outlive the run that made it (results handed to an in-process
// caller). A copy holds no charge: the object it belongs to was charged once.
class SharedCharge {
 public:
  SharedCharge() = default;
  SharedCharge(const SharedCharge&) {}
  SharedCharge& operator=(const SharedCharge& other) {
    if (this != &other) clear();
    return *this;
  }
  SharedCharge(SharedCharge&& other) noexcept
      : budget_(std::move(other.budget_)), bytes_(std::exchange(other.bytes_, 0)) {}
  SharedCharge& operator=(SharedCharge&& other) noexcept {
    if (this != &other) {
      clear();
      budget_ = std::move(other.budget_);
      bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
  }
  ~SharedCharge() { clear(); }

  Result<void> add(const std::shared_ptr<QueryBudget>& budget, std::uint64_t bytes);
  void clear();
  // Nothing is charged (never yet, or cleared since).
  bool empty() const { return bytes_ == 0; }

 private:
  std::shared_ptr<QueryBudget> budget_;
  std::uint64_t bytes_ = 0;
};

}  // namespace korvane::values
