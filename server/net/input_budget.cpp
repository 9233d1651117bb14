/*
 * Counts the input bytes that connections hold against one shared limit. An InputCharge reserves
 * through InputBudget::take in chunks and returns the surplus through give, while held_ follows
 * the real size. The budget's count is atomic but a charge's own fields are not, so a charge must
 * not be used by two threads at once. Refusals are logged through RareLine.
 */
#include "server/net/input_budget.h"

#include <algorithm>
#include <string>

#include "base/clock.h"
#include "base/dassert.h"
#include "base/log.h"
#include "base/str_cat.h"

namespace korvane::server::net {

bool InputBudget::take(std::size_t bytes) {
  if (limit_ == 0) {
    used_.fetch_add(bytes);
    return true;
  }
  std::size_t current = used_.load();
  do {
    // Subtracting avoids an overflowing sum, and min keeps the room from wrapping: limit 100, used
    // 90, bytes 20 is refused as 20 > 10. A failed exchange reloads current, so the test runs
    // again.
    if (bytes > limit_ - std::min(current, limit_)) return false;
  } while (!used_.compare_exchange_weak(current, current + bytes));
  return true;
}

void InputBudget::give(std::size_t bytes) {
  [[maybe_unused]] const std::size_t before = used_.fetch_sub(bytes);
  // Only bytes taken come back, so the count never wraps below zero.
  KORVANE_DASSERT(before >= bytes);
}

namespace {

std::size_t wholeChunks(std::size_t bytes) {
  const std::size_t rest = bytes % kInputChargeChunk;
  if (rest == 0) return bytes;
  // 5000 bytes leave a rest of 904, so 3192 are added to reach 8192. If the sum wraps, the
  // unrounded size is used.
  const std::size_t rounded = bytes + (kInputChargeChunk - rest);
  return rounded < bytes ? bytes : rounded;
}

}  // namespace

bool InputCharge::hold(std::size_t bytes) {
  if (budget_ == nullptr) {
    held_ = bytes;
    return true;
  }
  if (bytes > reserved_) {
    // A whole chunk when the budget has room for it, else exactly the growth.
    const std::size_t chunked = wholeChunks(bytes);
    if (budget_->take(chunked - reserved_)) {
      reserved_ = chunked;
    } else if (budget_->take(bytes - reserved_)) {
      reserved_ = bytes;
    } else {
      return false;
    }
  } else {
    // After an exact reservation the rounded size can exceed reserved_; shrinkTo then does
    // nothing.
    shrinkTo(wholeChunks(bytes));
  }
  held_ = bytes;
  return true;
}

bool InputCharge::settle(std::size_t bytes) {
  if (budget_ == nullptr || bytes > reserved_) return hold(bytes);
  held_ = bytes;
  // With 8192 reserved, settle(0) keeps 4096 and gives 4096 back; a reservation below one chunk
  // stays whole.
  shrinkTo(std::max(wholeChunks(bytes), std::min(reserved_, kInputChargeChunk)));
  return true;
}

void InputCharge::shrinkTo(std::size_t reserve) {
  if (reserve >= reserved_) return;
  budget_->give(reserved_ - reserve);
  reserved_ = reserve;
}

namespace {

// At most one line a second; the refusals in between are counted into the next.
class RareLine {
 public:
  template <class Write>
  void tick(Write write) {
    const std::int64_t now = monotonicMillis();
    std::int64_t last = last_.load();
    // Of several threads that read the same last, the exchange lets one write; the others are
    // counted.
    if (now - last < 1000 || !last_.compare_exchange_strong(last, now)) {
      skipped_.fetch_add(1);
      return;
    }
    write(skipped_.exchange(0));
  }

 private:
  std::atomic<std::int64_t> last_{-1000};
  std::atomic<std::size_t> skipped_{0};
};

}  // namespace

std::string sinceLastLine(std::size_t skipped) {
  if (skipped == 0) return {};
  return strCat(" (", skipped, " more since the last line)");
}

void logInputBudgetRefusal(std::string_view door) {
  // Static, so all callers share this limit; logPreLoginRefusal has its own.
  static RareLine line;
  line.tick([&](std::size_t skipped) {
    log::warn("winserve", door, " connection closed: the server's input budget is spent",
              sinceLastLine(skipped));
  });
}

void logPreLoginRefusal(std::string_view door) {
  static RareLine line;
  line.tick([&](std::size_t skipped) {
    log::warn("winserve", door, " connection closed: a message of more than ",
              kPreLoginMessageLimit, " bytes before login", sinceLastLine(skipped));
  });
}

}  // namespace korvane::server::net
