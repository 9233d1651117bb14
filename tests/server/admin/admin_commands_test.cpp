// Administration commands as TESK `admin` frames: the exact reply of every command,
// what failures answer and log, who may send them, and the files they read and write
// in the exchange folder.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_value.h"
#include "server/admin/admin_exchange_folder.h"
#include "server/admin/admin_handlers.h"
#include "server/admin/admin_import_report.h"
#include "server/tesk_test_stream.h"
#include "support/log_capture.h"

namespace korvane::server::admin {
namespace {

namespace fs = std::filesystem;
using korvane::testing::LogCapture;
using testing::binaryString;
using testing::queryFrame;
using testing::replyTypes;
using testing::teskFrame;
using testing::TeskServerFixture;

constexpr std::uint8_t kAdmin = 8;
constexpr std::uint8_t kAuth = 10;

std::string textOf(const testing::ReplyFrame& frame) {
  if (frame.payload.size() < 5 || frame.payload[0] != '\x05') return "<not a string>";
  return frame.payload.substr(5);
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class AdminCommandsTest : public TeskServerFixture {
 protected:
  // The reply of one command: the result document, or "error:<Name>" for an error
  // frame. Either must be followed by end and nothing else.
  std::string admin(std::string_view command) {
    auto exchange = serveFrames({teskFrame(kAdmin, command)});
    EXPECT_EQ(exchange.end, tesk::TeskConnectionEnd::kPeerClosed);
    if (exchange.frames.size() != 2 || exchange.frames[1].type != 6) {
      ADD_FAILURE() << command << " answered " << replyTypes(exchange.frames);
      return {};
    }
    const auto& first = exchange.frames[0];
    if (first.type == 9) return "error:" + textOf(first);
    EXPECT_EQ(first.type, 5) << command;
    return textOf(first);
  }

  fs::path data() const { return dir / "data"; }
  fs::path exchange() const { return data() / "exchange"; }

  bool amRoot() const { return ::geteuid() == 0; }

  // The names list_databases answers, sorted (a folder listing has no fixed order).
  std::vector<std::string> databases() {
    const std::string reply = admin(R"({"list_databases":{}})");
    auto parsed = readJson(reply, JsonReadRules{});
    EXPECT_TRUE(parsed) << reply;
    std::vector<std::string> names;
    if (!parsed || parsed->find("result") == nullptr) return names;
    for (const auto& item : parsed->find("result")->items()) names.push_back(item.asString());
    std::sort(names.begin(), names.end());
    return names;
  }
};

constexpr std::string_view kInvalid =
    R"({"status":"error","message":"Invalid admin command JSON"})";

std::string ok(std::string_view message) {
  return R"({"status":"ok","message":")" + std::string(message) + "\"}";
}
std::string refused(std::string_view message) {
  return R"({"status":"error","message":")" + std::string(message) + "\"}";
}

TEST_F(AdminCommandsTest, DatabasesAreCreatedListedAndDeleted) {
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"sales"}})"), ok("Database initialized"));
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"sales","map_size":1048576}})"),
            ok("Database initialized"));
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"local"}})"), ok("Database initialized"));
  // The exchange folder exists once a command has used it; it is not a database.
  EXPECT_EQ(admin(R"({"import_ndjson":{"db_name":"local","file":"none"}})"),
            refused("Cannot read the file"));
  EXPECT_TRUE(fs::is_directory(exchange()));
  fs::create_directory(data() / ".hidden");
  EXPECT_EQ(databases(), (std::vector<std::string>{"local", "sales"}));

  LogCapture logs;
  EXPECT_EQ(admin(R"({"delete_database":{"db_name":"sales"}})"), ok("Database deleted"));
  EXPECT_FALSE(fs::exists(data() / "sales"));
  EXPECT_TRUE(logs.contains("[info] (registry): Database 'sales' deleted."));
  // A database without a folder counts as deleted, without a warning.
  EXPECT_EQ(admin(R"({"delete_database":{"db_name":"never"}})"), ok("Database deleted"));
  EXPECT_FALSE(logs.contains("[warn]"));
  EXPECT_EQ(admin(R"({"list_databases":{}})"), R"({"status":"ok","result":["local"]})");

  EXPECT_EQ(admin(R"({"delete_database":{"db_name":".."}})"), refused("Failed to delete database"));
  EXPECT_TRUE(logs.contains("[err] (server_admin): deleteDatabase '..' failed: error.BadPathName"));
  EXPECT_EQ(admin(R"({"delete_database":{"db_name":"exchange"}})"),
            refused("Failed to delete database"));
  EXPECT_TRUE(fs::is_directory(exchange()));
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"exchange"}})"), "error:ReservedName");
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"a/b"}})"), "error:BadPathName");
}

