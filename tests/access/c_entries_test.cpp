// The C entries of the embedding library, in-process: environments and what they
// log, the entries on a data folder and their codes, NULL texts, administration
// commands and document requests, serving and connecting back as a client.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "access/korvanedb.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::access {
namespace {

using korvane::testing::LogCapture;

// A returned text as a string ("NULL" for none), released.
std::string take(char* text) {
  if (text == nullptr) return "NULL";
  std::string out(text);
  korvanedb_free(text);
  return out;
}

class CEntriesTest : public ::testing::Test {
 protected:
  std::string data() const { return dir_.str() + "/data"; }

  korvane::testing::TempDir dir_;
};

TEST_F(CEntriesTest, AnEnvironmentOpensLazilyAndClosesCleanly) {
  LogCapture log(log::Style::kPlain);
  const std::string nested = data() + "/a/b";
  korvanedb_env* env = korvanedb_open(nested.c_str(), 1u << 30);
  ASSERT_NE(env, nullptr);
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(take(korvanedb_list_databases(nested.c_str())), "[]");
  EXPECT_EQ(take(korvanedb_query(env, "default", "g.addV('Root').property('name','a').count()")),
            "[1]");
  korvanedb_close(env);
  EXPECT_EQ(log.count("info(ffi): FFI embedded graph environment shut down cleanly."), 1u);
  korvanedb_close(nullptr);

  // What was written is there for the next environment.
  env = korvanedb_open(nested.c_str(), 1u << 30);
  EXPECT_EQ(take(korvanedb_query(env, "default", "g.V().values('name')")), R"(["a"])");
  korvanedb_close(env);

  // A data folder that cannot be made: NULL and the reason logged.
  std::ofstream(dir_.str() + "/file") << "x";
  EXPECT_EQ(korvanedb_open((dir_.str() + "/file/sub").c_str(), 0), nullptr);
  EXPECT_TRUE(log.contains("error(ffi): FFI Registry initialization failed: error."));
  EXPECT_EQ(korvanedb_open(nullptr, 0), nullptr);
}

TEST_F(CEntriesTest, FolderEntriesAnswerTheirCodes) {
  const std::string d = data();
  const char* folder = d.c_str();
  EXPECT_EQ(korvanedb_create_database(folder, "default"), 0);
  EXPECT_EQ(korvanedb_create_database(folder, "notes"), 0);
  EXPECT_EQ(korvanedb_create_database(folder, "notes"), 0);
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x"}) {
    EXPECT_EQ(korvanedb_create_database(folder, bad), -1) << bad;
    EXPECT_EQ(korvanedb_drop_database(folder, bad), -1) << bad;
    EXPECT_EQ(korvanedb_add_user(folder, bad, "u", "p", 1), -1) << bad;
    EXPECT_EQ(korvanedb_delete_user(folder, bad, "u"), -1) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "x"));
  // A plain file where the folder belongs.
  std::ofstream(d + "/plain") << "x";
  EXPECT_EQ(korvanedb_create_database(folder, "plain"), -2);

  // Folders are listed, plain files are not; a folder need not hold a database.
  std::filesystem::create_directory(d + "/empty");
  const std::string listed = take(korvanedb_list_databases(folder));
  for (const char* name : {"\"default\"", "\"notes\"", "\"empty\""}) {
    EXPECT_NE(listed.find(name), std::string::npos) << listed;
  }
  EXPECT_EQ(listed.find("plain"), std::string::npos) << listed;
  EXPECT_EQ(take(korvanedb_list_databases((d + "/absent").c_str())), "NULL");

  EXPECT_EQ(korvanedb_add_user(folder, "notes", "ann", "secret", 0x7FFFFFFF), 0);
  EXPECT_EQ(korvanedb_delete_user(folder, "notes", "bob"), 1);
  EXPECT_EQ(korvanedb_delete_user(folder, "notes", "ann"), 0);
  EXPECT_EQ(korvanedb_delete_user(folder, "notes", "ann"), 1);
  EXPECT_EQ(korvanedb_delete_user(folder, "absent", "ann"), -3);
  EXPECT_FALSE(std::filesystem::exists(d + "/absent"));

  // A folder that holds anything but the database's own files is not dropped, and
  // nothing of it is removed; without such a file the database goes.
  std::ofstream(d + "/notes/keep.txt") << "mine";
  EXPECT_EQ(korvanedb_drop_database(folder, "notes"), -8);
  EXPECT_TRUE(std::filesystem::exists(d + "/notes/keep.txt"));
  EXPECT_TRUE(std::filesystem::exists(d + "/notes/data.mdb"));
  std::filesystem::remove(d + "/notes/keep.txt");
  EXPECT_EQ(korvanedb_drop_database(folder, "notes"), 0);
  EXPECT_FALSE(std::filesystem::exists(d + "/notes/data.mdb"));
  EXPECT_EQ(korvanedb_drop_database(folder, "empty"), -3);
  EXPECT_TRUE(std::filesystem::is_directory(d + "/empty"));
  EXPECT_EQ(korvanedb_drop_database(folder, "absent"), -3);
  EXPECT_EQ(korvanedb_drop_database(folder, "default"), 0);
  EXPECT_FALSE(std::filesystem::exists(d + "/default"));

  // NULL texts are refused, never read.
  EXPECT_EQ(korvanedb_create_database(nullptr, "x"), -1);
  EXPECT_EQ(korvanedb_drop_database(folder, nullptr), -1);
  EXPECT_EQ(korvanedb_add_user(folder, "x", nullptr, "p", 1), -5);
  EXPECT_EQ(korvanedb_add_user(folder, "x", "u", nullptr, 1), -5);
  EXPECT_EQ(korvanedb_delete_user(folder, "x", nullptr), -5);
  EXPECT_EQ(take(korvanedb_list_databases(nullptr)), "NULL");
}

