// The korvanedb server as clients meet it: started as a real process on an
// ephemeral port, a temporary data folder and a temporary local socket, driven
// over TCP and the local socket, and stopped on every path.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "engine/storage/registry.h"
#include "support/temp_dir.h"
#include "support/test_layout.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Starts the korvanedb server as a child process and checks it from outside: by TESK connections,
// exit statuses, its log and the files it leaves. The usual path is start, waitListening for the
// port the system chose, connect, query, then a signal or shutdown frame and waitExit. Data folder
// and socket path stay the same throughout a test, so a later start meets what an earlier server
// left; the restart, kill and stale socket tests rest on this. Client threads record results in
// shared counters, and the final checks on these follow the joins.
class KorvanedbServerTest : public ::testing::Test {
 protected:
  std::vector<std::string> serverArgs(std::vector<std::string> extra = {}) const {
    std::vector<std::string> args = {"--data-dir", dataDir().string(), "--port",
                                     "0",          "--socket",         socketPath()};
    // Layout A has to be asked for by the name legacy; for another test layout no flag is passed.
    if (testing::testLayout() == storage::StorageLayout::kLayoutA) {
      args.insert(args.end(), {"--layout", "legacy"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  std::unique_ptr<ServerProcess> start(std::vector<std::string> extra = {}) {
    return std::make_unique<ServerProcess>(programPath("korvanedb"), serverArgs(std::move(extra)),
                                           dir.path());
  }
  fs::path dataDir() const { return dir / "data"; }
  std::string socketPath() const { return (dir / "k.sock").string(); }

  // Users are written with the storage API while no server runs.
  void addUsers(const std::vector<std::tuple<std::string, std::string, std::uint32_t>>& users) {
    // The registry must be closed before a server opens the same folder. Being a local it is
    // released on return, so call this before start().
    auto registry =
        storage::Registry::init(dataDir().string(), std::uint64_t{1} << 30, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    (*registry)->newDatabaseLayout = testing::testLayout();
    // The users go into 'local' because that is the database whose users the server looks up, as
    // its start log in the authentication test says.
    auto service = (*registry)->initDatabase("local");
    ASSERT_TRUE(service.has_value());
    for (const auto& [name, password, mask] : users) {
      ASSERT_TRUE((*service)->backend().addUser(name, password, mask).has_value());
    }
  }

  testing::TempDir dir;
};

// The frames of a query that answers one long, then end.
void expectLongAnswer(const std::vector<TeskReply>& replies, std::int64_t expected) {
  // The indexes below need both frames, so a wrong count leaves the helper here.
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(longValue(replies[0]), expected);
  EXPECT_EQ(replies[1].type, kEnd);
}

// A refused query is answered by an error and then an end frame, and the connection stays usable:
// the authentication test goes on querying on the same one. The script serves to tell the cases
// apart in failure messages.
void expectRefused(const std::vector<TeskReply>& replies, std::string_view script) {
  ASSERT_EQ(replies.size(), 2u) << script;
  EXPECT_EQ(errorValue(replies[0]), "Unauthorized") << script;
  EXPECT_EQ(replies[1].type, kEnd) << script;
}

TEST_F(KorvanedbServerTest, ServesQueriesOverTcpAndTheLocalSocket) {
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();

  auto tcp = TeskClient::connectTcp(port);
  ASSERT_TRUE(tcp);
  expectLongAnswer(tcp->query("g.inject(1,2).count()"), 2);
  auto local = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(local);
  expectLongAnswer(local->query("g.inject(1,2,3).count()"), 3);
  // Two frames in one write are answered in order.
  ASSERT_TRUE(tcp->sendRaw(TeskClient::frame(kQuery, "g.inject(5).count()") +
                           TeskClient::frame(kQuery, "g.inject(5,6).count()")));
  // The two queries have different answers, 1 and 2, so swapped replies would be noticed. Each
  // answer is read frame by frame, its end frame included, or the next read would meet the wrong
  // frame.
  for (std::int64_t expected : {1, 2}) {
    auto result = tcp->read();
    ASSERT_TRUE(result);
    EXPECT_EQ(longValue(*result), expected);
    auto end = tcp->read();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->type, kEnd);
  }

  struct stat info;
  ASSERT_EQ(::stat(socketPath().c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
  // An orderly stop removes the socket file, which a killed server leaves behind.
  EXPECT_FALSE(fs::exists(socketPath()));
  std::string err = server->err();
  EXPECT_NE(err.find("[info] (main): UDS Socket: " + socketPath() + "\n"), std::string::npos);
  EXPECT_NE(err.find("[info] (server): graph server stopped\n"), std::string::npos);
  EXPECT_EQ(err.find("[err]"), std::string::npos) << err;
}

TEST_F(KorvanedbServerTest, CreatesAGraphAndReadsItBackAfterARestart) {
  {
    // The block destroys the first client and server object before the second start, which uses
    // the same data folder and socket path.
    auto server = start();
    std::uint16_t port = server->waitListening();
    ASSERT_NE(port, 0) << server->err();
    auto client = TeskClient::connectTcp(port);
    ASSERT_TRUE(client);
    for (const char* name : {"ann", "bob"}) {
      auto replies = client->query(std::string("g.addV('person').property('name','") + name + "')");
      ASSERT_FALSE(replies.empty());
      EXPECT_EQ(replies.back().type, kEnd);
      // The result frames of a write are not pinned down here; it is enough that none is an error
      // and the last is the end.
      EXPECT_TRUE(std::none_of(replies.begin(), replies.end(),
                               [](const TeskReply& r) { return r.type == kError; }));
    }
    expectLongAnswer(client->query("g.V().count()"), 2);
    server->signal(SIGTERM);
    ASSERT_EQ(server->waitExit(), 0) << server->err();
  }
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  // The size comes from a file the first run left in the data folder, so this line shows that the
  // second start reads it.
  EXPECT_NE(server->err().find("Restored map size from map_size.lock: 2147483648"),
            std::string::npos);
  auto client = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(client);
  expectLongAnswer(client->query("g.V().hasLabel('person').count()"), 2);
  auto names = client->query("g.V().values('name')");
  std::vector<std::string> seen;
  for (const auto& reply : names) {
    if (auto text = textValue(reply)) seen.push_back(*text);
  }
  // The query asks for no order, so the names are sorted before the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"ann", "bob"}));
  EXPECT_EQ(names.back().type, kEnd);
}

TEST_F(KorvanedbServerTest, AuthenticatesAgainstTheUsersOfTheConfiguredDatabase) {
  // The masks are sets of bits, and the checks below show their effect: 1 reads but cannot write,
  // 3 also writes, and 0x7fffffff, with its 31 low bits set, may stop the server too. No flag
  // turns authentication on; finding these users does.
  addUsers(
      {{"admin", "admin-pw", 0x7fffffff}, {"writer", "writer-pw", 3}, {"reader", "reader-pw", 1}});
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  EXPECT_NE(server->err().find("[info] (main): Existing users detected in 'local' — auth enabled"),
            std::string::npos);

  auto reader = TeskClient::connectTcp(port);
  ASSERT_TRUE(reader);
  expectRefused(reader->query("g.inject(1).count()"), "before auth");
  // A failed login gets a single error frame with no end frame, unlike a refused query. The
  // connection stays open, so the right password can follow on it.
  auto wrong = reader->authenticate("reader", "nope");
  ASSERT_EQ(wrong.size(), 1u);
  EXPECT_EQ(errorValue(wrong[0]), "Unauthorized");
  auto ok = reader->authenticate("reader", "reader-pw");
  // Success is an empty result frame and an end frame, which is why the other logins are checked
  // just by their two replies.
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].type, kResult);
  EXPECT_EQ(ok[0].payload, "");
  EXPECT_EQ(ok[1].type, kEnd);
  expectLongAnswer(reader->query("g.inject(1,2).count()"), 2);

  auto writer = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(writer);
  ASSERT_EQ(writer->authenticate("writer", "writer-pw").size(), 2u);
  auto created = writer->query("g.addV('thing').property('k',1)");
  ASSERT_FALSE(created.empty());
  EXPECT_EQ(created.back().type, kEnd);
  EXPECT_EQ(created.front().type, kResult);

  // A READ user can write nothing, however the write is spelled.
  for (const char* script : {"g.addV('x')", "g.V().drop()", "g.V().repeat(drop()).times(1)",
                             "g.V().property('k',2)", "g.V().sideEffect(addV('y'))"}) {
    // The repeat and sideEffect scripts carry the write in a nested traversal, so looking at the
    // outer steps alone would not find it.
    expectRefused(reader->query(script), script);
  }
  // The writer's single vertex is still there and nothing was added, so the refusals came before
  // any effect.
  expectLongAnswer(reader->query("g.V().count()"), 1);
  expectLongAnswer(reader->query("g.V().values('k').count()"), 1);

  // Stopping the server is for administrators.
  expectRefused(
      [&] {
        std::vector<TeskReply> replies;
        reader->send(kShutdown, "");
        // Reading stops at the end frame because the refused connection stays open; another read
        // would wait for a frame that is not due.
        while (auto reply = reader->read()) {
          replies.push_back(*reply);
          if (reply->type == kEnd) break;
        }
        return replies;
      }(),
      "shutdown by a reader");
  expectLongAnswer(reader->query("g.inject(1).count()"), 1);

  auto admin = TeskClient::connectTcp(port);
  ASSERT_TRUE(admin);
  ASSERT_EQ(admin->authenticate("admin", "admin-pw").size(), 2u);
  ASSERT_TRUE(admin->send(kShutdown, ""));
  // An accepted shutdown shows as the server closing the connection, so no reply frames are
  // collected here.
  EXPECT_TRUE(admin->closedByServer());
  EXPECT_EQ(server->waitExit(), 0) << server->err();
  // Looked for after the exit, when the log also holds whatever the stop wrote.
  EXPECT_EQ(server->err().find("admin-pw"), std::string::npos);
  EXPECT_EQ(server->err().find("reader-pw"), std::string::npos);
}

TEST_F(KorvanedbServerTest, StopsOnAShutdownFrameAndOnSignalsWithStatusZero) {
  struct Case {
    const char* name;
    int signal;  // 0: a shutdown frame
    const char* line;
  };
  for (const Case& c : {Case{"frame", 0, "[info] (dispatch): Remote shutdown requested via TESK"},
                        Case{"SIGTERM", SIGTERM, ""}, Case{"SIGINT", SIGINT, ""}}) {
    SCOPED_TRACE(c.name);
    // Each case starts on the data folder and socket path of the one before, so the stop must
    // leave both fit for the next start.
    auto server = start();
    std::uint16_t port = server->waitListening();
    ASSERT_NE(port, 0) << server->err();
    // An idle client does not hold the server up.
    auto idle = TeskClient::connectTcp(port);
    ASSERT_TRUE(idle);
    // The answered query proves that the server has taken this connection on; a mere connect could
    // still be waiting to be accepted when the stop arrives.
    expectLongAnswer(idle->query("g.inject(1).count()"), 1);
    if (c.signal == 0) {
      auto client = TeskClient::connectLocal(socketPath());
      ASSERT_TRUE(client);
      ASSERT_TRUE(client->send(kShutdown, ""));
      EXPECT_TRUE(client->closedByServer());
    } else {
      server->signal(c.signal);
    }
    EXPECT_EQ(server->waitExit(), 0) << server->err();
    EXPECT_TRUE(idle->closedByServer());
    std::string err = server->err();
    EXPECT_NE(err.find(c.line), std::string::npos) << err;
    EXPECT_NE(err.find("[info] (server): graph server stopped\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("leaking"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(socketPath()));
  }
}

TEST_F(KorvanedbServerTest, StartRefusalsEndTheRunWithStatusOne) {
  // Holds a port so that the first case finds it in use. The zeroed address asks for port 0, the
  // system picks a free one and getsockname reads it back. The socket stays open until the cases
  // are done, or the port would be free again.
  int blocker = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(blocker, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(blocker, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(blocker, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::string busyPort = std::to_string(ntohs(address.sin_port));

  struct Case {
    std::vector<std::string> args;
    std::string line;
    std::string error;
    bool banner;  // whether the start got as far as the banner
  };
  const std::vector<Case> cases = {
      {{"--port", busyPort},
       "[err] (winserve): bind(127.0.0.1:" + busyPort + "): errno ",
       "AddressInUse",
       true},
      {{"--bind", "::1"},
       "[err] (server): Linux server currently binds IPv4 only; '::1' is not an IPv4 address",
       "WindowsIpv4Only",
       true},
      {{"--tls-cert", "c.pem"},
       "[err] (main): TLS needs both --tls-cert and --tls-key (or KORVANEDB_TLS_CERT / "
       "KORVANEDB_TLS_KEY)",
       "IncompleteTlsConfig",
       false},
      {{"--tls-cert", "c.pem", "--tls-key", "k.pem"},
       "[err] (main): TLS: cannot use the certificate c.pem: error.FileNotFound",
       "FileNotFound",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::vector<std::string> args = {"--data-dir", dataDir().string(), "--port",
                                     "0",          "--socket",         socketPath()};
    // The case's flags come after the defaults, so the command line holds --port 0 and later
    // --port with the busy number; the expected bind error names the later one.
    args.insert(args.end(), c.args.begin(), c.args.end());
    // These starts should end by themselves, so the program is run to its exit and no signal is
    // sent.
    ProgramRun run = runProgram(programPath("korvanedb"), args, {.workingDirectory = dir.path()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("[err] (main): FATAL: main exited with error: " + c.error +
                           "\n[err] (default): " + c.error + "\n"),
              std::string::npos)
        << run.err;
    // The comparison works both ways: address failures must come after the banner, and TLS
    // failures before it.
    EXPECT_EQ(run.err.find("korvaneDB 3.0.2 starting...") != std::string::npos, c.banner);
    EXPECT_EQ(run.err.find("graph server listening"), std::string::npos);
    EXPECT_FALSE(fs::exists(socketPath()));
  }
  ::close(blocker);
}

// Clients writing at once share durable commits; a server killed among them keeps
// every write it acknowledged, whole.
TEST_F(KorvanedbServerTest, AServerKilledAmongManyWritersKeepsEveryAcknowledgedWrite) {
  constexpr int kClients = 12;
  constexpr int kKills = 3;
  // Gathers numbers across the kills, so writes from the first round must outlive the later kills
  // too. It is changed under the mutex; answered is atomic because the main thread polls it
  // without the lock.
  std::set<std::int64_t> acknowledged;
  std::atomic<int> answered{0};
  std::int64_t next = 1;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE(kill);
    auto server = start();
    std::uint16_t port = server->waitListening();
    ASSERT_NE(port, 0) << server->err();
    std::mutex mutex;
    std::atomic<int> running{kClients};
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
      // Each client counts up from its own start: 1, 1000001, 2000001 and so on. After a round
      // next grows by 12000000, so the second begins at 12000001. No number repeats as long as a
      // client makes fewer than a million writes.
      threads.emplace_back([&, first = next + c * 1'000'000] {
        // The destructor counts the client out on whichever return it takes. Without it the main
        // thread could wait forever for answers once the clients had gone.
        struct Leaving {
          std::atomic<int>& running;
          ~Leaving() { --running; }
        } leaving{running};
        auto client = TeskClient::connectTcp(port);
        if (!client) return;
        for (std::int64_t n = first;; ++n) {
          const std::string number = std::to_string(n);
          // One query adds two vertices with the same number, so a write stored in part would show
          // as a number found once.
          auto replies = client->query("g.addV('w').property('n', 'n" + number +
                                       "').addV('w').property('n', 'n" + number + "')");
          const bool whole = !replies.empty() && replies.back().type == kEnd &&
                             std::none_of(replies.begin(), replies.end(),
                                          [](const TeskReply& r) { return r.type == kError; });
          // The kill breaks the connection and the client ends here, which is the way out of the
          // endless loop. The number in flight is not recorded: it may or may not have been
          // stored.
          if (!whole) return;
          std::lock_guard lock(mutex);
          acknowledged.insert(n);
          ++answered;
        }
      });
    }
    // The kill lands after a few hundred writes, in the middle of others.
    while (answered.load() < 150 * (kill + 1) && running.load() > 0) std::this_thread::yield();
    // The count of answers is not reset between rounds, so the kills are due at 150, 300 and 450
    // answers in total.
    server->signal(SIGKILL);
    server->waitExit();
    // The threads refer to this round's port, mutex and running count, so they must end before
    // those go out of scope.
    for (auto& thread : threads) thread.join();
    next += kClients * 1'000'000;
  }

  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  auto client = TeskClient::connectTcp(port);
  ASSERT_TRUE(client);
  // Every write is whole: each number twice.
  auto all = client->query("g.V().hasLabel('w').count()");
  auto numbers = client->query("g.V().hasLabel('w').values('n').dedup().count()");
  ASSERT_FALSE(all.empty());
  ASSERT_FALSE(numbers.empty());
  ASSERT_TRUE(longValue(all[0]) && longValue(numbers[0]));
  // Holds for unacknowledged writes as well: one that was stored without an answer must still have
  // both vertices. With 500 numbers stored the total must be 1000.
  EXPECT_EQ(*longValue(all[0]), 2 * *longValue(numbers[0]));
  // And every acknowledged one is there.
  std::vector<std::int64_t> sought(acknowledged.begin(), acknowledged.end());
  // Asks in groups of 200 to keep each script short. 450 numbers give groups of 200, 200 and 50,
  // with expected counts of 400, 400 and 100, as each number stands on two vertices.
  for (std::size_t at = 0; at < sought.size(); at += 200) {
    const std::size_t end = std::min(sought.size(), at + 200);
    std::string script = "g.V().has('w', 'n', within(";
    for (std::size_t i = at; i < end; ++i) {
      script += (i > at ? ", 'n" : "'n") + std::to_string(sought[i]) + "'";
    }
    script += ")).count()";
    expectLongAnswer(client->query(script), static_cast<std::int64_t>(2 * (end - at)));
  }
  // Guards against a run in which the clients gave up early and the checks above had little to
  // look at: 3 kills at 150 answers each make 450.
  EXPECT_GE(acknowledged.size(), 450u);
}

TEST_F(KorvanedbServerTest, TheLocalSocketOfALiveServerIsRefusedAndAStaleOneReplaced) {
  auto first = start();
  ASSERT_NE(first->waitListening(), 0) << first->err();

  // The second process gets the first one's very arguments, data folder included, and must end
  // over the socket.
  ProgramRun second =
      runProgram(programPath("korvanedb"), serverArgs(), {.workingDirectory = dir.path()});
  EXPECT_EQ(second.status, 1);
  EXPECT_NE(second.err.find("FATAL: main exited with error: SocketPathInUse"), std::string::npos)
      << second.err;
  auto client = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(client);
  // The refused start must not have removed or taken over the socket of the running server.
  expectLongAnswer(client->query("g.inject(1).count()"), 1);

  // A server that dies leaves its socket file; the next start replaces it.
  first->signal(SIGKILL);
  first->waitExit();
  // Without the leftover file the third start would have nothing to replace and would prove
  // nothing.
  ASSERT_TRUE(fs::exists(socketPath()));
  auto third = start();
  ASSERT_NE(third->waitListening(), 0) << third->err();
  auto again = TeskClient::connectLocal(socketPath());
  ASSERT_TRUE(again);
  expectLongAnswer(again->query("g.inject(1,1).count()"), 2);
}

TEST_F(KorvanedbServerTest, TwoHundredConcurrentClientsAreAllAnsweredCorrectly) {
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();

  constexpr int kClients = 200;
  constexpr int kQueries = 50;
  std::atomic<int> correct{0};
  std::atomic<int> connected{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      // One client in four uses the local socket, which makes 50 local and 150 TCP connections.
      auto client =
          i % 4 == 0 ? TeskClient::connectLocal(socketPath()) : TeskClient::connectTcp(port);
      if (!client) return;
      ++connected;
      for (int j = 0; j < kQueries; ++j) {
        // The expected count runs from 1 to 7 and shifts with client and query, so a reply given
        // to the wrong client tends to show. Client 3 at query 5 gets 8 % 7 + 1 = 2 and sends
        // g.inject(300,301).count().
        int count = (i + j) % 7 + 1;
        std::string script = "g.inject(";
        for (int k = 0; k < count; ++k) script += (k ? "," : "") + std::to_string(i * 100 + k);
        script += ").count()";
        auto replies = client->query(script);
        if (replies.size() == 2 && longValue(replies[0]) == count && replies[1].type == kEnd) {
          ++correct;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Checked apart from the answers, so that a failed connect can be told from a wrong reply. With
  // all 200 connected, 200 * 50 = 10000 correct answers are due.
  EXPECT_EQ(connected.load(), kClients);
  EXPECT_EQ(correct.load(), kClients * kQueries);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(KorvanedbServerTest, MalformedStreamsNeverDisturbAWellFormedClient) {
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();

  std::atomic<bool> done{false};
  std::atomic<int> answered{0};
  std::atomic<int> wrong{0};
  std::thread good([&] {
    auto client = TeskClient::connectTcp(port);
    if (!client) {
      ++wrong;
      return;
    }
    // Goes on until the malformed streams are through, and for at least 100 queries if they finish
    // sooner, which the count checked at the end relies on.
    for (int i = 0; !done.load() || i < 100; ++i) {
      auto replies = client->query("g.inject(1,2,3).count()");
      if (replies.size() == 2 && longValue(replies[0]) == 3 && replies[1].type == kEnd) {
        ++answered;
      } else {
        ++wrong;
        return;
      }
    }
  });

  std::string header = TeskClient::frame(kQuery, "g.inject(1)");
  std::string badMagic = header;
  badMagic[3] = 'X';
  std::string badVersion = header;
  badVersion[4] = 4;
  // Keeps the first 24 bytes of a frame and puts in its own length: 04 00 00 01, high byte first,
  // is 67108865, one more than 64 MiB. The explicit 4 is needed because the zero bytes would
  // otherwise end the string. No such payload is sent; the announced length must be enough.
  std::string tooLong =
      TeskClient::frame(kQuery, "").substr(0, 24) + std::string("\x04\x00\x00\x01", 4);
  std::string unknownType = TeskClient::frame(2, "");
  struct Bad {
    const char* name;
    std::string bytes;
    bool serverCloses;
  };
  // Where serverCloses is false the server may rightly wait for more bytes, so the test does not
  // wait for a close. The oversized script, unlike the oversized payload, is really sent, at one
  // byte over 1 MiB.
  const std::vector<Bad> bad = {
      // Not TESK at all: the JSON-line service reads it and waits for a line end.
      {"bad magic", badMagic, false},
      {"version 4", badVersion, true},
      {"payload over 64 MiB", tooLong, true},
      {"unknown type", unknownType, true},
      {"GREM", "GREM" + std::string(24, '\0'), true},
      {"half a frame", header.substr(0, 20), false},
      {"three bytes", "TES", false},
      {"binary noise", std::string("\xff\x00\x13\x37\xde\xad\xbe\xef", 8), false},
      {"oversized script", TeskClient::frame(kQuery, std::string(1024 * 1024 + 1, 'x')), true},
  };
  for (int round = 0; round < 5; ++round) {
    for (const Bad& b : bad) {
      SCOPED_TRACE(b.name);
      auto client =
          round % 2 ? TeskClient::connectLocal(socketPath()) : TeskClient::connectTcp(port);
      ASSERT_TRUE(client);
      // The result is left unchecked, since the server may close the connection before it has
      // taken the last bytes.
      client->sendRaw(b.bytes);
      if (b.serverCloses) {
        // Whatever the server answers first, it then closes the connection.
        while (client->read()) {
        }
      }
    }
  }
  // Set before the join, as the well-formed client keeps querying until it sees this.
  done = true;
  good.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GE(answered.load(), 100);

  auto after = TeskClient::connectTcp(port);
  ASSERT_TRUE(after);
  expectLongAnswer(after->query("g.inject(1).count()"), 1);
  server->signal(SIGTERM);
  EXPECT_EQ(server->waitExit(), 0) << server->err();
}

TEST_F(KorvanedbServerTest, ExplainsAndProfilesTraversals) {
  auto server = start();
  std::uint16_t port = server->waitListening();
  ASSERT_NE(port, 0) << server->err();
  auto client = TeskClient::connectTcp(port);
  ASSERT_TRUE(client);
  for (const char* name : {"ann", "bob"}) {
    auto made = client->query(std::string("g.addV('person').property('name','") + name + "')");
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.back().type, kEnd);
  }
  // Each output is one result frame holding one list.
  auto explained = client->query("g.V().hasLabel('person').values('name').explain()");
  ASSERT_EQ(explained.size(), 2u);
  ASSERT_EQ(explained[0].type, kResult);
  // A TESK connection pages its results and takes the planner's road as an unpaged one
  // does: explain names the road the run really takes, and how its pages go out (a
  // Layout B scan reads in id order, so its pages resume after their last vertex).
  const bool resumes = testing::testLayout() != storage::StorageLayout::kLayoutA;
  // The payload is searched as bytes without decoding the list. The label step has no logical line
  // of its own: it is pushed into the source, so the logical lines name source steps 0 and 2.
  for (const char* line :
       {"0: V()", "1: hasLabel('person')", "2: values('name')", "engine: planner",
        "logical 0: vertices_by_label none->vertex_id source-step=0",
        "logical 1: values vertex_id->scalar source-step=2", "rewrite: push_label_to_source",
        resumes ? "the same request resumes after the vertex of its last row" : "paging: "}) {
    EXPECT_NE(explained[0].payload.find(line), std::string::npos)
        << line << " in " << explained[0].payload;
  }
  EXPECT_EQ(explained[0].payload.find("fallback"), std::string::npos) << explained[0].payload;
  EXPECT_EQ(explained[1].type, kEnd);

  auto profiled = client->query("g.V().hasLabel('person').values('name').profile()");
  ASSERT_EQ(profiled.size(), 2u);
  ASSERT_EQ(profiled[0].type, kResult);
  // Timings differ from run to run, so the names of the fields and steps are looked for and no
  // values.
  for (const char* text : {"step", "count", "durationNanos", "hasLabel", "values"}) {
    EXPECT_NE(profiled[0].payload.find(text), std::string::npos) << text;
  }
  // The traversal's own results are not returned.
  EXPECT_EQ(profiled[0].payload.find("ann"), std::string::npos);
  EXPECT_EQ(profiled[1].type, kEnd);
}

}  // namespace
}  // namespace korvane::e2e