TEST_F(AdminCommandsTest, DeletingRemovesOnlyTheDatabasesOwnFilesAndReportsFailure) {
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"kept"}})"), ok("Database initialized"));
  std::ofstream(data() / "kept" / "notes.txt") << "mine";
  LogCapture logs;
  // A folder that holds anything else keeps its database whole: nothing is removed,
  // the reply says so, and the name stays listed and usable.
  EXPECT_EQ(admin(R"({"delete_database":{"db_name":"kept"}})"),
            refused("Failed to delete database"));
  EXPECT_EQ(readFile(data() / "kept" / "notes.txt"), "mine");
  EXPECT_TRUE(fs::exists(data() / "kept" / "data.mdb"));
  EXPECT_TRUE(logs.contains("[warn] (registry): deleteDatabase: '" + (data() / "kept").string() +
                            "' holds 'notes.txt', which is not a database file; nothing was "
                            "removed"));
  EXPECT_TRUE(
      logs.contains("[err] (server_admin): deleteDatabase 'kept' failed: error.DirNotEmpty"));
  EXPECT_EQ(admin(R"({"list_databases":{}})"), R"({"status":"ok","result":["kept"]})");
  EXPECT_EQ(admin(R"({"list_labels":{"db_name":"kept"}})"), R"({"status":"ok","result":[]})");

  if (amRoot()) GTEST_SKIP() << "permissions do not hold for root";
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"stuck"}})"), ok("Database initialized"));
  fs::permissions(data() / "stuck", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(admin(R"({"delete_database":{"db_name":"stuck"}})"),
            refused("Failed to delete database"));
  EXPECT_TRUE(
      logs.contains("[err] (server_admin): deleteDatabase 'stuck' failed: error.AccessDenied"));
  fs::permissions(data() / "stuck", fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(data() / "stuck" / "data.mdb"));
}

TEST_F(AdminCommandsTest, ListingPrunesOnlyDatabasesWhoseFolderIsGone) {
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"gone"}})"), ok("Database initialized"));
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"hidden"}})"), ok("Database initialized"));
  fs::remove_all(data() / "gone");
  LogCapture logs;
  EXPECT_EQ(admin(R"({"list_databases":{}})"), R"({"status":"ok","result":["hidden"]})");
  EXPECT_EQ(logs.count("[info] (registry): Pruned stale registry entry for 'gone' (directory "
                       "removed externally)."),
            1u);
  EXPECT_EQ(admin(R"({"list_databases":{}})"), R"({"status":"ok","result":["hidden"]})");
  EXPECT_EQ(logs.count("Pruned stale registry entry"), 1u);
  EXPECT_EQ(registry->lookup("gone").value(), nullptr);

  if (amRoot()) GTEST_SKIP() << "permissions do not hold for root";
  // A folder that cannot be looked at is not a folder that is gone.
  fs::permissions(data(), fs::perms::owner_write);
  EXPECT_EQ(admin(R"({"list_databases":{}})"), "error:AccessDenied");
  fs::permissions(data(), fs::perms::owner_all);
  EXPECT_NE(registry->lookup("hidden").value(), nullptr);
  EXPECT_EQ(logs.count("Pruned stale registry entry"), 1u);
}

