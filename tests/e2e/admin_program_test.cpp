// korvanedb-admin beside a running korvanedb: accounts seeded or added on disk take
// effect in the server, a live database is backed up and restored whole, writing
// commands keep away from a database the server has open, and the server stops on
// request over its local socket.

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "engine/storage/registry.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// Runs the server and the admin program on the same data directory, inside a temporary directory
// of the test. start() can be called again after stop() and then replaces server_ and port_. dir_
// is declared before server_, so the process object is destroyed before the directory it works in.
class AdminProgramTest : public ::testing::Test {
 protected:
  // Returns void because the ASSERT macros need it; a failure leaves this function only, not the
  // test that called it. Port 0 gives each start a free port, so clients have to be made after it.
  void start() {
    server_ = std::make_unique<ServerProcess>(
        programPath("korvanedb"),
        std::vector<std::string>{"--data-dir", data(), "--port", "0", "--socket", socket()},
        dir_.path());
    port_ = server_->waitListening();
    ASSERT_NE(port_, 0) << server_->err();
  }
  // Exit status 0 shows that the server handled SIGTERM and shut down by itself, rather than being
  // killed by it.
  void stop() {
    server_->signal(SIGTERM);
    ASSERT_EQ(server_->waitExit(), 0) << server_->err();
  }

  // Runs one admin command to its end. `args` must not be empty, as the first entry decides
  // whether --data-dir is added: shutdown works through the socket and gets none. Passwords go in
  // through `input` or `environment`, not as arguments.
  ProgramRun admin(std::vector<std::string> args, std::string input = {},
                   std::vector<std::string> environment = {}) {
    if (!args.front().starts_with("shutdown")) args.insert(args.end(), {"--data-dir", data()});
    return runProgram(programPath("korvanedb-admin"), args,
                      {.workingDirectory = dir_.path(),
                       .input = std::move(input),
                       .environment = std::move(environment)});
  }

  TeskClient client() {
    auto made = TeskClient::connectTcp(port_);
    EXPECT_TRUE(made);
    return std::move(*made);
  }
  // The error name a query was refused with, or "" when it ran.
  std::string refusalOf(TeskClient& c, std::string_view script) {
    // Only the first reply is judged. A missing reply gets a text of its own, so that it does not
    // pass for a query that ran.
    auto replies = c.query(script);
    if (replies.empty()) return "<no reply>";
    if (replies.front().type == kError) return errorValue(replies.front()).value_or("?");
    return "";
  }

  std::string data() const { return (dir_ / "data").string(); }
  std::string socket() const { return (dir_ / "k.sock").string(); }

