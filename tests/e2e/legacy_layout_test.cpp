// A database in the older Layout A as a user meets it: created by the server with
// `--layout legacy`, kept across a restart without the option, detected as Layout A,
// and answering the same queries as the same graph in Layout B.

#include <gtest/gtest.h>
#include <lmdb.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/str_cat.h"
#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "engine/storage/store_open.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDeprecation =
    "warning: --layout legacy is deprecated; legacy storage format will be removed in a future "
    "release";

// A small graph, then queries whose answers do not depend on element ids.
const char* const kBuild[] = {
    "g.addV('person').property('name','ann').property('age',30)",
    "g.addV('person').property('name','bob').property('age',25)",
    "g.addV('city').property('name','oslo')",
    "g.V().has('name','ann').addE('knows').to(__.V().has('name','bob'))",
    "g.V().has('name','ann').addE('lives').to(__.V().has('name','oslo'))",
    "g.V().has('name','bob').addE('lives').to(__.V().has('name','oslo'))",
    "g.V().has('name','bob').property('nick','bobby')",
};
const char* const kQueries[] = {
    "g.V().count()",
    "g.E().count()",
    "g.V().hasLabel('person').count()",
    "g.V().has('name','ann').out('knows').values('name')",
    "g.V().has('name','oslo').in('lives').values('age').sum()",
    "g.V().has('name','ann').outE('lives').count()",
    "g.V().has('name','bob').both().count()",
    "g.V().values('age').sum()",
    "g.V().groupCount().by(label)",
    "g.V().has('name','bob').values('nick')",
    "g.V().has('age', gt(26)).values('name')",
    "g.V().has('name','oslo').inE('lives').count()",
};

class LegacyLayoutTest : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start(const fs::path& data, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--data-dir", data.string(), "--port", "0", "--no-socket"};
    args.insert(args.end(), extra.begin(), extra.end());
    return std::make_unique<ServerProcess>(programPath("korvanedb"), args, dir.path());
  }

  // The payloads of every query's frames, error frames named.
  std::vector<std::string> answers(TeskClient& client) {
    std::vector<std::string> out;
    for (const char* script : kQueries) {
      std::string reply;
      for (const TeskReply& frame : client.query(script)) {
        if (frame.type == kError) reply += "error:" + errorValue(frame).value_or("?");
        if (frame.type == kResult) reply += frame.payload + "|";
      }
      out.push_back(reply);
    }
    return out;
  }

  void build(TeskClient& client) {
    for (const char* script : kBuild) {
      for (const TeskReply& frame : client.query(script)) {
        ASSERT_NE(frame.type, kError) << script << ": " << errorValue(frame).value_or("?");
      }
    }
  }

  void stop(ServerProcess& server) {
    server.signal(SIGTERM);
    ASSERT_EQ(server.waitExit(), 0) << server.err();
  }

  testing::TempDir dir;
};

TEST_F(LegacyLayoutTest, SurvivesARestartAndAnswersLikeLayoutB) {
  const fs::path legacyData = dir / "legacy";
  std::vector<std::string> legacyAnswers;
  {
    auto server = start(legacyData, {"--layout", "legacy"});
    const std::uint16_t port = server->waitListening();
    ASSERT_NE(port, 0) << server->err();
    const std::string err = server->err();
    EXPECT_NE(err.find(std::string(kDeprecation) + "\n"), std::string::npos) << err;
    int major = 0, minor = 0, patch = 0;
    mdb_version(&major, &minor, &patch);
    EXPECT_NE(
        err.find(strCat("[info] (manifest): manifest: schema_version=1 page_size=",
                        ::sysconf(_SC_PAGESIZE), " lmdb=", major, ".", minor, ".", patch, "\n")),
        std::string::npos)
        << err;
    auto client = TeskClient::connectTcp(port);
    ASSERT_TRUE(client);
    build(*client);
    legacyAnswers = answers(*client);
    stop(*server);
  }
  ASSERT_EQ(fs::file_size(legacyData / "local" / "data.mdb") > 0, true);
  EXPECT_EQ(storage::detectLayout((legacyData / "local").string()).value(),
            storage::StorageLayout::kLayoutA);

  {
    // Opened again without the option: found to be Layout A, silently.
    auto server = start(legacyData);
    const std::uint16_t port = server->waitListening();
    ASSERT_NE(port, 0) << server->err();
    auto client = TeskClient::connectTcp(port);
    ASSERT_TRUE(client);
    EXPECT_EQ(answers(*client), legacyAnswers);
    const std::string err = server->err();
    EXPECT_EQ(err.find("manifest"), std::string::npos) << err;
    EXPECT_EQ(err.find("deprecated"), std::string::npos) << err;
    EXPECT_EQ(err.find("StorageFormatMismatch"), std::string::npos) << err;
    stop(*server);
  }
  EXPECT_EQ(storage::detectLayout((legacyData / "local").string()).value(),
            storage::StorageLayout::kLayoutA);

  // The same graph in Layout B answers alike.
  auto server = start(dir / "modern");
  const std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  auto client = TeskClient::connectTcp(port);
  ASSERT_TRUE(client);
  build(*client);
  const std::vector<std::string> modernAnswers = answers(*client);
  for (std::size_t i = 0; i < std::size(kQueries); ++i) {
    EXPECT_EQ(legacyAnswers[i], modernAnswers[i]) << kQueries[i];
    EXPECT_EQ(legacyAnswers[i].find("error:"), std::string::npos)
        << kQueries[i] << ": " << legacyAnswers[i];
  }
  stop(*server);
  EXPECT_EQ(storage::detectLayout((dir / "modern" / "local").string()).value(),
            storage::StorageLayout::kLayoutB);
}

}  // namespace
}  // namespace korvane::e2e
