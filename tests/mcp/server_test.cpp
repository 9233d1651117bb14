// korvanedb-mcp from start to end, in-process: the start lines, the memory indexes,
// the refusals of what this build does not serve or cannot open, and that no start
// ever deletes or changes a database it finds.

#include "mcp/server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::mcp {
namespace {

using korvane::testing::LogCapture;

class TextInput final : public LineInput {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  Result<std::size_t> read(char* buffer, std::size_t max) override {
    const std::size_t n = std::min(max, text_.size() - at_);
    std::memcpy(buffer, text_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

class TextOutput final : public ReplyOutput {
 public:
  std::string text;
  Result<void> write(std::string_view bytes) override {
    text.append(bytes);
    return {};
  }
  Result<void> flush() override { return {}; }
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::vector<std::string> logs;
};

class McpServerTest : public ::testing::Test {
 protected:
  std::string data() const { return dir_.str() + "/data"; }

  Outcome run(std::vector<std::string> args, std::string input = "") {
    LogCapture logs(log::Style::kPlain, log::Level::kInfo);
    args.insert(args.begin(), "korvanedb-mcp");
    cli::StringIo io;
    TextInput in(std::move(input));
    TextOutput out;
    Outcome result;
    result.status = runMcpServer(io, args, Environment(), in, out);
    result.out = out.text;
    result.err = io.err;
    result.logs = logs.lines();
    log::setLevel(log::Level::kInfo);
    return result;
  }

  bool logged(const Outcome& run, std::string_view line) {
    for (const auto& l : run.logs) {
      if (l == line) return true;
    }
    return false;
  }

  korvane::testing::TempDir dir_;
};

TEST_F(McpServerTest, AFreshStartAnswersAndASecondFindsTheMemory) {
  Outcome first = run({"--data-dir", data()}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                              "\n");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, R"({"jsonrpc":"2.0","id":1,"result":{}})"
                       "\n");
  EXPECT_EQ(first.logs,
            (std::vector<std::string>{
                "info(mcp): KorvaneDB MCP Server starting... db_path=" + data() +
                    " db_name=default http_port=null remote=null",
                "info(mcp): KorvaneDB local engine initialized at " + data(),
                "info(mcp): Memory database 'default' is kept in " + data() + "/default",
                "info(mcp): Automatically registered 'type' property index for fresh memory "
                "database 'default'",
                "info(mcp): Automatically registered 'name' property index for fresh memory "
                "database 'default'",
                "info(mcp): Stdin closed (EOF), exiting."}));

  // What the first run stored is there at the second start, and the indexes are found.
  {
    auto engine = access::LocalEngine::open(data(), 64ull << 20);
    ASSERT_TRUE(engine);
    access::LocalBackend backend((*engine)->registry());
    ASSERT_TRUE(backend.execute("default", "g.addV('Root').property('name','Ann')"));
  }
  Outcome second = run({"--data-dir", data()});
  EXPECT_EQ(second.status, 0);
  EXPECT_TRUE(logged(second, "info(mcp): 'type' property index is active for database 'default'"));
  EXPECT_TRUE(logged(second, "info(mcp): 'name' property index is active for database 'default'"));
  auto engine = access::LocalEngine::open(data(), 64ull << 20);
  ASSERT_TRUE(engine);
  access::LocalBackend backend((*engine)->registry());
  EXPECT_EQ(*backend.query("default", "g.V().has('name','Ann').count()"), "[1]");
}

TEST_F(McpServerTest, ADatabaseWithVerticesButNoIndexIsLeftAsItIs) {
  {
    auto engine = access::LocalEngine::open(data(), 64ull << 20);
    ASSERT_TRUE(engine);
    access::LocalBackend backend((*engine)->registry());
    ASSERT_TRUE(backend.execute("default", "g.addV('x').addV('y')"));
  }
  Outcome started = run({"--data-dir", data()});
  EXPECT_EQ(started.status, 0);
  EXPECT_TRUE(logged(
      started,
      "warning(mcp): Notice: Memory database 'default' contains 2 vertices but lacks an index on "
      "'type'. To index pre-existing records, stop korvanedb-mcp and run 'korvanedb-admin "
      "create-index --data-dir " +
          data() + " --db default --key type'."));
  Outcome again = run({"--data-dir", data()});
  EXPECT_FALSE(logged(again, "info(mcp): 'type' property index is active for database 'default'"));
}

TEST_F(McpServerTest, ADataFileOfAnotherFormatIsRefusedNotDeleted) {
  // A data file with LMDB's magic where a 24-byte page header puts it: this build's
  // LMDB cannot read it, and nothing may delete it.
  std::filesystem::create_directories(data() + "/default");
  std::string bytes(4096, '\0');
  const unsigned char magic[] = {0xDE, 0xC0, 0xEF, 0xBE};
  std::memcpy(bytes.data() + 24, magic, 4);
  std::ofstream(data() + "/default/data.mdb", std::ios::binary) << bytes;

  Outcome refused = run({"--data-dir", data()}, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                                "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: StorageFormatUnsupported\n");
  EXPECT_EQ(refused.out, "");
  std::ifstream kept(data() + "/default/data.mdb", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes);

  // The form this build's LMDB writes (magic at 16) is what every valid database has.
  EXPECT_EQ(*access::inspectDataFile(dir_.str()), access::DataFileForm::kAbsent);
}

TEST_F(McpServerTest, AMemoryDatabaseThatCannotBeOpenedIsRefusedNotServedAsEmpty) {
  std::filesystem::create_directories(data() + "/default");
  std::string bytes(8192, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
  std::ofstream(data() + "/default/data.mdb", std::ios::binary) << bytes;

  Outcome refused = run(
      {"--data-dir", data()},
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_list","arguments":{}}})"
      "\n");
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "error: StorageCorrupt\n");
  EXPECT_EQ(refused.out, "");
  EXPECT_TRUE(logged(refused, "error(mcp): The memory database at " + data() +
                                  "/default cannot be opened: error.StorageCorrupt; it was left "
                                  "unchanged"));
  std::ifstream kept(data() + "/default/data.mdb", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), bytes);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data() + "/default"), {}), 1);

  // A data folder that is a file.
  std::ofstream(dir_ / "file") << "f";
  Outcome file = run({"--data-dir", (dir_ / "file").string()});
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "error: NotDir\n");
}

