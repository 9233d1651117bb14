// The memory tools through korvanedb-mcp's standard input and output, byte for byte
// as a host reads them: one process per folder, one tools/call line per call, the
// answers on standard output in order; and the solver the program starts, killed at
// its deadline with what it started.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_text.h"
#include "e2e/mcp_program_fixture.h"
#include "e2e/program_runner.h"
#include "support/eventually.h"
#include "support/marked_processes.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

class McpMemoryE2e : public McpProgramFixture {};

// The memory tools' acceptance lines through the program, byte for byte: one process
// per fresh folder, one tools/call line per call, answers on stdout in order.
class McpMemoryLines {
 public:
  // Adds a call; answers its id.
  int call(std::string_view tool, std::string_view arguments) {
    const int id = static_cast<int>(expected_.size()) + 1;
    input_ += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
              ",\"method\":\"tools/call\",\"params\":{\"name\":\"" + std::string(tool) +
              "\",\"arguments\":" + std::string(arguments) + "}}\n";
    expected_.emplace_back();
    return id;
  }
  // Adds a call and the tool text and error flag its answer must carry.
  void expect(std::string_view tool, std::string_view arguments, std::string_view text,
              bool isError = false) {
    const int id = call(tool, arguments);
    std::string line = "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
                       ",\"result\":{\"content\":[{\"type\":\"text\",\"text\":";
    korvane::appendJsonString(line, text);
    line += std::string("}],\"isError\":") + (isError ? "true" : "false") + "}}";
    expected_.back() = std::move(line);
  }
  const std::string& input() const { return input_; }
  // Each expected line against the answer of the same id; lines without one are
  // left to the caller.
  void check(const std::vector<std::string>& out) const {
    ASSERT_EQ(out.size(), expected_.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      if (!expected_[i].empty()) {
        EXPECT_EQ(out[i], expected_[i]) << "call " << i + 1;
      }
    }
  }

 private:
  std::string input_;
  std::vector<std::string> expected_;
};

