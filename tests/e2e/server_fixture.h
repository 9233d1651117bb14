#pragma once
// The fixture of the end-to-end tests that talk to one `korvanedb`: the server runs
// with its data in a temporary folder of the test's own and listens on an ephemeral
// port; tesk is found where the test needs it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "support/temp_dir.h"

namespace korvane::e2e {

class ServerFixture : public ::testing::Test {
 protected:
  // Starts the server with `extra` arguments after its data folder and port; fails
  // the test when it does not listen. `extra` says where the local socket goes
  // ("--socket" or "--no-socket"): the default path is shared with every other server
  // on the machine.
  void startServer(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"--data-dir", (dir_ / "data").string(), "--port", "0"};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(std::ranges::find(extra, "--socket") != extra.end() ||
                std::ranges::find(extra, "--no-socket") != extra.end())
        << "a test server needs --socket <path> or --no-socket";
    server_ = std::make_unique<ServerProcess>(programPath("korvanedb"), args, dir_.path());
    port_ = server_->waitListening();
    ASSERT_NE(port_, 0) << server_->err();
  }

  // Finds the tesk program the test binary was given; false when it was given none
  // (the test is then skipped).
  bool findTesk() {
    try {
      tesk_ = programPath("tesk");
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  }

  std::string socketPath() const { return (dir_ / "k.sock").string(); }

  korvane::testing::TempDir dir_;
  std::filesystem::path tesk_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

}  // namespace korvane::e2e
