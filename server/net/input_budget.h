#pragma once
// What connections may hold of what their peers sent, before it is answered.
//
// Until a connection has logged in (on a server that needs logins) each of its
// messages may hold at most kPreLoginMessageLimit bytes: a login needs a few hundred,
// and a peer nobody knows has no business making the server hold more. A longer one
// ends the connection.
//
// Every connection's buffered input (a message not yet complete, a line not yet
// ended) also counts against one budget for the whole server. A connection whose
// buffer would pass what is left of it is closed, so peers together cannot make the
// server hold more than the budget, whatever their number.

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace korvane::server::net {

inline constexpr std::size_t kPreLoginMessageLimit = 16 * 1024;
inline constexpr std::size_t kDefaultInputBudget = 512u * 1024 * 1024;

class InputBudget {
 public:
  // 0: no budget.
  explicit InputBudget(std::size_t limit = kDefaultInputBudget) : limit_(limit) {}
  InputBudget(const InputBudget&) = delete;
  InputBudget& operator=(const InputBudget&) = delete;

  // Takes `bytes` from the budget; false (nothing taken) when that would pass it.
  bool take(std::size_t bytes);
  void give(std::size_t bytes);
  std::size_t used() const { return used_.load(); }
  std::size_t limit() const { return limit_; }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// What one connection holds against the budget (null: no budget); given back when
// the charge is destroyed.
//
// The budget's count is one atomic every connection shares, so a charge takes from it
// in whole chunks and keeps one chunk between messages: a connection whose messages
// fit in a chunk touches the shared count once, not twice a message. What the budget
// counts is what the charges reserved, so the server still never holds more than the
// budget; a charge reserves less than one chunk beyond what its connection holds (when
// a whole chunk no longer fits, it takes exactly what it needs).
inline constexpr std::size_t kInputChargeChunk = 4 * 1024;

class InputCharge {
 public:
  explicit InputCharge(InputBudget* budget) : budget_(budget) {}
  InputCharge(const InputCharge&) = delete;
  InputCharge& operator=(const InputCharge&) = delete;
  InputCharge(InputCharge&& other) noexcept
      : budget_(other.budget_),
        held_(std::exchange(other.held_, 0)),
        reserved_(std::exchange(other.reserved_, 0)) {}
  ~InputCharge() { hold(0); }

  // The connection now holds `bytes`. False when the budget cannot take the growth:
  // the charge stays as it was and the connection must close. Shrinking gives back
  // what lies beyond the chunk `bytes` reach into (hold(0) gives back everything).
  bool hold(std::size_t bytes);
  // As hold, for a connection between messages: shrinking, it keeps up to one chunk
  // reserved for its next message.
  bool settle(std::size_t bytes);
  std::size_t held() const { return held_; }
  // What the charge has taken from the budget: at least held().
  std::size_t reserved() const { return reserved_; }

 private:
  void shrinkTo(std::size_t reserve);

  InputBudget* budget_;
  std::size_t held_ = 0;
  std::size_t reserved_ = 0;
};

// Logs that a connection of `door` was closed because the budget was spent (at most
// one line a second, with the count of those in between).
// " (N more since the last line)" for a rate-limited log line that stood for N
// others; empty for none.
std::string sinceLastLine(std::size_t skipped);

void logInputBudgetRefusal(std::string_view door);

// Logs that a connection of `door` was closed for a message longer than
// kPreLoginMessageLimit before it logged in (at most one line a second).
void logPreLoginRefusal(std::string_view door);

}  // namespace korvane::server::net
