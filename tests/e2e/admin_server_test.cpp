// A secured server set up entirely over the network: administration commands create an
// administrator, a reader and a database on a new server; after a restart the server
// requires logins, each account can do what its capabilities allow and nothing more,
// indexes, exports and imports work through the exchange folder, server-side paths
// cannot leave it, and tesk logs in with --user.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "support/pseudo_terminal.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// The frame type under which admin() sends its commands.
constexpr std::uint8_t kAdmin = 8;

// Returns the file's bytes, or an empty string if it cannot be opened.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives each test a server that already demands logins, with "boss" holding all capabilities,
// "reader" holding one, and a database "sales" of two vertices. SetUp() builds this over the
// network on a new server and then restarts it. dir_ is declared before server_, so the directory
// outlasts the process object.
class AdminServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A new server has no users: the first connection may set it up.
    start();
    TeskClient setup = client();
    // 2147483647 is 0x7fffffff, all 31 low bits set, so it includes any capability among them; the
    // reader's mask of 1 is the lowest bit alone.
    ASSERT_EQ(admin(setup, user("boss", "boss-pw", 2147483647)), ok("User created"));
    ASSERT_EQ(admin(setup, user("reader", "reader-pw", 1)), ok("User created"));
    ASSERT_EQ(admin(setup, R"({"add_database":{"db_name":"sales"}})"), ok("Database initialized"));
    // The two differ in their keys on purpose. The score 3.0 is a whole number held as a double,
    // which the export test uses to see that the type is kept.
    for (const char* script :
         {"g.addV('person').property('name','ann').property('age',31).property('score',3.0)",
          "g.addV('person').property('name','bob').property('age',25).property('vip',true)"}) {
      auto replies = setup.query(script, "sales");
      ASSERT_FALSE(replies.empty());
      ASSERT_EQ(replies.back().type, kEnd) << script;
      ASSERT_NE(replies.front().type, kError) << errorValue(replies.front()).value_or("");
    }
    // The tests depend on this: the setup connection went on working without a login after the
    // accounts were made, and the restarted server no longer allows that.
    restart();
  }

  // Port 0 means a new port at each start, so clients made before a restart cannot be used after
  // it.
  void start() {
    server_ = std::make_unique<ServerProcess>(
        programPath("korvanedb"),
        std::vector<std::string>{"--data-dir", data().string(), "--port", "0", "--socket",
                                 (dir_ / "k.sock").string()},
        dir_.path());
    port_ = server_->waitListening();
    ASSERT_NE(port_, 0) << server_->err();
  }

  // Waits for the old process to exit before starting the next, as both use the same data
  // directory and socket path. The log line confirms that the accounts on disk were found.
  void restart() {
    server_->signal(SIGTERM);
    ASSERT_EQ(server_->waitExit(), 0) << server_->err();
    start();
    ASSERT_TRUE(server_->waitForLine("auth enabled")) << server_->err();
  }

  // Throws instead of asserting, because ASSERT macros cannot be used in a function that returns a
  // value; GoogleTest reports the exception as a failure.
  TeskClient client() {
    auto made = TeskClient::connectTcp(port_);
    if (!made) throw std::runtime_error("cannot connect");
    return std::move(*made);
  }

  // A client logged in as `name`.
  TeskClient as(std::string_view name, std::string_view password) {
    TeskClient c = client();
    auto replies = c.authenticate(name, password);
    // A refused login is reported, but the client is still returned, so the test goes on and its
    // later checks fail too.
    EXPECT_FALSE(replies.empty());
    if (!replies.empty()) {
      EXPECT_EQ(replies.back().type, kEnd) << name;
    }
    return c;
  }

  // The reply document of an administration command, or "error:<Name>".
  static std::string admin(TeskClient& c, std::string_view command) {
    // Reads on to the end frame even after an error, so that the next command on this connection
    // does not find leftovers of this answer. Failures of the connection give texts in angle
    // brackets, which match no expected reply.
    if (!c.send(kAdmin, command)) return "<send failed>";
    std::string answer;
    while (auto reply = c.read()) {
      if (reply->type == kEnd) return answer;
      if (reply->type == kError) answer = "error:" + errorValue(*reply).value_or("?");
      if (reply->type == kResult) answer = textValue(*reply).value_or("<not text>");
    }
    return "<connection closed>";
  }

  // Joins the JSON by hand without escaping, so names and passwords must contain no quotes or
  // backslashes.
  static std::string user(std::string_view name, std::string_view password, std::uint32_t mask) {
    return R"({"add_user":{"db_name":"local","username":")" + std::string(name) +
           R"(","password":")" + std::string(password) + R"(","capabilities":)" +
           std::to_string(mask) + "}}";
  }
  static std::string ok(std::string_view message) {
    return R"({"status":"ok","message":")" + std::string(message) + "\"}";
  }

  // Accepts only an error followed by the end frame. A result sent ahead of the error makes three
  // replies and does not count as a refusal.
  static std::string refusal(const std::vector<TeskReply>& replies) {
    if (replies.size() != 2 || replies[1].type != kEnd || replies[0].type != kError) {
      return "<not a refusal>";
    }
    return errorValue(replies[0]).value_or("?");
  }

  fs::path data() const { return dir_ / "data"; }
  fs::path exchange() const { return data() / "exchange"; }

  testing::TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

