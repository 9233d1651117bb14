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
    if (bytes > limit_ - std::min(current, limit_)) return false;
  } while (!used_.compare_exchange_weak(current, current + bytes));
  return true;
}

void InputBudget::give(std::size_t bytes) {
  [[maybe_unused]] const std::size_t before = used_.fetch_sub(bytes);
  // Only bytes taken come back, so the count never wraps below zero.
  KORVANE_DASSERT(before >= bytes);
}

bool InputCharge::hold(std::size_t bytes) {
  if (budget_ == nullptr) {
    held_ = bytes;
    return true;
  }
  if (bytes > held_) {
    if (!budget_->take(bytes - held_)) return false;
  } else if (bytes < held_) {
    budget_->give(held_ - bytes);
  }
  held_ = bytes;
  return true;
}

namespace {

// At most one line a second; the refusals in between are counted into the next.
class RareLine {
 public:
  template <class Write>
  void tick(Write write) {
    const std::int64_t now = monotonicMillis();
    std::int64_t last = last_.load();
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
