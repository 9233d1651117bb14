// When the login throttle lets attempts be checked: a connection's own delays, the
// spacing of one address's checks and whose turn comes first, on a made-up clock.

#include "base/login_throttle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::server::net {
namespace {

using namespace std::chrono_literals;

const LoginTime kStart = LoginTime{} + 1000s;

// Whether `attempt` may be checked at `now`.
bool begins(LoginThrottle& throttle, const LoginAttempt& attempt, LoginTime now) {
  LoginTime askAgain;
  return throttle.begin(attempt, now, askAgain);
}

// Clients logging in at one throttle, driven tick by tick on the made-up clock. Each
// retries at once after a refusal, on a new connection once its own is closed;
// every check takes one millisecond.
class LoginRun {
 public:
  struct Client {
    std::string peer;
    std::string account;
    bool rightPassword = false;
    // A new connection for every attempt, as the cleverest guesser does.
    bool reconnects = false;
    ConnectionLogins logins;
    std::optional<LoginAttempt> attempt;
    LoginTime arrived{};
    std::optional<LoginTime> checkEnds;
    std::optional<LoginTime> granted;
    std::vector<LoginTime> refusals;
  };

  explicit LoginRun(LoginThrottle& throttle) : throttle_(throttle) {}

  std::size_t add(std::string peer, std::string account, bool rightPassword = false,
                  bool reconnects = false) {
    Client client;
    client.peer = std::move(peer);
    client.account = std::move(account);
    client.rightPassword = rightPassword;
    client.reconnects = reconnects;
    clients_.push_back(std::move(client));
    arrive(clients_.back());
    return clients_.size() - 1;
  }

  // Runs until `until`, or until `stop` says so.
  template <class Stop>
  void runUntil(LoginTime until, Stop stop) {
    for (; now_ < until && !stop(); now_ += kTick) step();
  }
  void runUntil(LoginTime until) {
    runUntil(until, [] { return false; });
  }

  LoginTime now() const { return now_; }
  const Client& client(std::size_t i) const { return clients_[i]; }
  const std::vector<Client>& clients() const { return clients_; }

  // Every refused check at `peer`, in time order.
  std::vector<LoginTime> refusalsAt(std::string_view peer) const {
    std::vector<LoginTime> all;
    for (const Client& c : clients_) {
      if (c.peer == peer) all.insert(all.end(), c.refusals.begin(), c.refusals.end());
    }
    std::sort(all.begin(), all.end());
    return all;
  }

 private:
  static constexpr std::chrono::milliseconds kTick{5};

  void arrive(Client& c) {
    c.attempt = throttle_.arrive(c.peer, c.account, c.logins, now_);
    c.arrived = now_;
  }

  void step() {
    for (Client& c : clients_) {
      if (!c.checkEnds || now_ < *c.checkEnds) continue;
      c.checkEnds.reset();
      const bool close = throttle_.settle(*c.attempt, c.logins, !c.rightPassword, now_);
      c.attempt.reset();
      if (c.rightPassword) {
        c.granted = now_;
        continue;
      }
      c.refusals.push_back(now_);
      if (close || c.reconnects) c.logins = {};
      arrive(c);
    }
    for (Client& c : clients_) {
      if (c.attempt && !c.checkEnds && begins(throttle_, *c.attempt, now_)) {
        c.checkEnds = now_ + 1ms;
      }
    }
  }

