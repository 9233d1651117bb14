// Server start-up and shutdown in-process: the start lines and their order,
// "map_size.lock", the authentication decision, and every refusal on the way up.

#include "server/server_start.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/parse.h"
#include "engine/storage/registry.h"
#include "server/commands.h"
#include "server/net/local_socket.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2147483648 in the log lines and in map_size.lock; kEightGiB is 8589934592.
constexpr std::uint64_t kTwoGiB = std::uint64_t{2} << 30;
constexpr std::uint64_t kEightGiB = std::uint64_t{8} << 30;

// Binary mode keeps the bytes exact, so a test can check the final newline. A file that cannot be
// opened reads as an empty string.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// text is written out before the server starts.
void writeFile(const fs::path& path, std::string_view text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What one start left behind. The port stays 0 unless the listening callback ran, so tests read 0
// as "never listened". authRequired is taken inside that callback and stays false for a start that
// was refused.
struct StartRun {
  Result<void> result;
  std::vector<std::string> lines;
  std::uint16_t port = 0;
  bool authRequired = false;
};

// Each test gets its own temporary folder holding the data folder and the socket path. A test
// adjusts options(), hands them to run(), and checks the StartRun that comes back.
class ServerStartTest : public ::testing::Test {
 protected:
  // The folder has to exist before options() is called, because fs::canonical throws on a path
  // that is missing.
  ServerStartTest() { fs::create_directories(dataDir()); }

  fs::path dataDir() const { return dir / "data"; }
  std::string socketPath() const { return (dir / "k.sock").string(); }

  ServerStartOptions options() const {
    ServerStartOptions o;
    o.settings.dataDir = dataDir().string();
    o.settings.resolvedDataDir = fs::canonical(dataDir()).string();
    // Port 0 lets the kernel choose, so runs do not collide; the real port arrives through
    // onListening.
    o.settings.port = 0;
    o.socketPath = socketPath();
    return o;
  }

  // Starts the server; once it listens, runs `whileRunning` and stops it again.
  StartRun run(ServerStartOptions o, const std::function<void(std::uint16_t)>& whileRunning = {}) {
    // The capture is in place before the server starts and lives until its lines are copied out,
    // so it sees the first line as well as the last.
    korvane::testing::LogCapture capture(log::Style::kBracket, log::Level::kInfo);
    StartRun out;
    auto flags = o.flags;
    // Called once the server listens. It records the port and the authentication flag, does the
    // test's work, then asks the server to stop; without that request runServerStart would go on
    // serving. A start refused earlier never gets here.
    o.onListening = [&](std::uint16_t port) {
      out.port = port;
      out.authRequired = flags->authRequired.load();
      if (whileRunning) whileRunning(port);
      net::stopGraphServer(*flags);
    };
    // Returns only when the run is over, so the lines read next include those logged during
    // shutdown.
    out.result = runServerStart(o);
    out.lines = capture.lines();
    return out;
  }

  // Creates the user through a registry of its own, which is destroyed on return, before run()
  // opens the same folder. A failed ASSERT here leaves only this helper, though the test is still
  // marked as failed.
  void addUser(std::string_view name, std::uint32_t mask) {
    auto registry = storage::Registry::init(dataDir().string(), kTwoGiB, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    auto service = (*registry)->initDatabase("local");
    ASSERT_TRUE(service.has_value());
    ASSERT_TRUE((*service)->backend().addUser(name, "secret", mask).has_value());
  }

  korvane::testing::TempDir dir;
};

// Whether `expected` appear in `lines` in this order (others may come between).
::testing::AssertionResult inOrder(const std::vector<std::string>& lines,
                                   const std::vector<std::string>& expected) {
  // Whole lines are compared, and the search goes on from just after the last match. With lines a,
  // b, c, expecting a, c passes and expecting c, a fails, because no a follows c. A line expected
  // twice must be logged twice.
  auto at = lines.begin();
  for (const auto& want : expected) {
    at = std::find(at, lines.end(), want);
    if (at == lines.end()) {
      // The failure text names the first line not found and lists the whole log, so a misplaced
      // line can be told from a missing one.
      std::string all;
      for (const auto& line : lines) all += "\n  " + line;
      return ::testing::AssertionFailure() << "missing or out of order: " << want << all;
    }
    ++at;
  }
  return ::testing::AssertionSuccess();
}

// rfind with position 0 can match only at the start of the line, which makes it a prefix test.
bool hasLineStarting(const std::vector<std::string>& lines, std::string_view prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
}

TEST_F(ServerStartTest, AFirstStartLogsItsLinesInOrderAndRecordsTheMapSize) {
  // Under mask 022 a file created with mode 0666 would end up 0644, so the 0600 expected below has
  // to come from the server itself. The mask belongs to the whole process and is put back before
  // any ASSERT can leave the test.
  const mode_t oldMask = ::umask(022);
  StartRun r = run(options());
  ::umask(oldMask);
  ASSERT_TRUE(r.result.has_value()) << errorName(r.result.error());
  ASSERT_NE(r.port, 0);
  // The banner prints the resolved path, which differs from dataDir() if the temporary folder lies
  // behind a symbolic link.
  const std::string path = fs::canonical(dataDir()).string();
  EXPECT_TRUE(inOrder(
      r.lines,
      {"[info] (main): korvaneDB 3.0.2 starting...", "[info] (main): Database Path: " + path,
       "[info] (main): Storage Engine: LMDB 0.9.24", "[info] (main): Map Size: 2147483648",
       "[info] (main): UDS Socket: " + socketPath(),
       "[info] (main): No users found in 'local' — bootstrap mode active",
       "[info] (main): Wrote map_size.lock: 2147483648",
       "[info] (winserve): graph server listening (linux / thread-per-connection): tcp=127.0.0.1:" +
           std::to_string(r.port) + " plaintext",
       "[info] (server): graph server stopped"}));
  // An ordinary first start must log no warning and no error, which inOrder alone would let
  // through.
  EXPECT_FALSE(hasLineStarting(r.lines, "[warn]"));
  EXPECT_FALSE(hasLineStarting(r.lines, "[err]"));
  EXPECT_FALSE(r.authRequired);
  EXPECT_EQ(readFile(dataDir() / "map_size.lock"), "2147483648\n");
  // The owner's alone, whatever the umask.
  EXPECT_EQ(fs::status(dataDir() / "map_size.lock").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  // The run is over by now, so stopping must have removed the socket file.
  EXPECT_FALSE(fs::exists(socketPath()));
}

TEST_F(ServerStartTest, AMapTooSmallToWorkIsRefusedBeforeAnythingOpens) {
  ServerStartOptions o = options();
  // One byte is far below the minimum of 1048576, and the size is marked as coming from the flag.
  o.settings.mapSize = 1;
  o.settings.mapSizeFromFlag = true;
  StartRun r = run(o);
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), Error::MapSizeTooSmall);
  EXPECT_TRUE(hasLineStarting(r.lines,
                              "[err] (main): Map size 1 bytes is below the minimum of 1048576 "
                              "bytes (1 MiB); give --map-size a larger value, or 0 for the "
                              "default of 1 GiB"));
  EXPECT_EQ(r.port, 0);
  // No "local" folder means the refusal came before the check for users could open that database.
  EXPECT_FALSE(fs::exists(dataDir() / "local"));

  // 0 keeps its meaning: the layout's default map.
  o = options();
  // Zero is also below the minimum, yet it is taken as a request for the default and must not be
  // refused.
  o.settings.mapSize = 0;
  o.settings.mapSizeFromFlag = true;
  r = run(o);
  ASSERT_TRUE(r.result.has_value()) << errorName(r.result.error());
  EXPECT_NE(r.port, 0);
}

// Settles which size wins: the flag first, then a valid lock file, then the settings. A bad lock
// file costs a warning and falls back to the settings. Whichever size wins is written back to the
// file.
TEST_F(ServerStartTest, MapSizeLockCases) {
  struct Case {
    const char* name;
    std::optional<std::string> lock;  // none: no file
    std::uint64_t settingsSize;       // from the environment or the fleet file
    bool fromFlag;
    std::uint64_t expected;
    std::string line;  // a line that must appear, if any
  };
  // Whitespace is trimmed at both ends only, so "12 34" still holds a space and is an invalid
  // character, as is the sign in "+5". 18446744073709551616 is 2^64, one more than 64 bits can
  // hold, hence Overflow. A lone newline trims to nothing and counts as invalid too.
  const std::vector<Case> cases = {
      {"no file", std::nullopt, kTwoGiB, false, kTwoGiB, ""},
      {"restored", "8589934592\n", kTwoGiB, false, kEightGiB,
       "[info] (main): Restored map size from map_size.lock: 8589934592"},
      {"beats the environment", "2147483648\n", kEightGiB, false, kTwoGiB,
       "[info] (main): Restored map size from map_size.lock: 2147483648"},
      {"trimmed", " \t4294967296\r\n\v\f", kTwoGiB, false, std::uint64_t{4} << 30,
       "[info] (main): Restored map size from map_size.lock: 4294967296"},
      {"letters", "abc", kTwoGiB, false, kTwoGiB,
       "[warn] (main): invalid map_size.lock 'abc': InvalidCharacter, ignoring"},
      {"two numbers", "12 34\n", kTwoGiB, false, kTwoGiB,
       "[warn] (main): invalid map_size.lock '12 34': InvalidCharacter, ignoring"},
      {"signed", "+5", kTwoGiB, false, kTwoGiB,
       "[warn] (main): invalid map_size.lock '+5': InvalidCharacter, ignoring"},
      {"empty", "\n", kTwoGiB, false, kTwoGiB,
       "[warn] (main): invalid map_size.lock '': InvalidCharacter, ignoring"},
      {"too big", "18446744073709551616", kTwoGiB, false, kTwoGiB,
       "[warn] (main): invalid map_size.lock '18446744073709551616': Overflow, ignoring"},
      {"--map-size wins", "2147483648\n", kEightGiB, true, kEightGiB, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every run writes this file, so the one left by the case before has to go, or a case without
    // a lock would read it.
    fs::remove(dataDir() / "map_size.lock");
    if (c.lock) writeFile(dataDir() / "map_size.lock", *c.lock);
    ServerStartOptions o = options();
    o.settings.mapSize = c.settingsSize;
    o.settings.mapSizeFromFlag = c.fromFlag;
    StartRun r = run(std::move(o));
    ASSERT_TRUE(r.result.has_value()) << errorName(r.result.error());
    std::vector<std::string> expected;
    // The restore or warning line goes in first because it must be logged before the size it
    // decides.
    if (!c.line.empty()) expected.push_back(c.line);
    expected.push_back("[info] (main): Map Size: " + std::to_string(c.expected));
    expected.push_back("[info] (main): Wrote map_size.lock: " + std::to_string(c.expected));
    EXPECT_TRUE(inOrder(r.lines, expected));
    // With no line expected, the lock was absent or overruled, so nothing may claim to have
    // restored a size.
    if (c.line.empty()) {
      EXPECT_FALSE(hasLineStarting(r.lines, "[info] (main): Restored"));
    }
    // Checks the exact bytes: the decimal number and one newline. This also shows that unusable
    // text such as "abc" is replaced by the size in use.
    EXPECT_EQ(readFile(dataDir() / "map_size.lock"), std::to_string(c.expected) + "\n");
  }
}

TEST_F(ServerStartTest, AnUnwritableLockFileIsOnlyAWarning) {
  // A folder where the file should be cannot be replaced by it.
  fs::create_directories(dataDir() / "map_size.lock");
  StartRun r = run(options());
  ASSERT_TRUE(r.result.has_value());
  // Only the fixed part of the warning is compared; the reason after it is left open.
  EXPECT_TRUE(hasLineStarting(r.lines, "[warn] (main): Could not write map_size.lock: "));
  EXPECT_NE(r.port, 0);
}

TEST_F(ServerStartTest, UsersInTheConfiguredDatabaseTurnAuthenticationOn) {
  // The user goes into "local", the database that the start looks in to decide on authentication.
  addUser("ann", 1);
  StartRun r = run(options());
  ASSERT_TRUE(r.result.has_value());
  // The decision is logged before the lock file is written, so the two lines also pin down that
  // order.
  EXPECT_TRUE(inOrder(r.lines, {"[info] (main): Existing users detected in 'local' — auth enabled",
                                "[info] (main): Wrote map_size.lock: 2147483648"}));
  EXPECT_TRUE(r.authRequired);
}

TEST_F(ServerStartTest, AuthenticationFromTheSettingsOpensNoDatabase) {
  ServerStartOptions o = options();
  // With authentication already demanded there is no need to look for users, so the database is
  // not opened. The data folder starts empty, so a "local" folder afterwards would mean it had
  // been.
  o.settings.authEnabled = true;
  StartRun r = run(std::move(o));
  ASSERT_TRUE(r.result.has_value());
  EXPECT_TRUE(r.authRequired);
  EXPECT_FALSE(fs::exists(dataDir() / "local"));
  EXPECT_FALSE(hasLineStarting(r.lines, "[info] (main): No users"));
  EXPECT_FALSE(hasLineStarting(r.lines, "[info] (main): Existing users"));
}

// If the database cannot be opened, the server cannot tell whether users exist. It must then end
// the start rather than carry on without authentication.
TEST_F(ServerStartTest, ADatabaseThatCannotBeCheckedStopsTheStart) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"a file where the folder goes", [](const fs::path& d) { writeFile(d / "local", "x"); }},
      {"a damaged store",
       [](const fs::path& d) {
         fs::create_directories(d / "local");
         // 8192 bytes of 'z' are not a valid LMDB file, so the folder looks like a store but
         // cannot be opened as one.
         writeFile(d / "local" / "data.mdb", std::string(8192, 'z'));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case spoiled. The folder is made again at once because both spoil
    // and options() need it.
    fs::remove_all(dataDir());
    fs::create_directories(dataDir());
    c.spoil(dataDir());
    StartRun r = run(options());
    ASSERT_FALSE(r.result.has_value());
    // The name is taken from the returned error, so the log and the result must agree whichever
    // error the damage gives.
    EXPECT_TRUE(hasLineStarting(r.lines,
                                "[err] (main): Auto-detect: could not open database "
                                "'local': " +
                                    std::string(errorName(r.result.error()))));
    // Port, listener line and socket file together show that the start ended before anything was
    // opened to clients.
    EXPECT_EQ(r.port, 0);
    EXPECT_FALSE(hasLineStarting(r.lines, "[info] (winserve)"));
    EXPECT_FALSE(fs::exists(socketPath()));
  }
}

TEST_F(ServerStartTest, TlsSettings) {
  {
    ServerStartOptions o = options();
    // A certificate without its key is refused. Comparing the whole list of lines, not just one,
    // proves that no banner came before the error.
    o.tlsCertPath = "cert.pem";
    StartRun r = run(std::move(o));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), Error::IncompleteTlsConfig);
    // Refused before the banner.
    EXPECT_EQ(r.lines,
              std::vector<std::string>{"[err] (main): TLS needs both --tls-cert and --tls-key (or "
                                       "KORVANEDB_TLS_CERT / KORVANEDB_TLS_KEY)"});
  }
  {
    // A client CA needs the pair as well.
    ServerStartOptions o = options();
    o.tlsCaPath = "ca.pem";
    StartRun r = run(std::move(o));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), Error::IncompleteTlsConfig);
  }
  {
    // The files are read before the banner; one that cannot be read ends the start.
    ServerStartOptions o = options();
    // Both names are relative and must not exist in the working directory. The message names the
    // certificate, so that is the file whose failure is reported when both are absent.
    o.tlsCertPath = "cert.pem";
    o.tlsKeyPath = "key.pem";
    StartRun r = run(std::move(o));
    ASSERT_FALSE(r.result.has_value());
    EXPECT_EQ(r.result.error(), Error::FileNotFound);
    EXPECT_EQ(r.lines,
              std::vector<std::string>{"[err] (main): TLS: cannot use the certificate cert.pem: "
                                       "error.FileNotFound"});
  }
}

