// The delays between failed logins, on one connection and across the connections
// of one peer, on a made-up clock.

#include "server/net/login_throttle.h"

#include <gtest/gtest.h>

#include <vector>

namespace korvane::server {
namespace {

using namespace std::chrono_literals;

const net::LoginTime kStart = net::LoginTime{} + 1000s;

TEST(LoginThrottleTest, DelaysDoubleFromAHundredMillisecondsToFiveSeconds) {
  net::LoginThrottle throttle;
  const std::vector<std::chrono::milliseconds> expected = {0ms,    100ms,  200ms,  400ms,  800ms,
                                                           1600ms, 3200ms, 5000ms, 5000ms, 5000ms};
  for (unsigned failures = 0; failures < expected.size(); ++failures) {
    EXPECT_EQ(throttle.delayAfter(failures), expected[failures]) << failures;
  }
  EXPECT_EQ(throttle.delayAfter(4'000'000'000u), 5000ms);
}

TEST(LoginThrottleTest, AConnectionWaitsItsDelayAndClosesAfterFiveFailures) {
  net::LoginThrottle throttle;
  net::ConnectionLogins connection;
  net::LoginTime now = kStart;
  // The first attempt is checked at once.
  EXPECT_EQ(throttle.reserve("", connection, now), now);
  for (unsigned failure = 1; failure <= 5; ++failure) {
    const bool close = throttle.failed("", connection, now);
    EXPECT_EQ(close, failure == 5) << failure;
    const net::LoginTime slot = throttle.reserve("", connection, now);
    EXPECT_EQ(slot - now, throttle.delayAfter(failure)) << failure;
    now = slot;
  }
}

TEST(LoginThrottleTest, ConnectionsOfOnePeerShareItsDelayAndTakeTurns) {
  net::LoginThrottle throttle;
  // Three failures from one peer on connections of their own.
  for (int i = 0; i < 3; ++i) {
    net::ConnectionLogins connection;
    throttle.failed("10.0.0.7", connection, kStart);
  }
  // A fresh connection from that peer waits as long as the peer's third failure
  // asks; parallel attempts are checked one at a time, each the delay after the
  // last, so more connections guess no faster.
  std::vector<net::LoginTime> slots;
  for (int i = 0; i < 5; ++i) {
    net::ConnectionLogins fresh;
    slots.push_back(throttle.reserve("10.0.0.7", fresh, kStart));
  }
  EXPECT_EQ(slots[0] - kStart, 400ms);
  for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_EQ(slots[i] - slots[i - 1], 400ms);

  // Another peer is not held up.
  net::ConnectionLogins other;
  EXPECT_EQ(throttle.reserve("10.0.0.8", other, kStart), kStart);
}

TEST(LoginThrottleTest, AQueueLongerThanTheLongestWaitIsCheckedAtTheLongestWait) {
  net::LoginThrottle throttle;
  net::ConnectionLogins connection;
  for (int i = 0; i < 10; ++i) throttle.failed("p", connection, kStart);
  std::vector<net::LoginTime> slots;
  for (int i = 0; i < 20; ++i) {
    net::ConnectionLogins fresh;
    slots.push_back(throttle.reserve("p", fresh, kStart));
  }
  // Five-second turns from 5 s on, until the turns reach 30 s ahead; every later
  // attempt is still checked, 30 s after it came.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(slots[i] - kStart, std::min<std::chrono::milliseconds>(5s * (i + 1), 30s)) << i;
  }
  // The capped attempts took no turns: an attempt 20 s later waits only for the turn
  // after the last one given (35 s), not for fourteen more.
  net::ConnectionLogins later;
  EXPECT_EQ(throttle.reserve("p", later, kStart + 20s), kStart + 35s);
}

TEST(LoginThrottleTest, APeerIsForgottenTenMinutesAfterItsLastFailure) {
  net::LoginThrottle throttle;
  net::ConnectionLogins connection;
  throttle.failed("p", connection, kStart);
  net::ConnectionLogins fresh;
  EXPECT_EQ(throttle.reserve("p", fresh, kStart + 9min), kStart + 9min);
  throttle.failed("p", connection, kStart + 9min);
  EXPECT_GT(throttle.reserve("p", fresh, kStart + 9min), kStart + 9min);
  EXPECT_EQ(throttle.reserve("p", fresh, kStart + 20min), kStart + 20min);
}

TEST(LoginThrottleTest, RemembersAtMostItsShareOfPeers) {
  net::LoginPolicy policy;
  policy.peersRemembered = 3;
  net::LoginThrottle throttle(policy);
  net::ConnectionLogins connection;
  for (int i = 0; i < 4; ++i) {
    throttle.failed("peer" + std::to_string(i), connection, kStart + std::chrono::seconds(i));
  }
  net::ConnectionLogins fresh;
  const net::LoginTime now = kStart + 10s;
  // The oldest made room; the others are still remembered.
  EXPECT_EQ(throttle.reserve("peer0", fresh, now), now);
  for (int i = 1; i < 4; ++i) {
    const net::LoginTime failedAt = kStart + std::chrono::seconds(i);
    EXPECT_GT(throttle.reserve("peer" + std::to_string(i), fresh, failedAt), failedAt) << i;
  }
}

TEST(LoginThrottleTest, SleepingEndsEarlyWhenTheServerStops) {
  std::atomic<bool> stop{true};
  EXPECT_FALSE(net::sleepUntil(net::LoginClock::now() + 10s, &stop));
  stop = false;
  EXPECT_TRUE(net::sleepUntil(net::LoginClock::now() + 5ms, &stop));
}

}  // namespace
}  // namespace korvane::server
