// User accounts and databases on disk, and what read commands do with a name that
// holds no database.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <lmdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "admin/admin_harness.h"
#include "engine/storage/registry.h"

namespace korvane::admin {
namespace {

namespace fs = std::filesystem;

// Runs the account and database commands on real data folders, then checks what they left on disk
// as well as what they printed. The fixture repeats the account tests for two storage layouts,
// each time with the database local already made in that layout, and tests passwords by logging in
// through the engine. The AdminDatabases tests use a temporary folder of their own and look at the
// files that remain, in one case through LMDB directly. Within a test the steps build on each
// other, so their order matters: an account or database must be added before a later step can
// change, refuse or remove it.
class AdminUsersTest : public ::testing::TestWithParam<storage::StorageLayout> {
 protected:
  void SetUp() override {
    // The database exists in the layout under test before the user commands run.
    makeGraph(data(), "local", GetParam(), 0);
  }
  std::string data() const { return (dir_ / "data").string(); }
  // Adds the fixture's data folder, so that commands and verify work on the same files.
  AdminRun admin(std::vector<std::string> args, RunOptions options = {}) {
    args.insert(args.end(), {"--data-dir", data()});
    return runAdmin(args, options);
  }
  // Whether the account logs in with the password, through the engine.
  std::optional<storage::CapabilityMask> verify(const std::string& user, const std::string& pw) {
    // A new registry for each call makes the check start from what the commands stored, not from
    // state kept by an earlier check.
    auto registry = storage::Registry::init(data(), 0, std::nullopt);
    auto service = (*registry)->initDatabase("local");
    // The result has two levels. An engine failure fails the test on the next line, while an inner
    // empty value is an ordinary answer: the login was refused.
    auto mask = (*service)->backend().verifyUser(user, pw);
    EXPECT_TRUE(mask);
    return mask ? *mask : std::nullopt;
  }