TEST_F(AdminCommandsTest, UsersAreAddedReplacedListedAndDeleted) {
  LogCapture logs;
  const std::string add =
      R"({"add_user":{"db_name":"local","username":"ann","password":"hunter2","capabilities":1}})";
  EXPECT_EQ(admin(add), ok("User created"));
  EXPECT_EQ(
      admin(
          R"({"add_user":{"db_name":"local","username":"ann","password":"s3cret","capabilities":2147483647}})"),
      ok("User created"));
  auto service = registry->lookup("local").value();
  ASSERT_NE(service, nullptr);
  EXPECT_EQ(service->backend().verifyUser("ann", "s3cret").value(), 0x7fffffffu);
  EXPECT_EQ(service->backend().verifyUser("ann", "hunter2").value(), std::nullopt);
  EXPECT_EQ(admin(R"({"list_users":{"db_name":"local"}})"), R"({"status":"ok","result":["ann"]})");

  EXPECT_EQ(admin(R"({"delete_user":{"db_name":"local","username":"bob"}})"),
            refused("User not found"));
  EXPECT_EQ(admin(R"({"delete_user":{"db_name":"local","username":"ann"}})"), ok("User deleted"));
  EXPECT_EQ(admin(R"({"list_users":{"db_name":"local"}})"), R"({"status":"ok","result":[]})");

  // A name the user record cannot hold is refused before anything is stored.
  EXPECT_EQ(admin(R"({"add_user":{"db_name":"local","username":")" + std::string(256, 'n') +
                  R"(","password":"p","capabilities":1}})"),
            "error:NameTooLong");
  EXPECT_EQ(admin(R"({"list_users":{"db_name":"local"}})"), R"({"status":"ok","result":[]})");
  // Failures are an error frame and end, never a bare JSON line.
  EXPECT_EQ(
      admin(R"({"add_user":{"db_name":"..","username":"u","password":"p","capabilities":1}})"),
      "error:BadPathName");
  EXPECT_FALSE(fs::exists(dir / "data.mdb"));
  // Listings do not create the database they name.
  EXPECT_EQ(admin(R"({"list_users":{"db_name":"nothere"}})"), refused("Database not found"));
  EXPECT_EQ(admin(R"({"delete_user":{"db_name":"nothere","username":"u"}})"),
            refused("Database not found"));
  EXPECT_FALSE(fs::exists(data() / "nothere"));

  EXPECT_FALSE(logs.contains("hunter2"));
  EXPECT_FALSE(logs.contains("s3cret"));
}

TEST_F(AdminCommandsTest, TextsThatDoNotParseAreAnsweredAndLoggedByLengthOnly) {
  LogCapture logs;
  const std::string unknown = R"({"list_databases":{"x":1}})";
  EXPECT_EQ(admin(unknown), kInvalid);
  EXPECT_TRUE(
      logs.contains("[err] (server_admin): Failed to parse admin command: "
                    "error.UnknownField (" +
                    std::to_string(unknown.size()) + ")"));
  const std::string broken =
      R"({"add_user":{"db_name":"local","username":"ann","password":"hunter2","capabilities":-1}})";
  EXPECT_EQ(admin(broken), kInvalid);
  EXPECT_EQ(admin("{"), kInvalid);
  EXPECT_EQ(admin(R"({"password":"hunter2"})"), kInvalid);
  EXPECT_TRUE(logs.contains("error.Overflow (" + std::to_string(broken.size()) + ")"));
  EXPECT_TRUE(logs.contains("error.UnexpectedEndOfInput (1)"));
  EXPECT_FALSE(logs.contains("hunter2"));
  // Nothing of a command that did not parse ran.
  EXPECT_EQ(registry->lookup("local").value(), nullptr);
}

TEST_F(AdminCommandsTest, IndexesNeedConsentToBackfillAPopulatedDatabase) {
  const std::string add =
      R"({"add_index":{"db_name":"graph","element_type":"vertex","label":"person","property_key":"name"}})";
  EXPECT_EQ(admin(add), refused("Database not found"));
  EXPECT_FALSE(fs::exists(data() / "graph"));

  addVertices("graph", 1);
  EXPECT_EQ(admin(R"({"list_indexes":{"db_name":"graph"}})"), R"({"status":"ok","result":[]})");
  EXPECT_EQ(
      admin(add),
      R"({"status":"error","code":"IndexBackfillRequired","message":"IndexBackfillRequired: stop the server and run korvanedb-admin create-index, or set allow_backfill=true knowingly; backfill blocks the server in one transaction"})");
  EXPECT_EQ(
      admin(
          R"({"add_index":{"db_name":"graph","element_type":"vertex","label":"person","property_key":"name","allow_backfill":true}})"),
      ok("Index registered"));
  // Registered already: no backfill check.
  EXPECT_EQ(admin(add), ok("Index registered"));
  const std::string indexes = admin(R"({"list_indexes":{"db_name":"graph"}})");
  EXPECT_TRUE(indexes.starts_with(
      R"({"status":"ok","result":[{"element_type":"vertex","property_key":"name"})"))
      << indexes;

  // An empty database has nothing to backfill; edges count only for edge indexes.
  EXPECT_EQ(admin(R"({"add_database":{"db_name":"fresh"}})"), ok("Database initialized"));
  EXPECT_EQ(
      admin(
          R"({"add_index":{"db_name":"fresh","element_type":"vertex","label":"a","property_key":"k"}})"),
      ok("Index registered"));
  EXPECT_EQ(
      admin(
          R"({"add_index":{"db_name":"graph","element_type":"edge","label":"e","property_key":"w"}})"),
      ok("Index registered"));

  LogCapture logs;
  EXPECT_EQ(
      admin(
          R"({"delete_index":{"db_name":"nowhere","element_type":"vertex","label":"p","property_key":"name"}})"),
      refused("Delete index not yet implemented on Layout A or Layout B"));
  EXPECT_TRUE(logs.contains(
      "[info] (server_admin): Delete index requested for: vertex.p.name (not implemented)"));
  EXPECT_EQ(admin(R"({"list_labels":{"db_name":"graph"}})"),
            R"({"status":"ok","result":["item"]})");
  EXPECT_EQ(admin(R"({"list_vertex_labels":{"db_name":"graph"}})"),
            R"({"status":"ok","result":["item"]})");
}