  testing::TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

// Seeds the account on disk while no server is running, then starts the server and checks that it
// demands a login for queries and for shutdown.
TEST_F(AdminProgramTest, ASeededAdministratorTurnsAuthenticationOn) {
  // The password is the line on standard input; nothing listens on the socket yet.
  auto seeded =
      admin({"seed", "--user", "admin", "--password-stdin", "--socket", socket()}, "secret\n");
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_NE(seeded.err.find("Successfully seeded admin user 'admin' with ADMIN privileges."),
            std::string::npos);
  EXPECT_EQ(seeded.err.find("secret"), std::string::npos);

  start();
  ASSERT_TRUE(server_->waitForLine("auth enabled")) << server_->err();
  TeskClient anonymous = client();
  // A login is now needed even to count vertices.
  EXPECT_EQ(refusalOf(anonymous, "g.V().count()"), "Unauthorized");
  TeskClient logged = client();
  auto login = logged.authenticate("admin", "secret");
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(login.back().type, kEnd);
  EXPECT_EQ(refusalOf(logged, "g.V().count()"), "");

  // Stopping the server takes the administrator's login once it has users.
  auto refused = admin({"shutdown", "--yes", "--socket", socket()});
  EXPECT_EQ(refused.status, 1) << refused.err;
  // Gives the server 300 ms in which it must not exit, to show that the refused request did not
  // stop it.
  EXPECT_FALSE(server_->waitExit(std::chrono::milliseconds(300)));
  // The same request with a user name, and the password in the environment, is accepted.
  auto stopped = admin({"shutdown", "--yes", "--socket", socket(), "--user", "admin"}, {},
                       {"KORVANEDB_ADMIN_PASSWORD=secret"});
  EXPECT_EQ(stopped.status, 0) << stopped.err;
  EXPECT_NE(stopped.err.find("info(admin): Shutdown signal sent to UDS " + socket()),
            std::string::npos);
  EXPECT_EQ(server_->waitExit(), 0) << server_->err();
  // The password must not be in the server's log either, though it was used for a login and for
  // the shutdown.
  EXPECT_EQ(server_->err().find("secret"), std::string::npos);
}

// The server starts with no users and so lets anyone write. Adding the first user from outside has
// to close it without a restart.
TEST_F(AdminProgramTest, AUserAddedWhileTheServerRunsTakesEffectAfterTheFlush) {
  start();
  TeskClient before = client();
  ASSERT_EQ(refusalOf(before, "g.addV('person').property('name','ann')"), "");

  auto added = admin({"add", "--user", "bob", "--capabilities", "READ", "--socket", socket()}, {},
                     {"KORVANEDB_ADMIN_PASSWORD=bob-pw"});
  ASSERT_EQ(added.status, 0) << added.err;
  // READ alone is the mask 0x1.
  EXPECT_NE(added.err.find("Created user 'bob' with capabilities 0x1"), std::string::npos);
  EXPECT_EQ(added.err.find("flush privileges:"), std::string::npos) << added.err;
  // Waits until the server has logged the flush; a client connecting earlier could still find the
  // old state without users.
  ASSERT_TRUE(server_->waitForLine("FLUSH PRIVILEGES")) << server_->err();

  // The checks use new connections, not `before`, which was opened while no login was needed.
  TeskClient anonymous = client();
  EXPECT_EQ(refusalOf(anonymous, "g.V().count()"), "Unauthorized");
  TeskClient bob = client();
  auto login = bob.authenticate("bob", "bob-pw");
  ASSERT_FALSE(login.empty());
  EXPECT_EQ(login.back().type, kEnd) << server_->err();
  EXPECT_EQ(refusalOf(bob, "g.V().count()"), "");
  // READ only: writing is refused.
  EXPECT_NE(refusalOf(bob, "g.addV('person')"), "");
  stop();
}

// Takes a backup while the server has the database open, restores it under another name, and
// compares exports of the two.
TEST_F(AdminProgramTest, ALiveDatabaseIsBackedUpAndRestoredWhole) {
  start();
  TeskClient c = client();
  for (const char* script :
       {"g.addV('person').property('name','ann').property('age',31)",
        "g.addV('person').property('name','bob').property('score',2.5)",
        "g.V().has('name','ann').addE('knows').to(__.V().has('name','bob')).property('since',2020)",
        "g.addV('city').property('name','Oslo')"}) {
    ASSERT_EQ(refusalOf(c, script), "") << script;
  }

  const std::string set = (dir_ / "set").string();
  // Needs no pause of the server: a backup only reads, unlike the two commands after it.
  auto backup = admin({"backup", "-d", "local", "-o", set, "--yes"});
  ASSERT_EQ(backup.status, 0) << backup.err;
  // Commands that write keep away from the database the server has open.
  auto index = admin({"add", "--db", "local", "--index", "name"});
  EXPECT_EQ(index.status, 1);
  EXPECT_NE(index.err.find("error: DatabaseInUse"), std::string::npos) << index.err;
  // The set itself is good; it is the target that stands in the way, as the server has "local"
  // open.
  auto over = admin({"restore", "-d", "local", "-f", set, "--yes"});
  EXPECT_EQ(over.status, 1);
  EXPECT_NE(over.err.find("error: DatabaseInUse"), std::string::npos) << over.err;

  // Works while the server runs, because the name "copy" is new and the server does not have it
  // open.
  auto restored = admin({"restore", "-d", "copy", "-f", set, "--yes"});
  ASSERT_EQ(restored.status, 0) << restored.err;
  stop();

  const std::string a = (dir_ / "a.ndjson").string();
  const std::string b = (dir_ / "b.ndjson").string();
  // Both exports are taken after the server has stopped, so no write can come between them.
  ASSERT_EQ(admin({"export", "-d", "local", "-o", a, "--yes"}).status, 0);
  ASSERT_EQ(admin({"export", "-d", "copy", "-o", b, "--yes"}).status, 0);
  auto read = [](const std::string& path) {
    std::string text;
    // A file that cannot be opened gives an empty text. The line count below then fails, so two
    // missing exports cannot pass as equal.
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
      std::fclose(f);
    }
    return text;
  };
  const std::string original = read(a);
  // One line per element: the vertices ann, bob and Oslo and the edge "knows" make 3 + 1 = 4.
  EXPECT_EQ(std::count(original.begin(), original.end(), '\n'), 4);
  // Comparing the text as a whole also covers the order of the elements and the types of their
  // values.
  EXPECT_EQ(read(b), original);
  auto check = admin({"check", "-d", "copy"});
  EXPECT_EQ(check.status, 0) << check.out << check.err;

