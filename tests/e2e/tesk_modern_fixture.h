#pragma once
// A korvanedb server holding the "modern" graph, for the end-to-end tests of Gremlin's
// steps: case tables run over a TESK connection of the test's own, and the tesk
// console's printed results for what only the console shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/gremlin_case_wire.h"
#include "e2e/program_runner.h"
#include "e2e/server_fixture.h"
#include "support/modern_graph.h"

namespace korvane::e2e {

using TeskResults = std::vector<std::string>;

// The results tesk printed, one per "[n] " record, each on one line: continuation
// lines of a map or list are joined with single spaces.
inline TeskResults teskRecords(const std::string& err) {
  TeskResults out;
  std::size_t pos = 0;
  while (pos < err.size()) {
    std::size_t end = err.find('\n', pos);
    if (end == std::string::npos) end = err.size();
    std::string line = err.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("[") && line.find("] ") != std::string::npos) {
      out.push_back(line.substr(line.find("] ") + 2));
      continue;
    }
    std::size_t text = line.find_first_not_of(' ');
    if (out.empty() || text == std::string::npos) continue;
    out.back() += " " + line.substr(text);
  }
  return out;
}

class TeskModernFixture : public ServerFixture {
 protected:
  void SetUp() override {
    if (!findTesk()) GTEST_SKIP() << "no --tesk=<path> given";
    ASSERT_NO_FATAL_FAILURE(startServer({"--no-socket"}));
    for (const auto& script : korvane::testing::modernGraphScripts()) {
      auto run = tesk(script);
      ASSERT_EQ(run.status, 0) << script << "\n" << run.err;
    }
  }

  testing::ProgramRun tesk(const std::string& script) {
    return testing::runProgram(tesk_,
                               {"--remote", "tcp://127.0.0.1:" + std::to_string(port_), script},
                               {.input = "", .environment = {"HOME=" + dir_.path().string()}});
  }

  // Runs the cases in order on one connection.
  void expectCases(const std::vector<GremlinCase>& cases) {
    if (!client_) {
      auto connected = TeskClient::connectTcp(port_);
      ASSERT_TRUE(connected);
      client_.emplace(std::move(*connected));
    }
    expectWireCases(*client_, cases);
  }

  TeskResults ordered(const std::string& script) {
    auto run = tesk(script);
    EXPECT_EQ(run.status, 0) << script << "\n" << run.err;
    return teskRecords(run.err);
  }

  TeskResults sorted(const std::string& script) {
    TeskResults out = ordered(script);
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::optional<TeskClient> client_;
};

}  // namespace korvane::e2e