TEST_F(ServerStartTest, ARegistryThatCannotStartEndsTheRun) {
  writeFile(dir / "plain-file", "x");
  ServerStartOptions o = options();
  // A path below a plain file can never become a folder. Only the resolved path is changed, so the
  // failure also shows that the registry opens that one and not dataDir.
  o.settings.resolvedDataDir = (dir / "plain-file" / "data").string();
  StartRun r = run(std::move(o));
  ASSERT_FALSE(r.result.has_value());
  EXPECT_TRUE(inOrder(r.lines, {"[info] (main): Map Size: 2147483648",
                                "[err] (main): Registry.init failed: " +
                                    std::string(errorName(r.result.error()))}));
}

// Each case starts the server with one mix of role, port, leader address and secret. With no error
// set the start must succeed, even when the line is only a warning.
TEST_F(ServerStartTest, ReplicationRoles) {
  struct Case {
    std::string role;
    std::uint16_t replicationPort;
    std::optional<std::string> leaderAddr;
    std::optional<Error> error;
    // A line that ends in a colon gets the case's replication port added before it is compared.
    std::string line;
    bool secret = true;
  };
  const std::string secretFile = (dir / "fleet.secret").string();
  std::ofstream(secretFile) << "a fleet secret\n";
  const std::vector<Case> cases = {
      {"Leader", 0, std::nullopt, std::nullopt,
       "[warn] (main): HA: unknown role 'Leader' — running standalone"},
      {"leader", 0, std::nullopt, Error::MissingReplicationPort,
       "[err] (main): fleet.yaml role=leader requires replication_port"},
      {"follower", 0, std::nullopt, Error::MissingLeaderAddr,
       "[err] (main): fleet.yaml role=follower requires leader_addr"},
      {"leader", korvane::testing::freeLoopbackPort(), std::nullopt, std::nullopt,
       "[info] (main): HA: primary, replication on :"},
      {"follower", 0, "127.0.0.1:1", std::nullopt,
       "[info] (main): HA: standby, replicating from 127.0.0.1:1"},
      {"follower", 0, "127.0.0.1", Error::InvalidLeaderAddr,
       "[err] (main): HA: leader_addr '127.0.0.1' is not host:port: error.InvalidLeaderAddr"},
      // On loopback too, no link runs without the fleet secret.
      {"leader", korvane::testing::freeLoopbackPort(), std::nullopt,
       Error::MissingReplicationSecret,
       "[err] (main): HA: role=leader needs the fleet's replication secret: set "
       "replication_secret_file: <path> in the instance (or KORVANEDB_REPLICATION_SECRET)",
       false},
      {"follower", 0, "127.0.0.1:1", Error::MissingReplicationSecret,
       "[err] (main): HA: role=follower needs the fleet's replication secret: set "
       "replication_secret_file: <path> in the instance (or KORVANEDB_REPLICATION_SECRET)",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ServerStartOptions o = options();
    o.settings.role = c.role;
    o.settings.replicationPort = c.replicationPort;
    o.settings.leaderAddr = c.leaderAddr;
    // Left unset in the last two cases, so the file exists on disk but the server is not told of
    // it.
    if (c.secret) o.settings.replicationSecretFile = secretFile;
    StartRun r = run(std::move(o));
    // For example, with port 40001 "replication on :" becomes "replication on :40001".
    const std::string line =
        c.line.ends_with(":") ? c.line + std::to_string(c.replicationPort) : c.line;
    // The role is settled after the lock file is written, so even a refused start has logged that
    // line.
    EXPECT_TRUE(inOrder(r.lines, {"[info] (main): Wrote map_size.lock: 2147483648", line}));
    if (c.error) {
      ASSERT_FALSE(r.result.has_value());
      EXPECT_EQ(r.result.error(), *c.error);
      EXPECT_EQ(r.port, 0);
    } else {
      EXPECT_TRUE(r.result.has_value());
      EXPECT_NE(r.port, 0);
    }
  }
}

// A socket path that another server is using must not be taken over. The failed start still has to
// shut down in order, so that the folder can be opened again.
TEST_F(ServerStartTest, ListenerFailuresEndTheRunAfterTheDatabasesClose) {
  // The socket path of a live server.
  auto live = net::LocalSocket::listenAt(socketPath(), 0600, 4);
  ASSERT_TRUE(live.has_value());
  StartRun r = run(options());
  ASSERT_FALSE(r.result.has_value());
  EXPECT_EQ(r.result.error(), Error::SocketPathInUse);
  // The stop line is expected after the listener's error, so a failed listener still goes through
  // the normal shutdown.
  EXPECT_TRUE(inOrder(
      r.lines, {"[info] (main): Wrote map_size.lock: 2147483648",
                "[err] (winserve): local socket '" + socketPath() + "': error.SocketPathInUse",
                "[info] (server): graph server stopped"}));
  // The file belongs to the live listener, and the refused start must leave it alone.
  EXPECT_TRUE(fs::exists(socketPath()));
  live->close();
  live->removeFile();

  // A second start on the same folder works: the first closed its databases.
  StartRun again = run(options());
  // The path is free now and the folder is the same, so a success here means the first run
  // released both.
  EXPECT_TRUE(again.result.has_value());
}

// A handler is held on purpose until after run() returns, so the grace period of 50 ms runs out.
// The start must still report success, and warn that the databases were left open for the worker.
TEST_F(ServerStartTest, AConnectionStillWorkingPastTheGracePeriodLeavesTheDatabasesOpen) {
  // The handler outlives the server's run, so it holds its own copies of the shared future and of
  // the shared promise instead of references to locals.
  auto release = std::make_shared<std::promise<void>>();
  auto released = release->get_future().share();
  auto entered = std::make_shared<std::promise<void>>();
  ServerStartOptions o = options();
  o.connectionGrace = 50ms;
  o.handlers.tesk = [released, entered](net::ByteStream&, std::string_view,
                                        const net::ConnectionInfo&) {
    // A promise can be set only once, so this handler serves a single connection.
    entered->set_value();
    released.wait();
  };
  // Kept outside the callback so that the connection stays open through the whole shutdown and is
  // closed only at the end.
  int fd = -1;
  StartRun r = run(std::move(o), [&](std::uint16_t port) {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&peer), sizeof peer), 0);
    // A whole first frame: a connection gets its thread once one has arrived.
    std::string frame("TESK\x03\x0c", 6);
    // Four letters and two bytes make 6, and 22 zeros bring the frame to the 28 bytes that send
    // must report.
    frame.append(22, '\0');
    ASSERT_EQ(::send(fd, frame.data(), frame.size(), 0), 28);
    // The stop request follows as soon as this callback returns. Waiting for the handler to be
    // running ensures that shutdown finds a busy worker.
    entered->get_future().wait();
  });
  EXPECT_TRUE(r.result.has_value());
  EXPECT_TRUE(
      inOrder(r.lines, {"[info] (server): graph server stopped",
                        "[warn] (main): shutdown: a worker was still running past its grace period "
                        "-- leaking the database/registry rather than risk freeing it out from "
                        "under a still-running job"}));
  // Lets the handler return. Done any earlier, the worker could finish within its grace period and
  // the warning would not appear.
  release->set_value();
  ::close(fd);
}

TEST_F(ServerStartTest, SocketPathResolution) {
  settings::ServerSettings settings;
  // Goes through the real flag parser, and prints its error text if the words are rejected.
  // settings is captured by reference, so the change made between the calls below is seen.
  auto resolve = [&](std::vector<std::string> words) {
    cli::StringIo io;
    auto parsed = cli::parseFlags(io, kProgramName, kProgramVersion, serverCommand(), words);
    EXPECT_TRUE(parsed.has_value()) << io.err;
    return resolveSocketPath(*parsed, settings);
  };
  // The expectations climb in precedence: the built-in path, then the path from the settings, then
  // --socket. --no-socket overrides even an explicit --socket and gives no path at all.
  EXPECT_EQ(resolve({}), "/tmp/korvanedb.sock");
  settings.udsPath = "/run/fleet.sock";
  EXPECT_EQ(resolve({}), "/run/fleet.sock");
  EXPECT_EQ(resolve({"--socket", "/tmp/a.sock"}), "/tmp/a.sock");
  EXPECT_EQ(resolve({"--socket", "/tmp/a.sock", "--no-socket"}), std::nullopt);
}

}  // namespace
}  // namespace korvane::server
