// The bearer token of guarded mode (the C library's hosted endpoint) is guessed no
// faster than a password: wrong tokens from one address wait their turns at the
// login throttle, and the right token still gets in.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/login_throttle.h"
#include "http_fixture.h"
#include "mcp/http/http_responses.h"

namespace korvane::mcp::testing {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTokenPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
constexpr std::string_view kTokenPong = R"({"jsonrpc":"2.0","id":1,"result":{}})";
constexpr std::string_view kGuardedToken = "0123456789abcdef0123";

class GuardedTokenTest : public HttpTransportTest {
 protected:
  void SetUp() override {
    HttpTransportTest::SetUp();
    startTransport([](http::HttpTransportOptions& options) {
      options.guarded = true;
      options.token = std::string(kGuardedToken);
    });
  }

  std::string withToken(std::string_view token) const {
    return post(kTokenPing, "Authorization: Bearer " + std::string(token) + "\r\n");
  }
};

TEST_F(GuardedTokenTest, WrongTokensFromOneAddressAreCheckedAtMostFiveASecond) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(withToken("0123456789abcdef0124"), http::kHttpUnauthorized) << i;
  }
  // After the first failure each check starts 200 ms after the one before, though
  // every guess came on a connection of its own.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(withToken(kGuardedToken), okResponse(kTokenPong));
}

TEST_F(GuardedTokenTest, TheRightTokenGetsInWhileGuessersKeepTrying) {
  std::atomic<bool> done{false};
  std::atomic<int> refused{0};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 3; ++i) {
    guessers.emplace_back([&] {
      while (!done.load()) {
        if (withToken("guess-guess-guess-guess") == http::kHttpUnauthorized) ++refused;
      }
    });
  }
  // Once the guessers have failed, the owner's request waits its turn among them.
  while (refused.load() < 2) std::this_thread::yield();
  EXPECT_EQ(withToken(kGuardedToken), okResponse(kTokenPong));
  done.store(true);
  for (std::thread& guesser : guessers) guesser.join();
}

// The throttle as the token check uses it, on a made-up clock: one account, and a
// connection of its own for every request.
TEST(TokenThrottleTest, GuessesAreSpacedAndTheRightTokenIsCheckedAtItsTurn) {
  LoginThrottle throttle;
  const LoginTime start = LoginTime{} + 1000s;
  auto begins = [&](const LoginAttempt& attempt, LoginTime now) {
    LoginTime askAgain;
    return throttle.begin(attempt, now, askAgain);
  };
  ConnectionLogins first;
  LoginAttempt guess = throttle.arrive("loopback", "bearer", first, start);
  ASSERT_TRUE(begins(guess, start));
  (void)throttle.settle(guess, first, true, start);

  // The next guess and the owner arrive together; neither is checked before 200 ms.
  ConnectionLogins second;
  ConnectionLogins owner;
  LoginAttempt again = throttle.arrive("loopback", "bearer", second, start + 1ms);
  LoginAttempt right = throttle.arrive("loopback", "bearer", owner, start + 2ms);
  EXPECT_FALSE(begins(again, start + 199ms));
  EXPECT_FALSE(begins(right, start + 199ms));
  ASSERT_TRUE(begins(again, start + 200ms));
  (void)throttle.settle(again, second, true, start + 200ms);
  // The owner's turn is the next one, ahead of guesses that came after it.
  ConnectionLogins third;
  LoginAttempt later = throttle.arrive("loopback", "bearer", third, start + 300ms);
  EXPECT_FALSE(begins(right, start + 399ms));
  EXPECT_TRUE(begins(right, start + 400ms));
  EXPECT_FALSE(throttle.settle(right, owner, false, start + 400ms));
  EXPECT_TRUE(begins(later, start + 600ms));
  (void)throttle.settle(later, third, true, start + 600ms);
}

}  // namespace
}  // namespace korvane::mcp::testing