// The folder entries never open a database that an environment of this process holds
// open: a second open would drop the environment's lock on the database, and a drop
// would remove its files under it. They answer -3 and leave it alone.
TEST_F(CEntriesTest, FolderEntriesLeaveADatabaseThisProcessHasOpenAlone) {
  const std::string d = data();
  korvanedb_env* env = korvanedb_open(d.c_str(), 1u << 30);
  ASSERT_NE(env, nullptr);
  EXPECT_EQ(take(korvanedb_query(env, "default", "g.addV('Root').count()")), "[1]");
  {
    LogCapture log(log::Style::kPlain);
    EXPECT_EQ(korvanedb_add_user(d.c_str(), "default", "ann", "secret", 1), -3);
    EXPECT_EQ(korvanedb_delete_user(d.c_str(), "default", "ann"), -3);
    EXPECT_EQ(korvanedb_create_database(d.c_str(), "default"), -3);
    EXPECT_EQ(korvanedb_drop_database(d.c_str(), "default"), -3);
    EXPECT_EQ(log.count("is already open in this process"), 4u);
  }
  EXPECT_TRUE(std::filesystem::exists(d + "/default/data.mdb"));
  EXPECT_EQ(take(korvanedb_query(env, "default", "g.V().count()")), "[1]");
  korvanedb_close(env);
  EXPECT_EQ(korvanedb_add_user(d.c_str(), "default", "ann", "secret", 1), 0);
  EXPECT_EQ(korvanedb_drop_database(d.c_str(), "default"), 0);
}

TEST_F(CEntriesTest, QueriesCommandsAndDocumentsOnAnOpenEnvironment) {
  korvanedb_env* env = korvanedb_open(data().c_str(), 1u << 30);
  ASSERT_NE(env, nullptr);
  const std::string id =
      take(korvanedb_query(env, "default", "g.addV('Root').property('name','a').id()"));
  EXPECT_TRUE(id.starts_with("[") && id.ends_with("]")) << id;
  EXPECT_EQ(take(korvanedb_query(env, "", "g.V()")), "NULL");
  EXPECT_EQ(take(korvanedb_query(env, "..", "g.V()")), "NULL");
  EXPECT_EQ(take(korvanedb_query(env, nullptr, "g.V()")), "NULL");
  EXPECT_EQ(take(korvanedb_query_readonly(env, "default", "g.addV('x')")),
            R"(["ERROR:ReadOnlySession"])");

  EXPECT_EQ(take(korvanedb_admin_command(env, "not json")),
            R"({"status":"error","message":"Invalid admin command JSON"})");
  EXPECT_EQ(take(korvanedb_admin_command(env, R"({"list_databases":{}})")),
            R"({"status":"ok","result":["default"]})");
  EXPECT_EQ(take(korvanedb_admin_command(env, nullptr)), "NULL");
  EXPECT_EQ(take(korvanedb_admin_command(nullptr, "{}")), "NULL");

  const std::string refused = "{\"status\":\"error\",\"message\":\"OpNotAllowed\"}\n";
  EXPECT_EQ(take(korvanedb_document(env, "default", R"({"database":"x"})")), refused);
  EXPECT_EQ(take(korvanedb_document(env, "default", R"({"op":"use","database":"x"})")), refused);
  EXPECT_EQ(take(korvanedb_document(env, "default", R"({"op":"query","query":"SELECT"})")),
            refused);
  EXPECT_FALSE(std::filesystem::exists(data() + "/x"));
  EXPECT_EQ(take(korvanedb_document(env, "default", "{nope")),
            "{\"status\":\"error\",\"code\":\"SyntaxError\",\"message\":\"SyntaxError\"}\n");
  EXPECT_EQ(take(korvanedb_document(env, "..", R"({"op":"ls"})")), "NULL");
  EXPECT_EQ(take(korvanedb_document(env, "default", nullptr)), "NULL");
  // A database the environment has not opened yet is opened for the request.
  const std::string info = take(korvanedb_document(env, "fresh", R"({"op":"database_info"})"));
  EXPECT_TRUE(info.starts_with(R"({"status":"ok")")) << info;
  EXPECT_NE(info.find("fresh"), std::string::npos) << info;
  korvanedb_close(env);
}

