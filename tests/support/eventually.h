#pragma once
// Waiting for something another thread or process brings about. The limit only keeps
// a broken build from hanging; it sits below ctest's timeout and far above what any
// load makes the wait take, so a test never fails because the machine was busy.

#include <chrono>
#include <functional>
#include <thread>

namespace korvane::testing {

inline constexpr std::chrono::milliseconds kHangGuard{240'000};

inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = kHangGuard) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return done();
}

}  // namespace korvane::testing