TEST_F(AdminCommandsTest, DatabasesOnDiskThatAreNotOpenAreOpened) {
  {
    // Another server run left the database behind.
    auto other = storage::Registry::init(data().string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(other);
    auto service = (*other)->initDatabase("old");
    ASSERT_TRUE(service);
    storage::GraphStore& graph = (*service)->graph();
    auto txn = graph.beginWrite().value();
    ASSERT_TRUE(graph.addVertex(txn, "person"));
    ASSERT_TRUE(graph.commit(txn));
  }
  ASSERT_EQ(registry->lookup("old").value(), nullptr);
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"old","file":"old.ndjson"}})"), ok("Exported"));
  EXPECT_TRUE(readFile(exchange() / "old.ndjson").starts_with(R"({"type":"V","id":)"));
  EXPECT_EQ(
      admin(
          R"({"add_index":{"db_name":"old","element_type":"vertex","label":"person","property_key":"name","allow_backfill":true}})"),
      ok("Index registered"));
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"missing","file":"m.ndjson"}})"),
            refused("Database not found"));
  EXPECT_FALSE(fs::exists(exchange() / "m.ndjson"));
}

TEST_F(AdminCommandsTest, ExportThenImportThroughTheExchangeFolder) {
  addVertices("src", 3);
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"src","file":"dump.ndjson"}})"), ok("Exported"));
  const std::string dump = readFile(exchange() / "dump.ndjson");
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 3);
  EXPECT_EQ(fs::status(exchange()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(exchange() / "dump.ndjson").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  LogCapture logs;
  EXPECT_EQ(admin(R"({"import_ndjson":{"db_name":"copy","file":"./dump.ndjson"}})"),
            ok("Imported"));
  EXPECT_TRUE(logs.contains("[info] (admin): import complete: 3 vertices, 0 edges imported"));
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"copy","file":"again.ndjson"}})"), ok("Exported"));
  EXPECT_EQ(readFile(exchange() / "again.ndjson").size(), dump.size());

  // Files in folders of the exchange folder, and an export replacing a file.
  fs::create_directory(exchange() / "sub");
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"src","file":"sub/d.ndjson"}})"), ok("Exported"));
  std::ofstream(exchange() / "dump.ndjson") << std::string(10000, 'x');
  // The export is a new file renamed over the old one: a reader of the old file goes on
  // reading what it had, never a file emptied and half rewritten under it.
  std::ifstream oldReader(exchange() / "dump.ndjson", std::ios::binary);
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"src","file":"dump.ndjson"}})"), ok("Exported"));
  EXPECT_EQ(readFile(exchange() / "dump.ndjson"), dump);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(oldReader), {}), std::string(10000, 'x'));
  EXPECT_EQ(std::distance(fs::directory_iterator(exchange()), fs::directory_iterator()), 3);
  EXPECT_EQ(readFile(exchange() / "sub" / "d.ndjson"), dump);
}