TEST_F(CEntriesTest, ServingAndConnectingBackAsAClient) {
  LogCapture log(log::Style::kPlain);
  korvanedb_env* env = korvanedb_open(data().c_str(), 1u << 30);
  ASSERT_NE(env, nullptr);
  take(korvanedb_query(env, "default", "g.addV('Root').property('name','a')"));

  EXPECT_EQ(korvanedb_connect("http://127.0.0.1:1", nullptr, nullptr, nullptr), nullptr);
  EXPECT_STREQ(korvanedb_last_error(), "UnsupportedPlatform");
  EXPECT_EQ(korvanedb_connect(nullptr, nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(korvanedb_serve(env, "default", "127.0.0.1", 0, nullptr), 2);
  EXPECT_EQ(korvanedb_serve(env, nullptr, "127.0.0.1", 1, nullptr), 2);
  EXPECT_EQ(korvanedb_serve(env, "default", nullptr, 1, nullptr), 2);
  EXPECT_EQ(korvanedb_serve(nullptr, "default", "127.0.0.1", 1, nullptr), 2);
  EXPECT_EQ(korvanedb_serve(env, "default", "::1", 1, nullptr), 3);
  EXPECT_STREQ(korvanedb_serve_last_error(), "WindowsIpv4Only");

  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  const std::string socketPath = dir_.str() + "/k.sock";
  ASSERT_EQ(korvanedb_serve(env, "default", "127.0.0.1", port, socketPath.c_str()), 0);
  EXPECT_STREQ(korvanedb_serve_last_error(), "");
  EXPECT_EQ(korvanedb_serve_running(env), 1);
  struct stat info{};
  ASSERT_EQ(::stat(socketPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  // A database without users is served to holders of the data folder's token only.
  std::string token;
  std::getline(std::ifstream(data() + "/mcp_serve.token"), token);
  ASSERT_EQ(token.size(), 64u);
  korvanedb_client* client = korvanedb_connect(("tcp://localhost:" + std::to_string(port)).c_str(),
                                               "token", token.c_str(), nullptr);
  ASSERT_NE(client, nullptr) << korvanedb_last_error();
  EXPECT_STREQ(korvanedb_last_error(), "");
  EXPECT_EQ(take(korvanedb_client_query(client, "", "g.V().count()")), "1");
  EXPECT_EQ(take(korvanedb_client_query(client, nullptr, "g.V().values('name')")), R"(["a"])");
  EXPECT_EQ(take(korvanedb_client_query(client, "", "g.V(")), R"(["ERROR:UnexpectedToken"])");
  EXPECT_EQ(take(korvanedb_client_admin(client, R"({"list_databases":{}})")),
            R"({"status":"ok","result":["default"]})");
  EXPECT_EQ(take(korvanedb_client_admin(client, nullptr)), "NULL");
  EXPECT_STREQ(korvanedb_last_error(), "NullArgument");
  EXPECT_EQ(take(korvanedb_client_query(nullptr, "", "g")), "NULL");
  korvanedb_disconnect(client);
  korvanedb_disconnect(nullptr);

  // close stops the server first, and its socket file goes with it.
  korvanedb_close(env);
  EXPECT_TRUE(log.contains("info(ffi): korvanedb_stop_serving: stopped (clean=true)"));
  EXPECT_TRUE(log.contains("info(ffi): FFI embedded graph environment shut down cleanly."));
  EXPECT_FALSE(std::filesystem::exists(socketPath));
  EXPECT_EQ(korvane::testing::connectLoopback(port), -1);
  EXPECT_EQ(korvanedb_stop_serving(nullptr), 0);
  EXPECT_EQ(korvanedb_serve_running(nullptr), 0);
}

}  // namespace
}  // namespace korvane::access
