#include "engine/values/query_budget.h"

#include <algorithm>

#include "base/clock.h"
#include "base/dassert.h"

namespace korvane::values {

namespace {

// How often a charge looks at the clock: after this many charges or bytes, whichever
// comes first (a clock reading costs far less than building a mebibyte).
constexpr std::uint32_t kChargesPerCheck = 1024;
constexpr std::uint64_t kBytesPerCheck = 1ull << 20;

}  // namespace

void QueryBudget::setDeadline(std::int64_t startMillis, std::uint64_t timeoutMs,
                              const std::atomic<bool>* shutdown) {
  timed_ = true;
  startMillis_ = startMillis;
  timeoutMs_ = timeoutMs;
  shutdown_ = shutdown;
}

Result<void> checkRunDeadline(std::int64_t startMillis, std::uint64_t timeoutMs,
                              const std::atomic<bool>* shutdown) {
  if (shutdown != nullptr && shutdown->load(std::memory_order_relaxed)) {
    return fail(Error::ShuttingDown);
  }
  // Elapsed time equal to the limit still runs; one millisecond more does not.
  const std::int64_t elapsed = monotonicMillis() - startMillis;
  if (elapsed > 0 && static_cast<std::uint64_t>(elapsed) > timeoutMs) {
    return fail(Error::TraversalTimeout);
  }
  return {};
}

Result<void> QueryBudget::checkDeadline() const {
  if (!timed_) return {};
  return checkRunDeadline(startMillis_, timeoutMs_, shutdown_);
}

Result<void> QueryBudget::charge(std::uint64_t bytes) {
  bytesSinceCheck_ += bytes;
  if (++chargesSinceCheck_ >= kChargesPerCheck || bytesSinceCheck_ >= kBytesPerCheck) {
    chargesSinceCheck_ = 0;
    bytesSinceCheck_ = 0;
    KORVANE_TRY_VOID(checkDeadline());
  }
  if (limit_ != 0 && (bytes > limit_ || held_ > limit_ - bytes)) {
    return fail(Error::QueryResultTooLarge);
  }
  held_ += bytes;
  peak_ = std::max(peak_, held_);
  return {};
}

void QueryBudget::credit(std::uint64_t bytes) {
  KORVANE_DASSERT(bytes <= held_);
  held_ -= std::min(bytes, held_);
}

Result<void> HeldBytes::add(QueryBudget& budget, std::uint64_t bytes) {
  KORVANE_DASSERT(budget_ == nullptr || bytes_ == 0 || budget_ == &budget);
  KORVANE_TRY_VOID(budget.charge(bytes));
  if (bytes_ == 0) budget_ = &budget;
  bytes_ += bytes;
  return {};
}

Result<void> SharedCharge::add(const std::shared_ptr<QueryBudget>& budget, std::uint64_t bytes) {
  KORVANE_DASSERT(budget_ == nullptr || budget_ == budget);
  KORVANE_TRY_VOID(budget->charge(bytes));
  budget_ = budget;
  bytes_ += bytes;
  return {};
}

void SharedCharge::clear() {
  if (budget_ != nullptr && bytes_ != 0) budget_->credit(bytes_);
  budget_.reset();
  bytes_ = 0;
}

}  // namespace korvane::values