TEST_F(AdminCommandsTest, ImportFailuresAreNamedAndLogged) {
  LogCapture logs;
  EXPECT_EQ(admin(R"({"import_ndjson":{"db_name":"db","file":"none.ndjson"}})"),
            refused("Cannot read the file"));
  EXPECT_TRUE(logs.contains(
      "[err] (server_admin): import_ndjson: cannot read 'none.ndjson': error.FileNotFound"));

  std::ofstream(exchange() / "bad.ndjson") << "{\"type\":\"V\",\"id\":1,\"label\":\"a\"}\n\n"
                                              "{\"type\":\"V\",\"id\":0,\"label\":\"a\"}\n";
  EXPECT_EQ(
      admin(R"({"import_ndjson":{"db_name":"db","file":"bad.ndjson"}})"),
      R"({"status":"error","code":"MalformedImportLine","message":"Import aborted on the first invalid NDJSON line; see engine log for line number"})");
  EXPECT_TRUE(logs.contains("[warn] (admin): import line 3: invalid vertex id"));
  EXPECT_TRUE(
      logs.contains("[err] (server_admin): import_ndjson: 'bad.ndjson' into 'db' failed: "
                    "error.MalformedImportLine"));

  EXPECT_EQ(admin(R"({"import_ndjson":{"db_name":"..","file":"bad.ndjson"}})"),
            refused("Failed to open database"));
  EXPECT_TRUE(logs.contains(
      "[err] (server_admin): import_ndjson: failed to open database '..': error.BadPathName"));

  // A file that ends before the size it had when opened is not imported at all.
  const fs::path path = exchange() / "short.ndjson";
  std::ofstream(path) << "{}\n";
  auto file = admin::openExchangeFileForReading(data().string(), "short.ndjson");
  ASSERT_TRUE(file);
  auto text = admin::readWholeExchangeFile(file->get(), 13, "short.ndjson");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), Error::ShortRead);
  EXPECT_TRUE(
      logs.contains("[err] (admin): import: expected 13 bytes from 'short.ndjson' but "
                    "only read 3 -- refusing to import a truncated file"));
}

TEST_F(AdminCommandsTest, ServerFilesCannotLeaveTheExchangeFolder) {
  addVertices("src", 1);
  const fs::path outside = dir / "outside";
  fs::create_directory(outside);
  std::ofstream(outside / "secret.ndjson") << "{\"type\":\"V\",\"id\":1,\"label\":\"secret\"}\n";
  ASSERT_EQ(admin(R"({"import_ndjson":{"db_name":"probe","file":"none"}})"),
            refused("Cannot read the file"));
  fs::create_symlink(outside / "secret.ndjson", exchange() / "link.ndjson");
  fs::create_symlink(outside / "new.ndjson", exchange() / "dangling.ndjson");
  fs::create_directory_symlink(outside, exchange() / "out");
  fs::create_hard_link(outside / "secret.ndjson", exchange() / "hard.ndjson");
  ::mkfifo((exchange() / "fifo").c_str(), 0600);
  fs::create_directory(exchange() / "folder");

  const std::pair<std::string, std::string> cases[] = {
      {"../x.ndjson", "PathOutsideExchangeFolder"},
      {"sub/../../x.ndjson", "PathOutsideExchangeFolder"},
      {"/etc/passwd", "PathOutsideExchangeFolder"},
      {(outside / "y.ndjson").string(), "PathOutsideExchangeFolder"},
      {"link.ndjson", "PathOutsideExchangeFolder"},
      {"dangling.ndjson", "PathOutsideExchangeFolder"},
      {"out/secret.ndjson", "PathOutsideExchangeFolder"},
      {"hard.ndjson", "PathOutsideExchangeFolder"},
      {"fifo", "NotARegularFile"},
      {"folder", "IsDir"},
      {"", "BadPathName"},
      {"a//b", "BadPathName"},
      {"a/", "BadPathName"},
      {".", "BadPathName"},
  };
  for (const auto& [file, error] : cases) {
    for (std::string_view command : {"export_file", "import_ndjson"}) {
      const std::string text =
          R"({")" + std::string(command) + R"(":{"db_name":"src","file":")" + file + R"("}})";
      EXPECT_EQ(admin(text), "error:" + error) << text;
    }
    const std::string importFile = R"({"import_file":{"db_name":"src","import_type":"csv",)"
                                   R"("label":"l","entity_type":"vertex","file":")" +
                                   file + R"("}})";
    EXPECT_EQ(admin(importFile), "error:" + error) << importFile;
  }
  // Nothing was written outside, and what is outside was neither read nor changed.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(readFile(outside / "secret.ndjson"),
            "{\"type\":\"V\",\"id\":1,\"label\":\"secret\"}\n");
  EXPECT_FALSE(fs::exists(dir / "x.ndjson"));
  EXPECT_FALSE(fs::exists(data() / "x.ndjson"));
  EXPECT_EQ(admin(R"({"list_labels":{"db_name":"src"}})"), R"({"status":"ok","result":["item"]})");

  // The exchange folder itself may not be a link either.
  fs::remove_all(exchange());
  fs::create_directory_symlink(outside, exchange());
  EXPECT_EQ(admin(R"({"export_file":{"db_name":"src","file":"z.ndjson"}})"),
            "error:PathOutsideExchangeFolder");
  EXPECT_FALSE(fs::exists(outside / "z.ndjson"));
}