TEST_F(McpMemoryE2e, MemoryToolAnswersOverStandardInput) {
  McpMemoryLines lines;
  lines.call("memory_save", R"({"name":"Ada","type":"person","body":"hello"})");
  lines.expect(
      "memory_context", R"({"name":"Ada"})",
      R"({"entity":{"name":"Ada","type":"person","body":"hello"},"neighbors":[],"edges":[]})");
  lines.expect(
      "memory_context", R"({"name":"Nobody"})",
      R"({"error": "No memory is named 'Nobody'. memory_search finds memories by part of their name."})",
      true);
  // A body over one piece, then replaced by a short one.
  const std::string big(10000, 'x');
  lines.expect("memory_save", R"({"name":"Big","type":"doc","body":")" + big + "\"}",
               R"({"message": "Entity saved."})");
  const int longList = lines.call("federation_search", R"({"query":"Big"})");
  lines.expect("memory_save", R"({"name":"Big","type":"doc","body":"short"})",
               R"({"message": "Entity saved."})");
  const int shortList = lines.call("memory_list", "{}");
  // Quotes and a text that would end the string early.
  lines.expect("memory_save", R"({"name":"O'Neil \"Jr\"","type":"person"})",
               R"({"message": "Entity saved."})");
  lines.expect("memory_save", R"({"name":"x') .drop() //","type":"t"})",
               R"({"message": "Entity saved."})");
  lines.expect(
      "memory_context", R"({"name":"O'Neil \"Jr\""})",
      R"({"entity":{"name":"O'Neil \"Jr\"","type":"person","body":""},"neighbors":[],"edges":[]})");
  lines.expect("memory_forget", R"({"name":"O'Neil \"Jr\""})",
               R"({"message": "Entity forgotten."})");
  lines.expect("memory_search", R"({"query":"Neil"})", R"({"results":[]})");
  lines.expect(
      "memory_search", R"({"query":"drop"})",
      R"({"results":[{"name":["x') .drop() //"],"type":["t"],"access_count":[1],"last_accessed":[)" +
          std::string("T") + "]}]}");
  const int dropSearch = lines.call("memory_edges", R"({"name":"Ada"})");
  // Relations.
  lines.call("memory_save", R"({"name":"A","type":"t"})");
  lines.call("memory_save", R"({"name":"B","type":"t"})");
  lines.expect(
      "memory_relate",
      R"({"source":"A","target":"B","relation":"knows","properties":{"since":2020,"p":-5}})",
      R"({"message": "Relationship created."})");
  lines.expect(
      "memory_edges", R"({"name":"A"})",
      R"({"entity":"A","found":true,"edges":[{"relation":"knows","direction":"out","name":"B","type":"t","edge_properties":{"since":2020,"p":-5,"weight":1}}]})");
  const char* edge = R"({"source":"A","target":"B","relation":"knows"})";
  lines.expect("memory_unrelate", edge, R"({"message": "Relationship removed."})");
  lines.expect("memory_unrelate", edge, R"({"message": "No such relationship."})");
  lines.expect(
      "memory_relate", R"({"source":"A","target":"B","relation":"x","properties":{"label":1}})",
      R"({"error": "'properties' must be an object of string or number values with plain keys (letters, digits, underscore); 'weight' must be a number."})",
      true);
  lines.expect("memory_query", "{}", R"({"error": "memory_query is currently disabled"})", true);
  lines.expect("logic_prove", R"({"script":""})",
               R"({"error": "Z3 invocation failed: Z3ScriptEmpty"})", true);

  ProgramRun run = mcp({"--data-dir", data()}, lines.input());
  EXPECT_EQ(run.status, 0) << run.err;
  auto out = linesOf(run.out);
  // The first line exactly as a host reads it.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(
      out[0],
      R"({"jsonrpc":"2.0","id":1,"result":{"content":[{"type":"text","text":"{\"message\": \"Entity saved.\"}"}],"isError":false}})");
  ASSERT_GT(out.size(), static_cast<std::size_t>(shortList));
  EXPECT_NE(out[longList - 1].find(R"(\"body\":[\")" + big + R"(\"],\"chunk_count\":[4])"),
            std::string::npos);
  EXPECT_NE(out[shortList - 1].find(R"(\"body\":[\"short\"],\"chunk_count\":[1])"),
            std::string::npos)
      << out[shortList - 1];
  EXPECT_NE(out[dropSearch - 1].find(R"(\"found\":true)"), std::string::npos);
  // The last_accessed stamp is the wall clock: put the placeholder in its place.
  const std::size_t stamp = out[dropSearch - 2].find("\\\"last_accessed\\\":[");
  ASSERT_NE(stamp, std::string::npos) << out[dropSearch - 2];
  const std::size_t from = stamp + std::string_view("\\\"last_accessed\\\":[").size();
  out[dropSearch - 2].replace(from, out[dropSearch - 2].find(']', from) - from, "T");
  lines.check(out);
}

