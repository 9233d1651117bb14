// The korvanedb server under pressure, as an attacker and as a careless client meet
// it: a full connection cap, silent and slow peers, forged log lines, guessed
// passwords, a user of one database knocking on another, and databases conjured by
// naming them. Small caps and short deadlines come from the server's settings.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "engine/storage/registry.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kReaderRights = 1;
constexpr std::uint32_t kReadWrite = 3;
constexpr std::uint32_t kAdminRights = 0x7fffffff;

class ServerLimitsTest : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start(std::vector<std::string> environment = {}) {
    std::vector<std::string> args = {"--data-dir", dataDir().string(), "--port",
                                     "0",          "--socket",         socketPath()};
    return std::make_unique<ServerProcess>(programPath("korvanedb"), args, dir.path(), environment);
  }
  fs::path dataDir() const { return dir / "data"; }
  std::string socketPath() const { return (dir / "k.sock").string(); }

  // Users are written with the storage API while no server runs.
  void addUsers(
      const std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t>>& users) {
    auto registry =
        storage::Registry::init(dataDir().string(), std::uint64_t{1} << 30, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    for (const auto& [database, name, password, mask] : users) {
      auto service = (*registry)->initDatabase(database);
      ASSERT_TRUE(service.has_value());
      ASSERT_TRUE((*service)->backend().addUser(name, password, mask).has_value());
    }
  }

  testing::TempDir dir;
};

// The answer of a query that counts: its long, or nothing.
std::optional<std::int64_t> countOf(const std::vector<TeskReply>& replies) {
  if (replies.size() != 2 || replies[1].type != kEnd) return std::nullopt;
  return longValue(replies[0]);
}

void expectError(const std::vector<TeskReply>& replies, std::string_view name) {
  ASSERT_EQ(replies.size(), 2u) << name;
  EXPECT_EQ(errorValue(replies[0]), name);
  EXPECT_EQ(replies[1].type, kEnd);
}