TEST_F(AdminCommandsTest, BulkImportsRefuseABatchSizeOfZero) {
  EXPECT_EQ(
      admin(R"({"import_file":{"db_name":"d","import_type":"csv","file":"f.csv","batch_size":0}})"),
      "error:InvalidBatchSize");
  EXPECT_EQ(
      admin(
          R"({"import_file":{"db_name":"d","import_type":"csv","file":"f.csv","batch_size":10}})"),
      refused("csv import requires label"));
}

TEST_F(AdminCommandsTest, ImportReportsHaveTheirExactTexts) {
  EXPECT_EQ(admin::formatImportProgress(10000, 1),
            R"({"progress":true,"records":10000,"batches":1})");
  EXPECT_EQ(admin::formatImportSummary({25000, 0, 3, 123456789}),
            R"({"total_records":25000,"errors":0,"batches":3,"elapsed_ns":123456789})");
  EXPECT_EQ(admin::formatSkippedRecords(3), "Import failed: 3 record(s) were skipped");

  wire::MemorySink sink;
  wire::ResultChunkWriter writer(sink, testing::requestId(7));
  admin::reportImportProgress(writer, 20000, 2);
  auto frames = testing::readFrames(sink.bytes);
  ASSERT_EQ(replyTypes(frames), "5");
  EXPECT_EQ(frames[0].id, testing::requestId(7));
  EXPECT_EQ(textOf(frames[0]), R"({"progress":true,"records":20000,"batches":2})");
}

TEST_F(AdminCommandsTest, OnlyAdministratorsMaySendCommandsWhenAuthenticationIsOn) {
  addUser("local", "reader", "r", storage::kCapabilityRead);
  addUser("local", "writer", "w", storage::kCapabilityRead | storage::kCapabilityWrite);
  addUser("local", "boss", "b", storage::kCapabilityAdmin);
  authRequired = true;
  const std::string escalate =
      R"({"add_user":{"db_name":"local","username":"reader","password":"r","capabilities":2147483647}})";
  for (const auto& [user, password] : {std::pair{"reader", "r"}, std::pair{"writer", "w"}}) {
    auto exchange =
        serveFrames({teskFrame(kAuth, authPayload(user, password)), teskFrame(kAdmin, escalate),
                     teskFrame(kAdmin, R"({"delete_database":{"db_name":"local"}})"),
                     teskFrame(kAdmin, R"({"export_file":{"db_name":"local","file":"x"}})")});
    ASSERT_EQ(replyTypes(exchange.frames), "5,6,9,6,9,6,9,6") << user;
    EXPECT_EQ(exchange.frames[2].payload, binaryString("Unauthorized"));
  }
  auto none = serveFrames({teskFrame(kAdmin, R"({"list_databases":{}})")});
  ASSERT_EQ(replyTypes(none.frames), "9,6");
  EXPECT_EQ(none.frames[0].payload, binaryString("Unauthorized"));
  EXPECT_FALSE(fs::exists(exchange() / "x"));
  auto service = registry->lookup("local").value();
  EXPECT_EQ(service->backend().verifyUser("reader", "r").value(), storage::kCapabilityRead);

  auto boss = serveFrames({teskFrame(kAuth, authPayload("boss", "b")),
                           teskFrame(kAdmin, R"({"list_users":{"db_name":"local"}})")});
  ASSERT_EQ(replyTypes(boss.frames), "5,6,5,6");
  EXPECT_EQ(textOf(boss.frames[2]), R"({"status":"ok","result":["boss","reader","writer"]})");
}

}  // namespace
}  // namespace korvane::server::admin