// Goes through three levels on one server: a client without a login may do nothing, the reader may
// only read, and the administrator may do everything tried here. The connections of the reader and
// the administrator are open at the same time.
TEST_F(AdminServerTest, EachAccountDoesWhatItsCapabilitiesAllow) {
  TeskClient anonymous = client();
  EXPECT_EQ(refusal(anonymous.query("g.V().count()", "sales")), "Unauthorized");
  EXPECT_EQ(admin(anonymous, R"({"list_databases":{}})"), "error:Unauthorized");

  TeskClient reader = as("reader", "reader-pw");
  auto count = reader.query("g.V().count()", "sales");
  // Two replies are the result and the end frame; the value is the count of ann and bob.
  ASSERT_EQ(count.size(), 2u);
  EXPECT_EQ(longValue(count[0]), 2);
  EXPECT_EQ(refusal(reader.query("g.addV('intruder')", "sales")), "Unauthorized");
  // The reader tries to raise its own mask to all capabilities, by adding itself again.
  EXPECT_EQ(admin(reader, user("reader", "reader-pw", 2147483647)), "error:Unauthorized");
  EXPECT_EQ(admin(reader, R"({"delete_database":{"db_name":"sales"}})"), "error:Unauthorized");
  EXPECT_EQ(admin(reader, R"({"export_file":{"db_name":"sales","file":"r.ndjson"}})"),
            "error:Unauthorized");
  // The refusal has to come before the file is created, not after.
  EXPECT_FALSE(fs::exists(exchange() / "r.ndjson"));

  TeskClient boss = as("boss", "boss-pw");
  auto added = boss.query("g.addV('person').property('name','cid')", "sales");
  ASSERT_FALSE(added.empty());
  EXPECT_EQ(added.back().type, kEnd);
  EXPECT_NE(added.front().type, kError);
  EXPECT_EQ(admin(boss, R"({"list_users":{"db_name":"local"}})"),
            R"({"status":"ok","result":["boss","reader"]})");
  const std::string databases = admin(boss, R"({"list_databases":{}})");
  // Either order of the two databases is accepted.
  EXPECT_TRUE(databases == R"({"status":"ok","result":["local","sales"]})" ||
              databases == R"({"status":"ok","result":["sales","local"]})")
      << databases;
  // The reader still reads, and sees the administrator's write.
  count = reader.query("g.V().count()", "sales");
  ASSERT_EQ(count.size(), 2u);
  // The two vertices from SetUp() plus the one just added by boss.
  EXPECT_EQ(longValue(count[0]), 3);
  EXPECT_EQ(admin(boss, R"({"delete_user":{"db_name":"local","username":"reader"}})"),
            ok("User deleted"));
  // Uses a new connection, because `reader` is already logged in and would not show whether the
  // account can still log in.
  EXPECT_EQ(client().authenticate("reader", "reader-pw").front().type, kError);
  // No password reached the log.
  EXPECT_EQ(server_->err().find("boss-pw"), std::string::npos);
  EXPECT_EQ(server_->err().find("reader-pw"), std::string::npos);
}