TEST_F(McpServerTest, WhatThisBuildCannotServeIsRefusedByName) {
  const std::filesystem::path certs = dir_ / "certs";
  std::filesystem::create_directories(certs);
  for (const char* file : {"mcp_client.crt", "mcp_client.key", "ostrel-ca.crt"}) {
    std::ofstream(certs / file) << "x";
  }
  struct Case {
    std::vector<std::string> args;
    std::string error;
    std::string line;
  };
  const Case cases[] = {
      {{"--remote", "localhost:8080"},
       "UnsupportedPlatform",
       "error(mcp): UDS remote connections are not supported on Linux; use tcp://host:port"},
      {{"--remote", "tcp://127.0.0.1:1", "--central", "tcp://127.0.0.1:2"},
       "InvalidArgs",
       "error(mcp): --central and --remote are mutually exclusive; use one or the other"},
      {{"--remote", "tcp://localhost:8080"},
       "InvalidAddress",
       "error(mcp): cannot parse IP address 'localhost' \xE2\x80\x94 hostname resolution not yet "
       "supported; use an IP"},
      {{"--remote", "tcp://127.0.0.1:1"},
       "ConnectionRefused",
       "warning(mcp): --remote tcp:// connects in plaintext; put a TLS-terminating reverse proxy "
       "in front of the target if this crosses an untrusted network"},
      // The start-up test of the central link fails before anything is opened.
      {{"--central", "tcp://127.0.0.1:2"},
       "ConnectionRefused",
       "error(mcp): Central KB connection test failed: error.ConnectionRefused"},
      {{"--public", "--cert-dir", (dir_ / "none").string()},
       "PublicModeRequiresMtls",
       "error(mcp): --public requires mTLS certificates to protect the federation port."},
      // Files that hold no certificate or key are no material.
      {{"--public", "--cert-dir", certs.string()},
       "PublicModeRequiresMtls",
       "error(mcp): --public requires mTLS certificates to protect the federation port."},
      {{"--db", ".."}, "BadPathName", "error(mcp): --db ..: error.BadPathName"},
      // A port the system would choose and nobody would be told.
      {{"--serve-port", "0"},
       "InvalidPort",
       "error(mcp): --serve-port 0: error.InvalidPort (a port from 1 to 65535 is needed)"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--data-dir");
    args.push_back(data());
    Outcome refused = run(args, R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                "\n");
    EXPECT_EQ(refused.status, 1) << c.args[0];
    EXPECT_EQ(refused.err, "error: " + c.error + "\n") << c.args[0];
    EXPECT_TRUE(logged(refused, c.line)) << c.args[0] << ": " << refused.logs.back();
    EXPECT_EQ(refused.out, "") << c.args[0];
  }
  // None of them made a database.
  EXPECT_FALSE(std::filesystem::exists(data() + "/default"));
}

TEST_F(McpServerTest, ServePortServesWhileTheRunLasts) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  const std::string port = std::to_string(korvane::testing::freeLoopbackPort());
  Outcome served = run({"--data-dir", data(), "--serve-port", port}, ping);
  EXPECT_EQ(served.status, 0);
  EXPECT_TRUE(logged(served, "info(mcp): Native protocol listening on 127.0.0.1:" + port +
                                 " for database 'default'"));
  // The server ends with the run, before the engine closes.
  EXPECT_TRUE(logged(served, "info(ffi): korvanedb_stop_serving: stopped (clean=true)"));

  // With --remote there is no database of this process to serve.
  Outcome remote =
      run({"--data-dir", data(), "--remote", "tcp://127.0.0.1:" + port, "--serve-port", port});
  EXPECT_EQ(remote.status, 1);
  EXPECT_EQ(remote.err, "error: ConnectionRefused\n");
}

TEST_F(McpServerTest, SettingsFailuresEndBeforeAnythingIsMade) {
  Outcome usage = run({"--data-dir", data(), "--http-port", "abc"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err,
            "error: --http-port: 'abc' is not a valid port number\nRun "
            "'korvanedb-mcp --help' for usage.\n");
  Outcome config = run({"--data-dir", data(), "--config", (dir_ / "none.json").string()});
  EXPECT_EQ(config.status, 1);
  EXPECT_EQ(config.err, "error: InvalidArgs\n");
  EXPECT_FALSE(std::filesystem::exists(data()));
}

}  // namespace
}  // namespace korvane::mcp