  // The restored database serves queries.
  start();
  TeskClient after = client();
  // The second argument names the database, so this reads the restored copy and not "local".
  auto replies = after.query("g.V().has('name','bob').values('score')", "copy");
  ASSERT_FALSE(replies.empty());
  EXPECT_EQ(replies.front().type, kResult);
  stop();
}

// Returns the whole file as a string, or an empty string if it cannot be opened.
std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A database of `vertices` vertices with a value of a quarter page each, so that its
// file spans many pages.
void makeDatabase(const std::string& dataDir, const std::string& name,
                  storage::StorageLayout layout, int vertices) {
  // Works on the storage engine directly, with no server. The objects made here are locals and go
  // out of scope on return, before the commands under test run.
  auto registry = storage::Registry::init(dataDir, std::uint64_t{1} << 30, std::nullopt);
  ASSERT_TRUE(registry);
  (*registry)->newDatabaseLayout = layout;
  auto service = (*registry)->initDatabase(name);
  ASSERT_TRUE(service);
  auto access = (*service)->beginWriteAccess();
  ASSERT_TRUE(access);
  // All vertices go into one transaction. With 300 vertices the values alone take 300 * 1000 =
  // 300,000 bytes, about 73 pages of 4096 bytes, so half the file is still many pages.
  for (int i = 0; i < vertices; ++i) {
    auto id = access->graph().addVertex(access->txn(), "item");
    ASSERT_TRUE(id);
    ASSERT_TRUE(access->graph().setProperty(
        access->txn(), *id, "v", storage::PropertyValue::ofString(std::string(1000, 'v'))));
  }
  // Reached only if each step succeeded: a failed ASSERT returns first and the transaction is not
  // committed.
  ASSERT_TRUE(access->commit());
}

// The commands that only read open the database read-only: its data file stays byte
// for byte as it was. A copy cut to half its size is refused by name before anything
// reads it, never with a signal.
TEST_F(AdminProgramTest, ReadingCommandsChangeNoByteAndRefuseACutCopyByName) {
  // Both storage layouts go through the same checks, each in a database named after its letter.
  for (auto [name, layout] : {std::pair{"b", storage::StorageLayout::kLayoutB},
                              std::pair{"a", storage::StorageLayout::kLayoutA}}) {
    SCOPED_TRACE(name);
    makeDatabase(data(), name, layout, 300);
    // A failed ASSERT in makeDatabase() ends only that function, so the test has to stop itself
    // here.
    if (HasFatalFailure()) return;
    const fs::path file = fs::path(data()) / name / "data.mdb";
    const std::string before = fileBytes(file);
    // Kept along with the bytes, because writing the same content back would change only the time.
    const auto writtenBefore = fs::last_write_time(file);
    const std::string exported = (dir_ / (std::string(name) + ".ndjson")).string();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"stat", "-d", name},
          {"check", "-d", name},
          {"export", "-d", name, "-o", exported, "--yes"}}) {
      SCOPED_TRACE(command.front());
      auto run = admin(command);
      EXPECT_EQ(run.status, 0) << run.err;
      // Compares inside EXPECT_TRUE since EXPECT_EQ would print both files in full when they
      // differ.
      EXPECT_TRUE(fileBytes(file) == before) << "the data file changed";
      EXPECT_EQ(fs::last_write_time(file), writtenBefore) << "the data file was written";
    }

    // The cut copy becomes a database of its own, "cut_b" or "cut_a", which the commands find by
    // its directory name.
    const fs::path cut = fs::path(data()) / (std::string("cut_") + name);
    fs::create_directories(cut);
    fs::copy_file(file, cut / "data.mdb");
    // The start of the file stays whole, so it still looks like a database, while later pages are
    // gone. Reading a memory mapping beyond the end of its file raises SIGBUS, which is why the
    // size has to be checked first.
    fs::resize_file(cut / "data.mdb", before.size() / 2);
    for (const char* command : {"stat", "check"}) {
      SCOPED_TRACE(command);
      auto run = admin({command, "-d", cut.filename().string()});
      // Status 1 is an ordinary failure; the message must also give the path of the refused file
      // and the error's name.
      EXPECT_EQ(run.status, 1) << "a signal ended it: " << run.err;
      EXPECT_NE(run.err.find("refusing to open " + (cut / "data.mdb").string()), std::string::npos)
          << run.err;
      EXPECT_NE(run.err.find("error: StorageCorrupt"), std::string::npos) << run.err;
    }
  }
}

}  // namespace
}  // namespace korvane::e2e