  testing::TempDir dir_;
};

TEST_P(AdminUsersTest, SeedAddUpdateDeleteAndList) {
  auto seeded = admin(
      {"seed", "--user", "admin", "--password-stdin", "--socket", (dir_ / "none.sock").string()},
      {.input = "pw\r\n"});
  // No socket exists at none.sock, so the server cannot be told. Seeding succeeds all the same,
  // and the log carries a warning.
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  EXPECT_EQ(seeded.log, "info(admin): Seeding initial admin credentials for database 'local' at '" +
                            data() +
                            "'...\ninfo(admin): Successfully seeded admin user 'admin' with ADMIN "
                            "privileges.\nwarning(admin): Server not running or flush failed "
                            "(FileNotFound); auth will enable on next start.\n");
  // The input was "pw\r\n", so a login with "pw" shows that both line ending characters were
  // stripped.
  EXPECT_EQ(verify("admin", "pw"), storage::kCapabilityAdmin);

  auto again = admin({"seed", "--user", "admin", "--password-stdin"}, {.input = "other\n"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "error: UserAlreadyExists\n");
  // The refused seed offered "other"; the old password must still work.
  EXPECT_EQ(verify("admin", "pw"), storage::kCapabilityAdmin);

  // Without --password-stdin, add takes the new account's password from this variable. The update
  // below is given the same variable and must ignore it.
  auto added = admin({"add", "--user", "bob", "--capabilities", "READ"},
                     {.environment = {{"KORVANEDB_ADMIN_PASSWORD", "bob-pw"}}});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_NE(added.log.find("info(admin): Created user 'bob' with capabilities 0x1\n"),
            std::string::npos);
  EXPECT_EQ(admin({"list", "user"}).out, "Users (2):\n  admin\n  bob\n");

  // The administrator's variable never becomes bob's password behind the user's back.
  auto updated = admin({"update", "--user", "bob", "--capabilities", "WRITE"},
                       {.environment = {{"KORVANEDB_ADMIN_PASSWORD", "admin-pw"}}});
  ASSERT_EQ(updated.status, 0) << updated.err;
  // The mask goes from 0x1 to 0x3: granting WRITE keeps the READ bit that was there.
  EXPECT_EQ(verify("bob", "bob-pw"), 0x3u);
  EXPECT_EQ(verify("bob", "admin-pw"), std::nullopt);

  auto newPassword = admin({"update", "--user", "bob", "--password-stdin"}, {.input = "new\n"});
  ASSERT_EQ(newPassword.status, 0) << newPassword.err;
  // Changing only the password leaves the mask at 0x3.
  EXPECT_EQ(verify("bob", "new"), 0x3u);

  // With --capabilities, delete takes rights away and keeps the account; without it, the account
  // itself goes, as further down.
  auto cleared = admin({"delete", "--user", "bob", "--capabilities", "ADMIN", "--yes"});
  ASSERT_EQ(cleared.status, 0) << cleared.err;
  // Zero is a successful login without any rights, unlike std::nullopt, which means that the login
  // was refused. Removing ADMIN cleared both bits of 0x3.
  EXPECT_EQ(verify("bob", "new"), 0x0u);
  EXPECT_EQ(admin({"list", "user"}).out, "Users (2):\n  admin\n  bob\n");

  auto deleted = admin({"delete", "--user", "bob", "--yes"});
  EXPECT_EQ(deleted.log, "info(admin): Deleted user 'bob'\n");
  auto missing = admin({"delete", "--user", "bob", "--yes"});
  // Deleting an account that is already gone is a warning with status 0, so the command can be
  // repeated.
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.log, "warning(admin): User 'bob' not found\n");
  EXPECT_EQ(admin({"list", "user"}).out, "Users (1):\n  admin\n");
}

// Unlike deleting a whole account, changing the rights of a missing one is an error. Neither
// command may create the account on the way.
TEST_P(AdminUsersTest, ChangingAMissingAccountFailsOnEitherLayout) {
  for (auto args :
       {std::vector<std::string>{"update", "--user", "ghost", "--capabilities", "READ"},
        std::vector<std::string>{"delete", "--user", "ghost", "--capabilities", "READ", "--yes"}}) {
    auto run = admin(args);
    EXPECT_EQ(run.status, 1) << args.front();
    EXPECT_EQ(run.err, "error: UserNotFound\n");
  }
}

TEST_P(AdminUsersTest, AddWithoutAPasswordFails) {
  auto run = admin({"add", "--user", "bob"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: PasswordInputRequired\n");
  // The input does hold a password, but without --password-stdin it is not used.
  auto seed = admin({"seed", "--user", "x"}, {.input = "pw\n"});
  EXPECT_EQ(seed.err, "error: PasswordInputRequired\n");
  auto noUser = admin({"seed", "--password-stdin"}, {.input = "pw\n"});
  EXPECT_EQ(noUser.err, "error: MissingCredentials\n");
  // None of the three failed attempts may leave an account behind.
  EXPECT_EQ(admin({"list", "user"}).out, "No users found.\n");
}

INSTANTIATE_TEST_SUITE_P(Layouts, AdminUsersTest,
                         ::testing::Values(storage::StorageLayout::kLayoutB,
                                           storage::StorageLayout::kLayoutA),
                         [](const auto& info) {
                           // The returned text becomes the last part of each test's name.
                           // GoogleTest needs it to be unique and made of letters, digits and
                           // underscores.
                           return info.param == storage::StorageLayout::kLayoutA ? "LayoutA"
                                                                                 : "LayoutB";
                         });

TEST(AdminDatabases, ProvisionAndDrop) {
  testing::TempDir dir;
  const std::string data = (dir / "data").string();
  // The data folder does not exist yet; adding the first database creates it.
  auto added = runAdmin({"add", "--db", "g", "--data-dir", data});
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_EQ(added.log,
            "info(admin): Successfully provisioned and mounted new database namespace folder "
            "'g'\n");
  // Choosing the legacy layout still succeeds; the deprecation notice goes to the error stream, so
  // status and err are checked apart.
  auto legacy = runAdmin({"add", "--db", "old", "--layout", "legacy", "--data-dir", data});
  ASSERT_EQ(legacy.status, 0);
  EXPECT_EQ(legacy.err,
            "warning: --layout legacy is deprecated; legacy storage format will be removed in a "
            "future release\n");
  EXPECT_NE(runAdmin({"stat", "-d", "old", "--data-dir", data}).out.find("default (vertices"),
            std::string::npos);
  // An existing database keeps its layout.
  ASSERT_EQ(runAdmin({"add", "--db", "old", "--layout", "modern", "--data-dir", data}).status, 0);
  // The same stat text as before shows that asking for the modern layout did not convert the
  // database, even though the command reported success.
  EXPECT_NE(runAdmin({"stat", "-d", "old", "--data-dir", data}).out.find("default (vertices"),
            std::string::npos);
  EXPECT_EQ(runAdmin({"add", "--db", "x", "--layout", "new", "--data-dir", data}).err,
            "unknown layout format: 'new'; valid: modern, legacy\nerror: UnknownLayoutFormat\n");

  auto dropped = runAdmin({"delete", "--db", "g", "--yes", "--data-dir", data});
  ASSERT_EQ(dropped.status, 0);
  EXPECT_EQ(dropped.log,
            "info(admin): Successfully dropped database namespace folder 'g' completely from "
            "storage disk\n");
  EXPECT_FALSE(fs::exists(dir / "data" / "g"));
  // A missing database is an error here, while a missing user only gets a warning.
  EXPECT_EQ(runAdmin({"delete", "--db", "g", "--yes", "--data-dir", data}).err,
            "error: DatabaseNotFound\n");

  EXPECT_EQ(runAdmin({"update", "--db", "old", "--data-dir", data}).err, "error: MissingTarget\n");
  // delete takes no --index: naming one is a usage error, and nothing is removed.
  auto indexDelete =
      runAdmin({"delete", "--db", "old", "--index", "k", "--yes", "--data-dir", data});
  // Status 2 marks a command line that was not accepted, as opposed to 1 for a command that ran
  // and failed.
  EXPECT_EQ(indexDelete.status, 2);
  EXPECT_TRUE(fs::exists(dir / "data" / "old" / "data.mdb"));
}

TEST(AdminDatabases, NamesThatLeaveTheDataFolderAreRefused) {
  testing::TempDir dir;
  // The data folder lies one level deeper than usual, so ".." and "../x" lead to folders that
  // exist inside the test's own directory. A delete that simply joined the paths would have
  // something to remove.
  const std::string data = (dir / "data" / "inner").string();
  fs::create_directories(data);
  fs::create_directories(dir / "data" / "x");
  // "." and the empty name would both resolve to the data folder itself. The backslash is refused
  // too, though POSIX allows it in a file name.
  for (std::string name : {"..", "../x", ".", "a/b", "a\\b", ""}) {
    for (auto args :
         {std::vector<std::string>{"delete", "--db", name, "--yes"},
          std::vector<std::string>{"add", "--db", name},
          std::vector<std::string>{"stat", "-d", name},
          std::vector<std::string>{"seed", "-d", name, "--user", "a", "--password-stdin"}}) {
      args.insert(args.end(), {"--data-dir", data});
      auto run = runAdmin(args, {.input = "pw\n"});
      EXPECT_EQ(run.status, 1) << args.front() << " '" << name << "'";
      EXPECT_EQ(run.err, "error: BadPathName\n") << args.front() << " '" << name << "'";
    }
  }
  EXPECT_TRUE(fs::exists(dir / "data" / "x"));
  EXPECT_TRUE(fs::exists(data));
  // Shows that the refused add and seed commands created nothing either.
  EXPECT_TRUE(fs::is_empty(data));
}

TEST(AdminDatabases, ReadCommandsOnAMissingDatabaseCreateNothing) {
  testing::TempDir dir;
  const std::string data = (dir / "data").string();
  fs::create_directories(data);
  // Besides plain readers, the list holds commands that change a database, such as reindex, policy
  // and update. They too must report the missing name rather than create it.
  const std::vector<std::vector<std::string>> commands = {
      {"check", "-d", "typo"},
      {"stat", "-d", "typo"},
      {"export", "-d", "typo", "-o", (dir / "out.ndjson").string(), "--yes"},
      {"list", "index", "-d", "typo"},
      {"list", "user", "-d", "typo"},
      {"reindex", "-d", "typo", "--index", "k"},
      {"reindex-all", "-d", "typo"},
      {"policy", "none", "-d", "typo", "--yes"},
      {"update", "--user", "u", "-d", "typo"},
      {"backup", "-d", "typo", "-o", (dir / "b").string(), "--yes"},
  };
  for (auto args : commands) {
    args.insert(args.end(), {"--data-dir", data});
    auto run = runAdmin(args);
    EXPECT_EQ(run.status, 1) << args.front();
    EXPECT_EQ(run.err, "error: DatabaseNotFound\n") << args.front() << run.log;
  }
  // Opening a store is often what creates it, so a mistyped name would show up here as a new
  // folder.
  EXPECT_TRUE(fs::is_empty(data));
}

// A database another process has open is never deleted, --force or not: the process
// would go on acknowledging writes into files that are gone. Once it has let go, the
// database goes, and only its own files do.
TEST(AdminDatabases, ADatabaseAnotherProcessHasOpenIsNeverDeleted) {
  testing::TempDir dir;
  const std::string data = (dir / "data").string();
  makeGraph(data, "sales", storage::StorageLayout::kLayoutB, 3);
  // Two pipes keep the processes in step: through `ready` the child reports that the database is
  // open, and closing `go` tells it to let go.
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  // The child leaves through _exit on every path, so it never returns into the test runner or runs
  // the destructors of objects it shares by copy with the parent. It also closes its copy of
  // go[1]; otherwise its read would never see the end of the pipe.
  if (holder == 0) {
    ::close(go[1]);
    ::close(ready[0]);
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) != 0) _exit(2);
    mdb_env_set_maxdbs(env, 32);
    if (mdb_env_open(env, (data + "/sales").c_str(), MDB_NOTLS, 0600) != 0) _exit(3);
    char byte = 1;
    // Sent only after the environment has opened, so the parent cannot start deleting too early.
    if (::write(ready[1], &byte, 1) != 1) _exit(4);
    (void)::read(go[0], &byte, 1);
    mdb_env_close(env);
    _exit(0);
  }
  ::close(go[0]);
  ::close(ready[1]);
  char byte = 0;
  // If the child exits early, its end of the pipe closes and this read returns 0. The test then
  // fails here instead of waiting, because the parent has closed its own write end.
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  // The forced delete runs first and must fail without removing anything, since the plain one
  // after it still has to find the database in use.
  auto forced = runAdmin({"delete", "--db", "sales", "--yes", "--force", "--data-dir", data});
  EXPECT_EQ(forced.err, "error: DatabaseInUse\n");
  auto refused = runAdmin({"delete", "--db", "sales", "--yes", "--data-dir", data});
  EXPECT_EQ(refused.err, "error: DatabaseInUse\n");
  EXPECT_NE(refused.log.find("is open in process " + std::to_string(holder)), std::string::npos)
      << refused.log;
  EXPECT_TRUE(fs::exists(dir / "data" / "sales" / "data.mdb"));
  ::close(go[1]);
  int status = 0;
  // Closing go[1] ended the child's read. Waiting for it to exit makes sure that the database has
  // been released before the next delete.
  ASSERT_EQ(::waitpid(holder, &status, 0), holder);

  // A foreign file keeps the folder and the database alike.
  std::ofstream(dir / "data" / "sales" / "notes.txt") << "mine";
  EXPECT_EQ(runAdmin({"delete", "--db", "sales", "--yes", "--data-dir", data}).err,
            "error: DirNotEmpty\n");
  // The database must survive the refusal, so the foreign file has to be noticed before anything
  // is removed.
  EXPECT_TRUE(fs::exists(dir / "data" / "sales" / "data.mdb"));
  fs::remove(dir / "data" / "sales" / "notes.txt");
  EXPECT_EQ(runAdmin({"delete", "--db", "sales", "--yes", "--data-dir", data}).status, 0);
  EXPECT_FALSE(fs::exists(dir / "data" / "sales"));
}

// The server's map size file is not a database, and the tool's own map size is the
// server's default (2 GiB).
TEST(AdminDatabases, TheMapSizeFileIsReservedAndSeedUsesTheServersMapSize) {
  testing::TempDir dir;
  const std::string data = (dir / "data").string();
  fs::create_directories(data);
  // A database of this name would need a folder where this file already lies, so the name can be
  // neither added nor deleted.
  std::ofstream(dir / "data" / "map_size.lock") << "2147483648\n";
  for (auto args : {std::vector<std::string>{"delete", "--db", "map_size.lock", "--yes"},
                    std::vector<std::string>{"add", "--db", "map_size.lock"}}) {
    args.insert(args.end(), {"--data-dir", data});
    EXPECT_EQ(runAdmin(args).err, "error: ReservedName\n") << args.front();
  }
  // The refused delete must leave the file itself in place.
  EXPECT_TRUE(fs::is_regular_file(dir / "data" / "map_size.lock"));

  auto seeded = runAdmin({"seed", "--user", "admin", "--password-stdin", "--socket",
                          (dir / "none.sock").string(), "--data-dir", data},
                         {.input = "pw\n"});
  ASSERT_EQ(seeded.status, 0) << seeded.err;
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  mdb_env_set_maxdbs(env, 32);
  // Opened for reading and without locking, the environment is only inspected. No map size is set
  // before the open, so LMDB reports the one stored in the database.
  ASSERT_EQ(mdb_env_open(env, (data + "/local").c_str(), MDB_RDONLY | MDB_NOLOCK, 0600), 0);
  MDB_envinfo info{};
  ASSERT_EQ(mdb_env_info(env, &info), 0);
  mdb_env_close(env);
  // 2 << 30 is 2147483648, the number written to map_size.lock above. The std::size_t operand
  // matters, because the value does not fit in a 32-bit int.
  EXPECT_EQ(info.me_mapsize, std::size_t{2} << 30);
}

}  // namespace
}  // namespace korvane::admin
