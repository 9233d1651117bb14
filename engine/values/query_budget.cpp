#include "engine/values/query_budget.h"

#include <algorithm>
#include <limits>

#include "base/clock.h"
#include "base/dassert.h"

namespace korvane::values {

namespace {

// How often a charge looks at the clock: after this many charges or bytes, whichever
// comes first (a clock reading costs far less than building a mebibyte).
constexpr std::uint32_t kChargesPerCheck = 1024;
constexpr std::uint64_t kBytesPerCheck = 1ull << 20;
// A budget draws from its pool in grains of this size and keeps up to a few of them
// spare, so a query that holds and lets go of small values touches no shared counter.
constexpr std::uint64_t kDrawGrain = 64u << 10;
constexpr std::uint64_t kSpareGrains = 4;

std::uint64_t roundUpToGrain(std::uint64_t bytes) {
  const std::uint64_t rest = bytes % kDrawGrain;
  if (rest == 0 || bytes > std::numeric_limits<std::uint64_t>::max() - kDrawGrain) return bytes;
  return bytes + (kDrawGrain - rest);
}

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

QueryBudget::~QueryBudget() {
  if (pool_ != nullptr && drawn_ != 0) pool_->give(drawn_);
}

Result<void> QueryBudget::draw(std::uint64_t needed) {
  const std::uint64_t rounded = roundUpToGrain(needed);
  if (pool_->take(rounded - drawn_, rounded)) {
    drawn_ = rounded;
    return {};
  }
  // The grain's spare bytes may be what does not fit.
  if (rounded != needed && pool_->take(needed - drawn_, needed)) {
    drawn_ = needed;
    return {};
  }
  return fail(pool_->couldEverHold(needed) ? Error::ServerMemoryBusy : Error::QueryResultTooLarge);
}

Result<void> QueryBudget::charge(std::uint64_t bytes) {
  bytesSinceCheck_ += bytes;
  if (++chargesSinceCheck_ >= kChargesPerCheck || bytesSinceCheck_ >= kBytesPerCheck) {
    chargesSinceCheck_ = 0;
    bytesSinceCheck_ = 0;
    KORVANE_TRY_VOID(checkDeadline());
  }
  if (bytes > std::numeric_limits<std::uint64_t>::max() - held_) {
    return fail(Error::QueryResultTooLarge);
  }
  if (limit_ != 0 && (bytes > limit_ || held_ > limit_ - bytes)) {
    return fail(Error::QueryResultTooLarge);
  }
  const std::uint64_t after = held_ + bytes;
  if (pool_ != nullptr && after > drawn_) KORVANE_TRY_VOID(draw(after));
  held_ = after;
  peak_ = std::max(peak_, held_);
  return {};
}

void QueryBudget::credit(std::uint64_t bytes) {
  KORVANE_DASSERT(bytes <= held_);
  held_ -= std::min(bytes, held_);
  if (pool_ != nullptr && drawn_ - held_ > kSpareGrains * kDrawGrain) {
    const std::uint64_t keep = roundUpToGrain(held_) + kDrawGrain;
    pool_->give(drawn_ - keep);
    drawn_ = keep;
  }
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