// A size line of /proc/<pid>/status ("VmRSS", "VmHWM"), in bytes; 0 when absent.
std::uint64_t statusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(std::string(field) + ":", 0) == 0) {
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Starts counting the process's peak resident memory afresh; false when the
// kernel does not allow it.
bool resetPeakMemory(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

std::size_t openDescriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// A tmpfs of a given size, mounted for the test's life; mounted() is false where the
// process may not mount.
class SmallDisk {
 public:
  SmallDisk(const fs::path& where, std::size_t bytes) : where_(where) {
    fs::create_directories(where_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", where_.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  void fillUp() {
    std::ofstream out(where_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    while (out.write(block.data(), static_cast<std::streamsize>(block.size())) && out.flush()) {
    }
  }

 private:
  fs::path where_;
  bool mounted_ = false;
};

std::string injectOf(int count) {
  std::string list;
  for (int i = 1; i <= count; ++i) {
    if (i > 1) list += ',';
    list += std::to_string(i);
  }
  return "g.inject(" + list + ")";
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST_F(ServerLimitsTest, AFreshClientIsServedWhileTheCapIsFullOfSilentAndSlowPeers) {
  // Eight places, two of them kept for the local socket; a deadline long enough for the
  // first half of the test to see the cap full before it (checked below, not assumed).
  constexpr auto kDeadline = 5000ms;
  auto server = start({"KORVANEDB_MAX_CONNECTIONS=8",
                       "KORVANEDB_FRAME_TIMEOUT_MS=" + std::to_string(kDeadline.count())});
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();

  // Three silent peers and three that send half a header and stop.
  std::vector<int> held;
  const auto opened = Clock::now();
  for (int i = 0; i < 6; ++i) {
    int fd = testing::connectLoopback(port);
    ASSERT_GE(fd, 0);
    if (i % 2 == 1) {
      const std::string part = TeskClient::frame(kQuery, "g.inject(1)").substr(0, 14);
      ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), 14);
    }
    held.push_back(fd);
  }
  // TCP is full: a new connection is closed, and the server says why.
  int refused = testing::connectLoopback(port);
  ASSERT_GE(refused, 0);
  EXPECT_TRUE(testing::closedByPeer(refused));
  ::close(refused);
  EXPECT_TRUE(
      server->waitForLine("[warn] (winserve): connection refused: 6 connections open, "
                          "the limit is 8"));
  // An operator on the local socket gets in all the same.
  auto local = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(local);
  EXPECT_EQ(countOf(local->query("g.inject(1,2).count()")), 2);
  // The held peers were in all along: the refusal and the local answer came while the
  // cap was full, not after their deadline had freed it.
  for (int fd : held) {
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    ASSERT_TRUE(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        << "a held peer was closed before the cap was seen full";
  }

  // At the deadline, not before, the silent and slow peers are gone, and TCP clients
  // are served again.
  for (int fd : held) {
    EXPECT_TRUE(testing::closedByPeer(fd));
    ::close(fd);
  }
  EXPECT_GE(Clock::now() - opened, kDeadline);
  auto fresh = TeskClient::connectTcp(port);
  ASSERT_TRUE(fresh);
  EXPECT_EQ(countOf(fresh->query("g.inject(7).count()")), 1);
  // The local connection stays: it is authenticated and within its idle timeout.
  EXPECT_EQ(countOf(local->query("g.inject(1).count()")), 1);
  EXPECT_TRUE(server->waitForLine("connection(s) that sent no complete first message within " +
                                  std::to_string(kDeadline.count()) + " ms"));

  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(ServerLimitsTest, InjectedLineBreaksAndEscapesStayInsideOneEscapedLogLine) {
  addUsers({{"local", "admin", "admin-pw", kAdminRights}});
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  auto client = TeskClient::connectTcp(port);
  ASSERT_TRUE(client);
  const std::string forgedUser =
      "eve\n[info] (dispatch): TESK SASL PLAIN auth success: user=root\x1b[2J\x07";
  EXPECT_EQ(client->authenticate(forgedUser, "x").size(), 1u);
  ASSERT_EQ(client->authenticate("admin", "admin-pw").size(), 2u);
  const std::string script =
      "g.inject(1).count()//\n[warn] (main): forged\r\n\x1b]0;title\x07\xff" +
      std::string(300, 'z');
  // Whatever the engine makes of it, the request is logged first.
  EXPECT_FALSE(client->query(script).empty());
  EXPECT_FALSE(client->query("g.inject(1)", "bad\x1b[31mname").empty());

  server->signal(SIGTERM);
  ASSERT_EQ(server->waitExit(), 0) << server->err();
  const std::string err = server->err();
  // Every line is a log record of the server's own making; none was forged.
  for (const std::string& line : linesOf(err)) {
    EXPECT_TRUE(line.rfind("[info] (", 0) == 0 || line.rfind("[warn] (", 0) == 0 ||
                line.rfind("[debug] (", 0) == 0)
        << line;
    EXPECT_EQ(line.find_first_of("\r\x1b\x07"), std::string::npos) << line;
  }
  EXPECT_EQ(err.find("\n[info] (dispatch): TESK SASL PLAIN auth success: user=root"),
            std::string::npos);
  EXPECT_NE(err.find("[info] (dispatch): Authenticating user 'eve\\x0a[info] (dispatch): TESK "
                     "SASL PLAIN auth success: user=root\\x1b[2J\\x07' against database 'local'"),
            std::string::npos)
      << err;
  // The request line keeps its shape: the first 256 bytes, then the length.
  const std::string shown =
      "g.inject(1).count()//\\x0a[warn] (main): forged\\x0d\\x0a\\x1b]0;"
      "title\\x07\\xff" +
      std::string(256 - 56, 'z') + "... (" + std::to_string(script.size()) + " bytes)";
  EXPECT_NE(err.find("[info] (dispatch): TESK request [db=local]: " + shown + "\n"),
            std::string::npos)
      << err;
  EXPECT_EQ(err.find("admin-pw"), std::string::npos);
}

TEST_F(ServerLimitsTest, WrongPasswordsWaitLongerEachTimeAndEndTheConnection) {
  addUsers({{"local", "admin", "admin-pw", kAdminRights}});
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  auto client = TeskClient::connectTcp(port);
  ASSERT_TRUE(client);
  std::vector<Clock::duration> took;
  Clock::time_point lastSent;
  for (int attempt = 1; attempt <= 5; ++attempt) {
    const auto begin = Clock::now();
    lastSent = begin;
    auto replies = client->authenticate("admin", "guess-" + std::to_string(attempt));
    took.push_back(Clock::now() - begin);
    ASSERT_EQ(replies.size(), 1u) << attempt;
    EXPECT_EQ(errorValue(replies[0]), "Unauthorized");
  }
  // 100 ms after the first failure, doubling: the fifth waits 800 ms.
  EXPECT_GE(took[1], 100ms);
  EXPECT_GE(took[2], 200ms);
  EXPECT_GE(took[4], 800ms);
  // Five failures end the connection.
  EXPECT_TRUE(client->closedByServer());
  EXPECT_TRUE(
      server->waitForLine("[warn] (dispatch): TESK auth: 5 failed logins on one "
                          "connection, closing it"));

  // A new connection from the same address waits for the address's next turn, 200 ms
  // after the fifth check began (which was after the fifth guess was sent); the
  // right password gets in.
  auto again = TeskClient::connectTcp(port);
  ASSERT_TRUE(again);
  ASSERT_EQ(again->authenticate("admin", "admin-pw").size(), 2u);
  EXPECT_GE(Clock::now() - lastSent, 200ms);
  EXPECT_EQ(countOf(again->query("g.inject(1).count()")), 1);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
  EXPECT_EQ(server->err().find("guess-"), std::string::npos);
}

TEST_F(ServerLimitsTest, AUserOfAnotherDatabaseIsRefusedOnTheDefaultOne) {
  addUsers(
      {{"local", "admin", "admin-pw", kAdminRights}, {"other", "olga", "olga-pw", kAdminRights}});
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();

  auto olga = TeskClient::connectTcp(port);
  ASSERT_TRUE(olga);
  ASSERT_TRUE(olga->send(kAuth, std::string("\0olga\0olga-pw", 13), "other"));
  auto accepted = olga->read();
  ASSERT_TRUE(accepted);
  ASSERT_EQ(accepted->type, kResult);
  ASSERT_EQ(olga->read()->type, kEnd);
  // Her own database is hers ...
  EXPECT_FALSE(olga->query("g.addV('mine')", "other").empty());
  EXPECT_EQ(countOf(olga->query("g.V().count()", "other")), 1);
  // ... the server's default database is not, for reading, writing or stopping.
  expectError(olga->query("g.V().count()"), "Unauthorized");
  expectError(olga->query("g.addV('theirs')", "local"), "Unauthorized");
  ASSERT_TRUE(olga->send(kShutdown, ""));
  auto refusal = olga->read();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(errorValue(*refusal), "Unauthorized");
  ASSERT_EQ(olga->read()->type, kEnd);

  auto admin = TeskClient::connectTcp(port);
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->authenticate("admin", "admin-pw").size(), 2u);
  EXPECT_EQ(countOf(admin->query("g.V().count()")), 0);
  // An account of the default database reaches every database.
  EXPECT_EQ(countOf(admin->query("g.V().count()", "other")), 1);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(ServerLimitsTest, ASessionWithoutWriteCannotCreateADatabaseByNamingIt) {
  addUsers({{"local", "admin", "admin-pw", kAdminRights},
            {"local", "reader", "reader-pw", kReaderRights},
            {"local", "writer", "writer-pw", kReadWrite}});
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  auto reader = TeskClient::connectTcp(port);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->authenticate("reader", "reader-pw").size(), 2u);
  for (int i = 0; i < 5; ++i) {
    expectError(reader->query("g.inject(1).count()", "made" + std::to_string(i)),
                "DatabaseNotFound");
    EXPECT_FALSE(fs::exists(dataDir() / ("made" + std::to_string(i))));
  }
  auto writer = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->authenticate("writer", "writer-pw").size(), 2u);
  EXPECT_EQ(countOf(writer->query("g.inject(1).count()", "made0")), 1);
  EXPECT_TRUE(fs::exists(dataDir() / "made0"));
  // Once it exists, a reader may read it.
  EXPECT_EQ(countOf(reader->query("g.V().count()", "made0")), 0);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(ServerLimitsTest, ResultsPastTheBudgetEndTheQueryAndTheServerStaysWithinIt) {
  constexpr std::uint64_t kBudget = 16u << 20;
  constexpr std::size_t kValueBytes = 256 * 1024;
  constexpr int kValues = 64;  // 16 MiB of text in the graph
  // Memory freed is given back soon, so what the server holds is what it measures. The
  // reads below take long on a loaded machine, and the test is about memory, not time:
  // their time limit is the suite's hang guard.
  auto server = start(
      {"KORVANEDB_RESULT_BUDGET_BYTES=" + std::to_string(kBudget),
       "KORVANEDB_TRAVERSAL_TIMEOUT_MS=" + std::to_string(korvane::testing::kHangGuard.count()),
       "ASAN_OPTIONS=quarantine_size_mb=8"});
  ASSERT_NE(server->waitListening(), 0) << server->err();
  auto client = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(client);
  for (int i = 0; i < kValues; ++i) {
    auto made = client->query("g.addV('big').property('v', '" +
                              std::string(kValueBytes, static_cast<char>('a' + i % 26)) + "')");
    ASSERT_EQ(made.size(), 2u);
    ASSERT_EQ(made[0].type, kResult) << errorValue(made[0]).value_or("");
  }
  const std::uint64_t before = statusBytes(server->pid(), "VmRSS");
  const bool peakKnown = resetPeakMemory(server->pid());

  // A read streams: ten times the budget goes out while the server holds little.
  ASSERT_TRUE(client->send(kQuery, injectOf(10) + ".V().hasLabel('big').values('v')"));
  std::uint64_t results = 0;
  std::uint64_t bytes = 0;
  for (;;) {
    auto reply = client->read();
    ASSERT_TRUE(reply);
    if (reply->type == kEnd) break;
    ASSERT_EQ(reply->type, kResult) << errorValue(*reply).value_or("");
    ++results;
    bytes += reply->payload.size();
  }
  EXPECT_EQ(results, 10u * kValues);
  EXPECT_GT(bytes, 10 * kBudget);

  // A writing run holds its results until the commit: past the budget it ends, and
  // none of its writes stay.
  expectError(
      client->query(injectOf(2) + ".V().hasLabel('big').property('seen', true).values('v')"),
      "QueryResultTooLarge");
  EXPECT_EQ(countOf(client->query("g.V().has('seen').count()")), 0);

  const std::uint64_t margin = 64u << 20;
  if (peakKnown) {
    const std::uint64_t peak = statusBytes(server->pid(), "VmHWM");
    EXPECT_LT(peak, before + kBudget + margin) << "resident before: " << before;
  }

  // One value whose frame would pass 64 MiB is refused by name, not sent; the
  // connection goes on.
  expectError(client->query(injectOf(5) + ".V().hasLabel('big').values('v').fold()"),
              "QueryResultTooLarge");
  EXPECT_EQ(countOf(client->query("g.V().hasLabel('big').count()")), kValues);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

// A read whose values grow manyfold with every pass of a loop (a tree of a fold of
// a tree ...) ends at the memory budget by name, the server stays within a few times
// the budget, and a client that asks after it is answered, as is the same connection
// afterwards.
TEST_F(ServerLimitsTest, AReadWhoseValuesGrowEveryPassEndsAtTheBudgetAndOthersAreServed) {
  constexpr std::uint64_t kBudget = 16u << 20;
  auto server = start({"KORVANEDB_RESULT_BUDGET_BYTES=" + std::to_string(kBudget),
                       "ASAN_OPTIONS=quarantine_size_mb=8"});
  ASSERT_NE(server->waitListening(), 0) << server->err();
  auto growing = TeskClient::connectLocal(socketPath());
  auto other = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(growing && other);
  ASSERT_EQ(countOf(other->query("g.inject(1).count()")), 1);
  const std::uint64_t before = statusBytes(server->pid(), "VmRSS");
  const bool peakKnown = resetPeakMemory(server->pid());

  ASSERT_TRUE(growing->send(kQuery, "g.inject(1).repeat(__.fold().tree()).times(1000).count()"));
  // Asked after the loop was sent: answered whether the loop still runs or has ended.
  EXPECT_EQ(countOf(other->query("g.inject(1, 2, 3).count()")), 3);
  std::vector<TeskReply> replies;
  for (;;) {
    auto reply = growing->read();
    ASSERT_TRUE(reply);
    replies.push_back(*reply);
    if (reply->type == kEnd) break;
  }
  expectError(replies, "QueryResultTooLarge");
  if (peakKnown) {
    const std::uint64_t peak = statusBytes(server->pid(), "VmHWM");
    EXPECT_LT(peak, before + 8 * kBudget) << "resident before: " << before;
  }
  EXPECT_EQ(countOf(growing->query("g.inject(1).count()")), 1);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(ServerLimitsTest, IdleDatabasesCloseSoDescriptorsStayBounded) {
  auto server = start({"KORVANEDB_MAX_OPEN_DATABASES=2"});
  ASSERT_NE(server->waitListening(), 0) << server->err();
  auto client = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(client);
  ASSERT_FALSE(client->query("g.addV('kept')", "d0").empty());
  EXPECT_EQ(countOf(client->query("g.inject(1).count()", "d1")), 1);
  const std::size_t steady = openDescriptors(server->pid());
  for (int i = 2; i < 12; ++i) {
    EXPECT_EQ(countOf(client->query("g.inject(1).count()", "d" + std::to_string(i))), 1) << i;
  }
  EXPECT_LE(openDescriptors(server->pid()), steady);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(fs::exists(dataDir() / ("d" + std::to_string(i))));
  // A database closed as idle opens again with what it held.
  EXPECT_EQ(countOf(client->query("g.V().hasLabel('kept').count()", "d0")), 1);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(ServerLimitsTest, ADataFileCutShortStopsTheStartByName) {
  addUsers({{"local", "admin", "admin-pw", kAdminRights}});
  const fs::path file = dataDir() / "local" / "data.mdb";
  fs::resize_file(file, fs::file_size(file) / 2);
  auto server = start();
  EXPECT_EQ(server->waitExit(), 1);
  EXPECT_NE(server->err().find("refusing to open " + file.string()), std::string::npos)
      << server->err();
  EXPECT_NE(server->err().find("error: StorageCorrupt"), std::string::npos) << server->err();
}

TEST_F(ServerLimitsTest, AFullDiskStopsTheStartByName) {
  SmallDisk disk(dir / "disk", 2u << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here";
  const fs::path data = dir / "disk" / "data";
  {
    auto registry = storage::Registry::init(data.string(), std::uint64_t{1} << 30, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    ASSERT_TRUE((*registry)->initDatabase("local").has_value());
  }
  // The lock file is made again at every start; the disk has filled up since.
  fs::remove(data / "local" / "lock.mdb");
  disk.fillUp();
  auto server = std::make_unique<ServerProcess>(
      programPath("korvanedb"),
      std::vector<std::string>{"--data-dir", data.string(), "--port", "0", "--no-socket"},
      dir.path());
  EXPECT_EQ(server->waitExit(), 1) << server->err();
  EXPECT_NE(server->err().find("NoSpaceLeft"), std::string::npos) << server->err();
}

}  // namespace
}  // namespace korvane::e2e