TEST_F(McpMemoryE2e, MemoryBatchRefusalAndHottestOnFreshFolders) {
  McpMemoryLines batch;
  batch.expect(
      "memory_save_batch",
      R"({"entities":[{"name":"A","type":"t"}],"relations":[{"source":"A","target":"Zed","relation":"r"}]})",
      R"({"error": "Relation endpoint 'Zed' is not in this batch or in memory; nothing was written."})",
      true);
  batch.expect("memory_list", "{}", R"({"results":[]})");
  ProgramRun refused = mcp({"--data-dir", data()}, batch.input());
  EXPECT_EQ(refused.status, 0) << refused.err;
  batch.check(linesOf(refused.out));

  // On the real clock the stamp is the second of the save, and the score has decayed
  // by the whole seconds between the save and the ranking, however many passed.
  const auto before = std::chrono::system_clock::now();
  McpMemoryLines hottest;
  hottest.call("memory_save", R"({"name":"Ada","type":"person","body":"hello"})");
  hottest.call("memory_hottest", "{}");
  ProgramRun run = mcp({"--data-dir", (dir_ / "fresh").string()}, hottest.input());
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(run.status, 0) << run.err;
  const auto out = linesOf(run.out);
  ASSERT_EQ(out.size(), 2u) << run.out;
  const std::string head =
      R"({"jsonrpc":"2.0","id":2,"result":{"content":[{"type":"text","text":"{\"results\":[{\"name\":\"Ada\",\"type\":\"person\",\"access_count\":1,\"last_accessed\":)";
  const std::string middle = R"(,\"score\":)";
  const std::string tail = R"(}]}"}],"isError":false}})";
  ASSERT_TRUE(out[1].starts_with(head) && out[1].ends_with(tail)) << out[1];
  const std::string stampAndScore =
      out[1].substr(head.size(), out[1].size() - head.size() - tail.size());
  const std::size_t split = stampAndScore.find(middle);
  ASSERT_NE(split, std::string::npos) << out[1];
  const long stamp = std::stol(stampAndScore.substr(0, split));
  const double score = std::strtod(stampAndScore.c_str() + split + middle.size(), nullptr);
  using std::chrono::seconds;
  const long first = std::chrono::duration_cast<seconds>(before.time_since_epoch()).count();
  const long last = std::chrono::duration_cast<seconds>(after.time_since_epoch()).count();
  EXPECT_GE(stamp, first);
  EXPECT_LE(stamp, last);
  bool decayed = false;
  for (long age = 0; age <= last - stamp; ++age) {
    decayed = decayed || score == std::exp(static_cast<double>(age) / 86400.0 * -0.1) * 2.0;
  }
  EXPECT_TRUE(decayed) << out[1];

  // On a fixed clock (the program's test hook) the answer is known to the byte.
  McpMemoryLines fixed;
  fixed.expect("memory_save", R"({"name":"Ada","type":"person","body":"hello"})",
               R"({"message": "Entity saved."})");
  fixed.expect(
      "memory_hottest", "{}",
      R"({"results":[{"name":"Ada","type":"person","access_count":1,"last_accessed":1700000000,"score":2}]})");
  ProgramRun pinned = runProgram(program_, {"--data-dir", (dir_ / "pinned").string()},
                                 {.workingDirectory = dir_.path(),
                                  .input = fixed.input(),
                                  .environment = {"KORVANE_TEST_FIXED_NOW_MS=1700000000999"}});
  EXPECT_EQ(pinned.status, 0) << pinned.err;
  fixed.check(linesOf(pinned.out));
}

TEST_F(McpMemoryE2e, LogicProveRunsTheSolverAndEndsOneThatHangs) {
  if (std::filesystem::exists("/usr/bin/z3")) {
    McpMemoryLines lines;
    lines.expect("logic_prove",
                 R"x({"script":"(declare-const x Int)(assert (> x 2))(check-sat)"})x", "sat\n");
    ProgramRun run = mcp({"--data-dir", data()}, lines.input());
    EXPECT_EQ(run.status, 0) << run.err;
    lines.check(linesOf(run.out));
  }

  // A solver first on PATH that never answers: killed at the deadline with what it
  // started, and the call answers Z3Timeout.
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  // The solver runs confined to its scratch folder: what it started is found by a
  // mark in its environment. Its child would sleep on long after the deadline: the
  // call is answered before it could have ended by itself.
  const std::string mark = dir_.path().string();
  constexpr auto kChildSleep = std::chrono::seconds(600);
  std::ofstream(bin / "z3") << "#!/bin/sh\n"
                            << korvane::testing::exportMark(mark) << "\nsleep "
                            << kChildSleep.count() << " &\nwait\n";
  fs::permissions(bin / "z3", fs::perms::owner_all);
  McpMemoryLines lines;
  lines.expect("logic_prove", R"x({"script":"(check-sat)"})x",
               R"({"error": "Z3 invocation failed: Z3Timeout"})", true);
  const auto start = std::chrono::steady_clock::now();
  ProgramRun run = runProgram(program_, {"--data-dir", data()},
                              {.workingDirectory = dir_.path(),
                               .input = lines.input(),
                               .environment = {"PATH=" + bin.string() + ":/usr/bin:/bin"}});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.status, 0) << run.err;
  lines.check(linesOf(run.out));
  EXPECT_GE(took, std::chrono::seconds(14));
  EXPECT_LT(took, kChildSleep);
  // Gone, or a zombie waiting for its reaper: either way it runs no more.
  EXPECT_TRUE(korvane::testing::markedProcessesGone(mark, korvane::testing::kHangGuard))
      << "the solver's child outlived the deadline";
}

}  // namespace
}  // namespace korvane::e2e