// Builds an index on existing data, then sends the database through a file into a new one and
// compares the exports of both.
TEST_F(AdminServerTest, IndexesExportsAndImportsThroughTheExchangeFolder) {
  TeskClient boss = as("boss", "boss-pw");
  // After the restart "sales" is on disk but not open: the commands open it.
  const std::string index =
      R"({"add_index":{"db_name":"sales","element_type":"vertex","label":"person","property_key":"name"}})";
  // "sales" already holds two persons with names, so a new index would miss them unless it is
  // filled. The server refuses until the command allows that; only the start of the reply is
  // compared, up to the error code.
  EXPECT_TRUE(
      admin(boss, index).starts_with(R"({"status":"error","code":"IndexBackfillRequired")"));
  EXPECT_EQ(
      admin(
          boss,
          R"({"add_index":{"db_name":"sales","element_type":"vertex","label":"person","property_key":"name","allow_backfill":true}})"),
      ok("Index registered"));
  EXPECT_NE(admin(boss, R"({"list_indexes":{"db_name":"sales"}})")
                .find(R"({"element_type":"vertex","property_key":"name"})"),
            std::string::npos);
  // With the index in place, the lookup by name has to find ann, who was added before it.
  auto age = boss.query("g.V().has('person','name','ann').values('age')", "sales");
  ASSERT_EQ(age.size(), 2u);
  EXPECT_EQ(longValue(age[0]), 31);

  EXPECT_EQ(admin(boss, R"({"export_file":{"db_name":"sales","file":"sales.ndjson"}})"),
            ok("Exported"));
  const std::string dump = readFile(exchange() / "sales.ndjson");
  // One line for each vertex; there are no edges.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 2) << dump;
  // The double must be written as 3.0, since a bare 3 would come back from the import as an
  // integer.
  EXPECT_NE(dump.find("\"score\":3.0"), std::string::npos) << dump;
  // No database "copy" exists yet; the import creates it.
  EXPECT_EQ(admin(boss, R"({"import_ndjson":{"db_name":"copy","file":"sales.ndjson"}})"),
            ok("Imported"));
  EXPECT_EQ(admin(boss, R"({"export_file":{"db_name":"copy","file":"copy.ndjson"}})"),
            ok("Exported"));
  // Element for element the same: the new database lists the same records.
  EXPECT_EQ(readFile(exchange() / "copy.ndjson"), dump);
  auto names = boss.query("g.V().has('age', gt(20)).values('name')", "copy");
  // Both ages, 31 and 25, are over 20, so there are two results and the end frame.
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> found = {textValue(names[0]).value_or(""),
                                    textValue(names[1]).value_or("")};
  // Sorted first, because the query promises no order.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"ann", "bob"}));
}

// Tries to leave the folder by parent steps, by absolute paths and by symbolic links, for writing
// and for reading, and then looks at each place where a file could have landed.
TEST_F(AdminServerTest, ServerSidePathsCannotLeaveTheExchangeFolder) {
  TeskClient boss = as("boss", "boss-pw");
  const fs::path outside = dir_ / "outside";
  fs::create_directory(outside);
  // An ordinary export first, so that the exchange folder exists when the links are put into it.
  ASSERT_EQ(admin(boss, R"({"export_file":{"db_name":"sales","file":"first.ndjson"}})"),
            ok("Exported"));
  // The link's target does not exist: an export that followed the link would create it in
  // `outside`, where the check below would find it.
  fs::create_symlink(outside / "target.ndjson", exchange() / "link.ndjson");
  // This link points to an existing file, so an import that followed it would have something to
  // read.
  fs::create_symlink("/etc/passwd", exchange() / "passwd");
  const char* refused[] = {
      R"({"export_file":{"db_name":"sales","file":"../x.ndjson"}})",
      R"({"export_file":{"db_name":"sales","file":"../../x.ndjson"}})",
      R"({"export_file":{"db_name":"sales","file":"/tmp/x.ndjson"}})",
      R"({"export_file":{"db_name":"sales","file":"link.ndjson"}})",
      R"({"import_ndjson":{"db_name":"sales","file":"/etc/passwd"}})",
      R"({"import_ndjson":{"db_name":"sales","file":"../../../../etc/passwd"}})",
      R"({"import_ndjson":{"db_name":"sales","file":"passwd"}})",
      R"({"import_file":{"db_name":"sales","import_type":"csv","file":"/etc/passwd"}})",
  };
  for (const char* command : refused) {
    EXPECT_EQ(admin(boss, command), "error:PathOutsideExchangeFolder") << command;
  }
  // Shows that the export through the link was stopped before it wrote.
  EXPECT_TRUE(fs::is_empty(outside));
  // These are the places the first two commands aim at: one step up from the exchange folder is
  // data(), two steps up is dir_.
  EXPECT_FALSE(fs::exists(data() / "x.ndjson"));
  EXPECT_FALSE(fs::exists(dir_ / "x.ndjson"));
  // The connection carries on after each refusal.
  auto count = boss.query("g.V().count()", "sales");
  ASSERT_EQ(count.size(), 2u);
  // Still the two vertices of SetUp(), so none of the refused imports added anything.
  EXPECT_EQ(longValue(count[0]), 2);
}