  LoginThrottle& throttle_;
  std::vector<Client> clients_;
  LoginTime now_ = kStart;
};

TEST(LoginThrottleTest, DelaysDoubleFromAHundredMillisecondsToFiveSeconds) {
  LoginThrottle throttle;
  const std::vector<std::chrono::milliseconds> expected = {0ms,    100ms,  200ms,  400ms,  800ms,
                                                           1600ms, 3200ms, 5000ms, 5000ms, 5000ms};
  for (unsigned failures = 0; failures < expected.size(); ++failures) {
    EXPECT_EQ(throttle.delayAfter(failures), expected[failures]) << failures;
  }
  EXPECT_EQ(throttle.delayAfter(4'000'000'000u), 5000ms);
}

TEST(LoginThrottleTest, AConnectionWaitsItsDelayAndClosesAfterFiveFailures) {
  LoginThrottle throttle;
  ConnectionLogins connection;
  LoginTime now = kStart;
  // The first attempt is checked at once.
  auto attempt = throttle.arrive("", "local", connection, now);
  ASSERT_TRUE(begins(throttle, attempt, now));
  for (unsigned failure = 1; failure <= 5; ++failure) {
    const bool close = throttle.settle(attempt, connection, true, now);
    EXPECT_EQ(close, failure == 5) << failure;
    attempt = throttle.arrive("", "local", connection, now);
    LoginTime askAgain;
    EXPECT_FALSE(throttle.begin(attempt, now + throttle.delayAfter(failure) - 1ms, askAgain));
    EXPECT_EQ(askAgain - now, throttle.delayAfter(failure)) << failure;
    now += throttle.delayAfter(failure);
    ASSERT_TRUE(begins(throttle, attempt, now)) << failure;
  }
}

// An address's checks run one at a time even before it has failed; once it has, they
// start 200 ms apart, whatever connection or account they come from.
TEST(LoginThrottleTest, AnAddressChecksOneAtATimeAndAfterAFailure200MsApart) {
  LoginThrottle throttle;
  ConnectionLogins first;
  ConnectionLogins second;
  auto a = throttle.arrive("10.0.0.7", "ann", first, kStart);
  auto b = throttle.arrive("10.0.0.7", "bob", second, kStart);
  ASSERT_TRUE(begins(throttle, a, kStart));
  EXPECT_FALSE(begins(throttle, b, kStart + 1s));
  // A granted login leaves no spacing behind.
  throttle.settle(a, first, false, kStart + 1s);
  ASSERT_TRUE(begins(throttle, b, kStart + 1s));
  throttle.settle(b, second, true, kStart + 1s + 1ms);

  ConnectionLogins third;
  auto c = throttle.arrive("10.0.0.7", "cyd", third, kStart + 1s + 2ms);
  LoginTime askAgain;
  EXPECT_FALSE(throttle.begin(c, kStart + 1s + 199ms, askAgain));
  EXPECT_EQ(askAgain, kStart + 1s + 200ms);
  EXPECT_TRUE(begins(throttle, c, kStart + 1s + 200ms));
  throttle.settle(c, third, false, kStart + 1s + 200ms);

  // Another address is not held up.
  ConnectionLogins other;
  auto d = throttle.arrive("10.0.0.8", "ann", other, kStart + 1s + 200ms);
  EXPECT_TRUE(begins(throttle, d, kStart + 1s + 200ms));
  throttle.settle(d, other, false, kStart + 1s + 200ms);
}

// Twenty connections at one address guess one account, then a correct login to that
// account arrives on a new connection: it is checked before the guessers' waiting
// attempts, and a login to another account is checked at the next turn.
TEST(LoginThrottleTest, ACorrectLoginIsCheckedBeforeTheGuessersQueueDrains) {
  LoginThrottle throttle;
  LoginRun run(throttle);
  for (int i = 0; i < 20; ++i) run.add("loopback", "admin");
  run.runUntil(kStart + 3s);

  const LoginTime arrived = run.now();
  std::vector<std::size_t> waitingBefore;
  for (std::size_t i = 0; i < run.clients().size(); ++i) {
    if (!run.client(i).checkEnds) waitingBefore.push_back(i);
  }
  ASSERT_GE(waitingBefore.size(), 15u);
  const std::size_t right = run.add("loopback", "admin", true);
  run.runUntil(arrived + 60s, [&] { return run.client(right).granted.has_value(); });
  ASSERT_TRUE(run.client(right).granted);
  // Guessers that were waiting when it arrived and have not been checked since.
  std::size_t stillWaiting = 0;
  for (std::size_t i : waitingBefore) {
    const auto& refusals = run.client(i).refusals;
    if (refusals.empty() || refusals.back() < arrived) ++stillWaiting;
  }
  EXPECT_GE(stillWaiting, 10u);
  EXPECT_LE(*run.client(right).granted - arrived, 2s);

  const LoginTime before = run.now();
  const std::size_t other = run.add("loopback", "ops", true);
  run.runUntil(before + 60s, [&] { return run.client(other).granted.has_value(); });
  ASSERT_TRUE(run.client(other).granted);
  EXPECT_LE(*run.client(other).granted - before, 200ms + 10ms);
}

// However many connections guess, reconnecting for every guess or not, on one account
// or many, one address gets at most five verdicts in any second; a correct login
// among them still gets in, and another address is not slowed down.
TEST(LoginThrottleTest, AnAddressGetsAtMostFiveVerdictsASecond) {
  LoginThrottle throttle;
  LoginRun run(throttle);
  for (int i = 0; i < 30; ++i) run.add("10.0.0.7", "admin");
  for (int i = 0; i < 30; ++i) run.add("10.0.0.7", "admin", false, true);
  for (int i = 0; i < 30; ++i) run.add("10.0.0.7", "user" + std::to_string(i), false, true);
  const std::size_t elsewhere = run.add("10.0.0.9", "admin");
  run.runUntil(kStart + 20s);

  const std::vector<LoginTime> verdicts = run.refusalsAt("10.0.0.7");
  ASSERT_GE(verdicts.size(), 90u);
  for (std::size_t i = 0; i + 5 < verdicts.size(); ++i) {
    EXPECT_GE(verdicts[i + 5] - verdicts[i], 1s) << i;
  }
  // The other address's lone guesser waits for nobody but itself: its five
  // connection delays come to 1.5 s, then it is closed and starts again.
  EXPECT_GE(run.client(elsewhere).refusals.size(), 5u * 10);
}

// A connection that has failed goes after new ones, but not for ever: once it has
// waited 30 s it goes before every younger attempt.
TEST(LoginThrottleTest, AnAttemptThatHasWaitedThirtySecondsGoesFirst) {
  LoginThrottle throttle;
  LoginRun run(throttle);
  const std::size_t typo = run.add("10.0.0.7", "ann");
  run.runUntil(kStart + 10ms, [&] { return !run.client(typo).refusals.empty(); });
  ASSERT_EQ(run.client(typo).refusals.size(), 1u);
  // A flood of new connections on accounts that have not failed yet.
  for (int i = 0; i < 400; ++i) run.add("10.0.0.7", "new" + std::to_string(i), false, true);
  run.runUntil(kStart + 40s, [&] { return run.client(typo).refusals.size() > 1; });
  ASSERT_EQ(run.client(typo).refusals.size(), 2u);
  EXPECT_GE(run.client(typo).refusals[1] - run.client(typo).refusals[0], 30s);
  EXPECT_LE(run.client(typo).refusals[1] - run.client(typo).refusals[0], 30s + 250ms);
}

TEST(LoginThrottleTest, AnAddressIsForgottenTenMinutesAfterItsLastFailure) {
  LoginThrottle throttle;
  ConnectionLogins connection;
  auto attempt = throttle.arrive("p", "a", connection, kStart);
  ASSERT_TRUE(begins(throttle, attempt, kStart));
  throttle.settle(attempt, connection, true, kStart);
  // Nine minutes on its checks are still spaced; ten minutes on they are not.
  for (const LoginTime at : {kStart + 9min, kStart + 10min + 1ms}) {
    ConnectionLogins fresh;
    attempt = throttle.arrive("p", "a", fresh, at);
    ASSERT_TRUE(begins(throttle, attempt, at));
    throttle.settle(attempt, fresh, false, at);
    attempt = throttle.arrive("p", "a", fresh, at + 1ms);
    const bool began = begins(throttle, attempt, at + 1ms);
    EXPECT_EQ(began, at > kStart + 10min);
    if (began) {
      throttle.settle(attempt, fresh, false, at + 1ms);
    } else {
      throttle.leave(attempt);
    }
  }
}

TEST(LoginThrottleTest, RemembersAtMostItsShareOfAddresses) {
  LoginPolicy policy;
  policy.peersRemembered = 3;
  LoginThrottle throttle(policy);
  for (int i = 0; i < 4; ++i) {
    const LoginTime at = kStart + std::chrono::seconds(i);
    ConnectionLogins connection;
    auto attempt = throttle.arrive("peer" + std::to_string(i), "a", connection, at);
    ASSERT_TRUE(begins(throttle, attempt, at));
    throttle.settle(attempt, connection, true, at);
  }
  // The oldest made room; the others are still remembered: their next checks wait.
  for (int i : {1, 2, 3, 0}) {
    const LoginTime at = kStart + std::chrono::seconds(i) + 100ms;
    ConnectionLogins fresh;
    auto attempt = throttle.arrive("peer" + std::to_string(i), "a", fresh, at);
    const bool began = begins(throttle, attempt, at);
    EXPECT_EQ(began, i == 0) << i;
    if (began) {
      throttle.settle(attempt, fresh, false, at);
    } else {
      throttle.leave(attempt);
    }
  }
}

TEST(LoginThrottleTest, WaitingEndsEarlyWhenTheServerStops) {
  LoginThrottle throttle;
  ConnectionLogins first;
  ConnectionLogins second;
  auto holding = throttle.arrive("p", "a", first, LoginClock::now());
  std::atomic<bool> stop{false};
  ASSERT_TRUE(throttle.waitTurn(holding, &stop));
  // The address's check is under way, so this one waits until the server stops.
  auto waiting = throttle.arrive("p", "a", second, LoginClock::now());
  std::thread stopper([&] { stop = true; });
  EXPECT_FALSE(throttle.waitTurn(waiting, &stop));
  stopper.join();
  // It left the line: once the check settles, a new attempt has the address alone.
  throttle.settle(holding, first, false, LoginClock::now());
  auto next = throttle.arrive("p", "a", second, LoginClock::now());
  EXPECT_TRUE(begins(throttle, next, LoginClock::now()));
}

}  // namespace
}  // namespace korvane::server::net