// The same server driven with the console.
class AdminTeskTest : public AdminServerTest {
 protected:
  // Looks for the console program first, so that without one the test is skipped before a server
  // is started.
  void SetUp() override {
    try {
      tesk_ = programPath("tesk");
    } catch (const std::runtime_error&) {
      GTEST_SKIP() << "no --tesk=<path> given";
    }
    AdminServerTest::SetUp();
  }

  // Sets HOME to the test's directory, so that the console keeps its files there and not in the
  // home of whoever runs the tests.
  testing::ProgramRun tesk(const std::vector<std::string>& args,
                           std::vector<std::string> environment = {}) {
    environment.push_back("HOME=" + dir_.str());
    return testing::runProgram(tesk_, args, {.environment = environment});
  }
  std::string remote() const { return "tcp://127.0.0.1:" + std::to_string(port_); }

  fs::path tesk_;
};

// Covers a good login, a write beyond the reader's capability, a wrong password, no user at all,
// and a user without a password. The console prints results to stderr, so that is where they are
// checked.
TEST_F(AdminTeskTest, TeskLogsInWithThePasswordFromTheEnvironment) {
  const std::string readerPassword = "KORVANEDB_PASSWORD=reader-pw";
  auto read = tesk({"--remote", remote(), "--user", "reader", "-d", "sales", "g.V().count()"},
                   {readerPassword});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "[0] 2\n");

  auto write = tesk({"--remote", remote(), "--user", "reader", "-d", "sales", "g.addV('x')"},
                    {readerPassword});
  EXPECT_EQ(write.status, 1);
  EXPECT_TRUE(write.err.starts_with("ERROR: Unauthorized\n")) << write.err;

  // A failed login gives two lines, the server's error and then the console's own, and the script
  // is not run.
  auto wrong = tesk({"--remote", remote(), "--user", "reader", "g.V().count()"},
                    {"KORVANEDB_PASSWORD=guess"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.err,
            "ERROR: Unauthorized\nerror(console): login as 'reader' failed: Unauthorized\n");

  auto anonymous = tesk({"--remote", remote(), "-d", "sales", "g.V().count()"});
  EXPECT_EQ(anonymous.status, 1);
  EXPECT_TRUE(anonymous.err.starts_with("ERROR: Unauthorized\n")) << anonymous.err;

  // Naming a user without giving a password ends in an error here rather than in a login without
  // one.
  auto missing = tesk({"--remote", remote(), "--user", "reader", "g.V().count()"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.ends_with("error: PasswordRequired\n")) << missing.err;
  EXPECT_EQ(server_->err().find("reader-pw"), std::string::npos);
}

// Logs in by typing the password at the prompt, and then checks that it appears neither on the
// screen, nor in the history file, nor in the server's log.
TEST_F(AdminTeskTest, TeskAsksForThePasswordAtATerminal) {
  {
    // The inner block ends the terminal session before the history file is read.
    testing::PseudoTerminal terminal(tesk_, {"--remote", remote(), "--user", "boss", "-d", "sales"},
                                     {"HOME=" + dir_.str()});
    ASSERT_TRUE(terminal.waitFor("Password for boss: ")) << terminal.seen();
    // A carriage return is what the Enter key sends to a terminal.
    terminal.typeUnseen("boss-pw\r");
    ASSERT_TRUE(terminal.waitFor("sales> ")) << terminal.seen();
    terminal.type("g.addV('city').property('name','oslo').values('name')\r");
    ASSERT_TRUE(terminal.waitFor("[0] \"oslo\"")) << terminal.seen();
    ASSERT_TRUE(terminal.waitFor("sales> ")) << terminal.seen();
    terminal.type("\\q\r");
    EXPECT_EQ(terminal.exitStatus(), 0) << terminal.seen();
    // Searches all the terminal showed during the session, so an echo at any point would be found.
    EXPECT_EQ(terminal.seen().find("boss-pw"), std::string::npos) << terminal.seen();
  }
  // The history is under dir_ because HOME points there.
  EXPECT_EQ(readFile(dir_ / ".korvane" / "console_history").find("boss-pw"), std::string::npos);
  EXPECT_EQ(server_->err().find("boss-pw"), std::string::npos);
  // Another account reads the vertex through a new process, so the write made at the terminal did
  // reach the server.
  auto read = tesk({"--remote", remote(), "--user", "reader", "-d", "sales",
                    "g.V().hasLabel('city').values('name')"},
                   {"KORVANEDB_PASSWORD=reader-pw"});
  EXPECT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(read.err, "[0] \"oslo\"\n");
}

}  // namespace
}  // namespace korvane::e2e
