// The attacks of an outsider and of a tenant with an account, scaled down, against
// the real korvanedb: guessing passwords through every door, a correct login while
// others guess, oversized and unfinished requests before login, trickling peers,
// idle logged-in WebSocket clients, and solver runs that must not outlive the
// server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "e2e/ws_client.h"
#include "engine/storage/registry.h"
#include "server/graphbinary_peer.h"
#include "support/eventually.h"
#include "support/loopback.h"
#include "support/marked_processes.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace gb = korvane::server::testing;

constexpr std::uint32_t kRead = 1;
constexpr std::uint32_t kAdmin = 0x7fffffff;

std::string sasl(std::string_view user, std::string_view password) {
  std::string out(1, '\0');
  out.append(user);
  out.push_back('\0');
  out.append(password);
  return out;
}

wire::RequestId idOf(std::uint8_t n) {
  wire::RequestId id;
  id.fill(n);
  return id;
}

// The status of the GraphBinary response in `frame`: 81 00, the request id, then the
// status.
std::optional<std::int32_t> statusOf(const std::optional<WsFrame>& frame) {
  if (!frame || frame->opcode() != 0x2 || frame->payload.size() < 22) return std::nullopt;
  return static_cast<std::int32_t>(loadBe32(frame->payload.data() + 18));
}

// Peak and current resident memory of a process, in bytes.
struct Memory {
  std::uint64_t peak = 0;
  std::uint64_t now = 0;
};
Memory memoryOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  Memory memory;
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t kib = 0;
    fields >> name >> kib;
    if (name == "VmHWM:") memory.peak = kib * 1024;
    if (name == "VmRSS:") memory.now = kib * 1024;
  }
  return memory;
}

bool closedWithin(int fd, std::chrono::milliseconds within) {
  const auto end = Clock::now() + within;
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads JSON reply lines from a document-service connection.
std::optional<std::string> readLine(int fd,
                                    std::chrono::milliseconds timeout = testing::kHangGuard) {
  std::string line;
  const auto end = Clock::now() + timeout;
  char c;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
    pollfd polled{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    if (::recv(fd, &c, 1, 0) != 1) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

std::string jsonLogin(std::string_view user, std::string_view password) {
  return R"({"op":"auth","user":")" + std::string(user) + R"(","password":")" +
         std::string(password) + "\"}\n";
}

class SecurityE2e : public ::testing::Test {
 protected:
  std::unique_ptr<ServerProcess> start(std::vector<std::string> environment = {}) {
    std::vector<std::string> args = {"--data-dir", (dir / "data").string(),  "--port", "0",
                                     "--socket",   (dir / "k.sock").string()};
    auto server =
        std::make_unique<ServerProcess>(programPath("korvanedb"), args, dir.path(), environment);
    port = server->waitListening();
    EXPECT_NE(port, 0) << server->err();
    return server;
  }

  void addUsers(
      const std::vector<std::tuple<std::string, std::string, std::string, std::uint32_t>>& users) {
    auto registry =
        storage::Registry::init((dir / "data").string(), std::uint64_t{1} << 30, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    for (const auto& [database, name, password, mask] : users) {
      auto service = (*registry)->initDatabase(database);
      ASSERT_TRUE(service.has_value());
      ASSERT_TRUE((*service)->backend().addUser(name, password, mask).has_value());
    }
  }

  testing::TempDir dir;
  std::uint16_t port = 0;
};

// WebSocket SASL logins pass the same throttle as TESK ones: each failure delays the
// next check, and five failures close the connection.
TEST_F(SecurityE2e, WebSocketGuessesAreDelayedAndEndTheConnection) {
  addUsers({{"local", "admin", "admin-pw", kAdmin}});
  // No deadline of the connection's own comes within the test: the failures close it.
  auto server = start({"KORVANEDB_FRAME_TIMEOUT_MS=600000"});
  auto client = WsClient::open(port);
  ASSERT_TRUE(client);
  const auto begin = Clock::now();
  int refused = 0;
  for (int attempt = 1; attempt <= 10; ++attempt) {
    if (!client->sendBinary(gb::authentication(idOf(attempt), sasl("admin", "guess")))) break;
    auto reply = client->read(testing::kHangGuard);
    if (!reply || reply->opcode() == 0x8) break;
    ASSERT_EQ(statusOf(reply), 401) << attempt;
    ++refused;
  }
  EXPECT_EQ(refused, 5);
  // 100 + 200 + 400 + 800 ms before the second to the fifth check.
  EXPECT_GE(Clock::now() - begin, 1500ms);
  EXPECT_TRUE(client->closedWithin(testing::kHangGuard));
  EXPECT_EQ(server->err().find("guess"), std::string::npos);
}

// Twenty JSON-line connections guessing at once from one address share its turns.
TEST_F(SecurityE2e, JsonLineGuessersOnManyConnectionsShareOneDelay) {
  addUsers({{"local", "admin", "admin-pw", kAdmin}});
  auto server = start();
  const auto begin = Clock::now();
  std::atomic<int> answered{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> guessers;
  for (int i = 0; i < 20; ++i) {
    guessers.emplace_back([&] {
      while (!stop.load()) {
        const int fd = testing::connectLoopback(port);
        if (fd < 0) return;
        while (!stop.load() && sendAll(fd, jsonLogin("admin", "guess"))) {
          auto line = readLine(fd, 5s);
          if (!line) break;
          ++answered;
        }
        ::close(fd);
      }
    });
  }
  std::this_thread::sleep_for(4s);
  stop = true;
  for (auto& guesser : guessers) guesser.join();
  // One address's checks run one at a time, and after its first failure 200 ms
  // apart: one check, then at most five a second, where an unthrottled door answers
  // hundreds.
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
  EXPECT_LE(answered.load(), 1 + took / 200ms);
  EXPECT_GT(answered.load(), 0);
}

// A login door of the real server: `connect` opens a loopback connection and returns
// its guesser (one wrong password for admin per call; false once the connection is
// gone), `login` tries a password on a connection of its own.
struct LoginDoor {
  const char* name;
  std::function<std::function<bool()>(std::uint16_t)> connect;
  std::function<bool(std::uint16_t, std::string_view, std::string_view)> login;
};

std::vector<LoginDoor> loginDoors() {
  LoginDoor tesk{
      "TESK",
      [](std::uint16_t port) -> std::function<bool()> {
        auto client = std::make_shared<std::optional<TeskClient>>(TeskClient::connectTcp(port));
        if (!*client) return nullptr;
        return [client] { return (*client)->authenticate("admin", "guess").size() == 1; };
      },
      [](std::uint16_t port, std::string_view user, std::string_view password) {
        auto client = TeskClient::connectTcp(port);
        if (!client) return false;
        const auto replies = client->authenticate(user, password);
        return replies.size() == 2 && replies[0].type == kResult;
      }};
  LoginDoor webSocket{
      "WebSocket SASL",
      [](std::uint16_t port) -> std::function<bool()> {
        auto client = std::make_shared<std::optional<WsClient>>(WsClient::open(port));
        if (!*client) return nullptr;
        return [client] {
          if (!(*client)->sendBinary(gb::authentication(idOf(1), sasl("admin", "guess")))) {
            return false;
          }
          return statusOf((*client)->read(testing::kHangGuard)) == 401;
        };
      },
      [](std::uint16_t port, std::string_view user, std::string_view password) {
        auto client = WsClient::open(port);
        return client && client->sendBinary(gb::authentication(idOf(2), sasl(user, password))) &&
               statusOf(client->read(testing::kHangGuard)) == 200;
      }};
  return {tesk, webSocket};
}

// All loopback clients are one address. Twenty of them guessing the admin password
// must not keep a correct login out, to admin or to another account.
TEST_F(SecurityE2e, ACorrectPasswordGetsInBeforeTheLoopbackGuessersQueueDrains) {
  addUsers({{"local", "admin", "admin-pw", kAdmin}, {"local", "ops", "ops-pw", kRead}});
  for (const LoginDoor& door : loginDoors()) {
    SCOPED_TRACE(door.name);
    // A server of its own: no failures of the door before.
    auto server = start();
    constexpr int kGuessers = 20;
    std::atomic<bool> stop{false};
    // When each guesser sent the guess it waits on (0: none).
    std::vector<std::atomic<Clock::rep>> waitingSince(kGuessers);
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuessers; ++i) {
      guessers.emplace_back([&, i] {
        while (!stop.load()) {
          auto guess = door.connect(port);
          if (!guess) return;
          for (bool open = true; open && !stop.load();) {
            waitingSince[i] = Clock::now().time_since_epoch().count();
            open = guess();
            waitingSince[i] = 0;
          }
        }
      });
    }
    // Until at least ten guesses wait at once (a guard against a hung test): the
    // guessers then queue for their turns.
    const auto waiting = [&] {
      int count = 0;
      for (const auto& since : waitingSince) count += since.load() != 0 ? 1 : 0;
      return count;
    };
    for (int i = 0; i < 6000 && waiting() < 10; ++i) std::this_thread::sleep_for(10ms);
    // The turn order itself (a correct login ahead of earlier guesses) is shown on an
    // injected clock by the throttle's own tests; here the real doors let a correct
    // password in, to admin and to another account, while the guessers still queue.
    for (const auto& [user, password] : {std::pair{"admin", "admin-pw"}, {"ops", "ops-pw"}}) {
      EXPECT_TRUE(door.login(port, user, password)) << user;
    }
    stop = true;
    // Guessers still waiting for their turn are closed with the server.
    server->signal(SIGTERM);
    for (auto& guesser : guessers) guesser.join();
    EXPECT_EQ(server->waitExit(), 0) << server->err();
  }
}

// A peer's close is answered by its code only when that code may travel (RFC 6455
// section 7.4) and its reason is UTF-8; an `aliases` name no database may have is
// named back.
TEST_F(SecurityE2e, WebSocketClosesAndAliasesAreCheckedByTheRealServer) {
  auto server = start();
  const struct {
    std::string payload;
    std::string answer;
  } closes[] = {
      {std::string("\x03\xE8", 2), std::string("\x03\xE8", 2)},
      {std::string("\x00\x00", 2), std::string("\x03\xEA", 2)},
      {std::string("\x03\xEC", 2), std::string("\x03\xEA", 2)},
      {std::string("\x03\xE8\xC3", 3), std::string("\x03\xEF", 2)},
  };
  for (const auto& c : closes) {
    auto client = WsClient::open(port);
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->sendRaw(WsClient::frame(0x88, c.payload)));
    auto reply = client->read(testing::kHangGuard);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->opcode(), 0x8);
    EXPECT_EQ(reply->payload, c.answer);
    EXPECT_TRUE(client->closedWithin(testing::kHangGuard));
  }
  auto client = WsClient::open(port);
  ASSERT_TRUE(client);
  for (const char* name : {"..", "a/b", "line\nfeed"}) {
    ASSERT_TRUE(client->sendBinary(gb::eval(idOf(3), "g.V().count()", name)));
    auto reply = client->read(testing::kHangGuard);
    EXPECT_EQ(statusOf(reply), 500) << name;
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->payload.find("BadPathName"), std::string::npos) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "data" / "a"));
}

// Before login a connection may send only what a login needs; oversized requests are
// refused as they arrive, so the server's memory stays where it was.
TEST_F(SecurityE2e, OversizedRequestsBeforeLoginAreRefusedWithoutBeingHeld) {
  addUsers({{"local", "admin", "admin-pw", kAdmin}});
  auto server = start({"KORVANEDB_FRAME_TIMEOUT_MS=2000"});
  const Memory before = memoryOf(server->pid());
  const std::string big(16u << 20, 'p');
  std::vector<std::thread> attackers;
  std::atomic<int> closed{0};
  for (int i = 0; i < 4; ++i) {
    attackers.emplace_back([&] {
      // A WebSocket login request of 16 MiB.
      auto client = WsClient::open(port);
      if (!client) return;
      client->sendBinary(gb::authentication(idOf(1), sasl("admin", big)));
      if (client->closedWithin(testing::kHangGuard)) ++closed;
    });
    attackers.emplace_back([&] {
      // A JSON line of 16 MiB before `auth`.
      const int fd = testing::connectLoopback(port);
      sendAll(fd, R"({"op":"auth","user":")" + big);
      if (closedWithin(fd, testing::kHangGuard)) ++closed;
      ::close(fd);
    });
    attackers.emplace_back([&] {
      // An unfinished fragmented WebSocket message, a little at a time.
      auto client = WsClient::open(port);
      if (!client) return;
      client->sendRaw(WsClient::frame(0x02, std::string(8000, 'f')));
      for (int piece = 0;
           piece < 8 && client->sendRaw(WsClient::frame(0x00, std::string(8000, 'f'))); ++piece) {
        std::this_thread::sleep_for(100ms);
      }
      if (client->closedWithin(testing::kHangGuard)) ++closed;
    });
  }
  for (auto& attacker : attackers) attacker.join();
  EXPECT_EQ(closed.load(), 12);
  const Memory after = memoryOf(server->pid());
  // Twelve peers offered 128 MiB between them; the server took a sliver of it.
  EXPECT_LT(after.peak - before.peak, 48u << 20) << before.peak << " -> " << after.peak;
  // A login still works, and so does a large request after it.
  auto client = WsClient::open(port);
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->sendBinary(gb::authentication(idOf(2), sasl("admin", "admin-pw"))));
  EXPECT_EQ(statusOf(client->read(testing::kHangGuard)), 200);
  ASSERT_TRUE(client->sendBinary(
      gb::eval(idOf(3), "g.inject('" + std::string(200000, 'x') + "').count()", "local")));
  EXPECT_EQ(statusOf(client->read(testing::kHangGuard)), 200);
}

// One deadline rule on every door: a message must be complete within the frame
// timeout of its first byte; between messages a logged-in connection may idle.
TEST_F(SecurityE2e, TricklingPeersAreClosedAndIdleLoggedInClientsAreKept) {
  addUsers({{"local", "admin", "admin-pw", kAdmin}});
  // The idle timeout lies beyond the test, so that only the frame timeout closes.
  auto server = start({"KORVANEDB_FRAME_TIMEOUT_MS=1500", "KORVANEDB_IDLE_TIMEOUT_MS=600000"});
  auto trickle = [](auto send, std::string_view bytes) {
    for (char c : bytes) {
      if (!send(std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(300ms);
    }
  };
  // A WebSocket message, one byte at a time.
  auto ws = WsClient::open(port);
  ASSERT_TRUE(ws);
  std::thread wsTrickle([&] {
    trickle([&](std::string_view b) { return ws->sendRaw(b); },
            WsClient::frame(0x82, std::string(100, 'x')));
  });
  EXPECT_TRUE(ws->closedWithin(testing::kHangGuard));
  wsTrickle.join();
  // A later JSON line, after a login.
  const int json = testing::connectLoopback(port);
  ASSERT_TRUE(sendAll(json, jsonLogin("admin", "admin-pw")));
  ASSERT_TRUE(readLine(json));
  std::thread jsonTrickle([&] {
    trickle([&](std::string_view b) { return sendAll(json, b); }, R"({"op":"server_info"})");
  });
  EXPECT_TRUE(closedWithin(json, testing::kHangGuard));
  jsonTrickle.join();
  ::close(json);
  // One that has logged in gets the idle timeout between messages, like TESK ...
  auto idle = WsClient::open(port);
  ASSERT_TRUE(idle);
  ASSERT_TRUE(idle->sendBinary(gb::authentication(idOf(1), sasl("admin", "admin-pw"))));
  ASSERT_EQ(statusOf(idle->read(testing::kHangGuard)), 200);
  // ... while one that has not gets the frame timeout. It opens after the login, so
  // once it is closed the frame timeout would have closed the other one too.
  auto silent = WsClient::open(port);
  ASSERT_TRUE(silent);
  EXPECT_TRUE(silent->closedWithin(testing::kHangGuard));
  ASSERT_TRUE(idle->sendBinary(gb::eval(idOf(2), "g.inject(1)", "local")));
  EXPECT_EQ(statusOf(idle->read(testing::kHangGuard)), 200);
}

// smtProve runs are capped, and a solver dies with the server that started it.
TEST_F(SecurityE2e, SolverRunsAreCappedAndDieWithTheServer) {
  addUsers({{"local", "admin", "admin-pw", kAdmin}, {"local", "reader", "reader-pw", kRead}});
  const fs::path bin = dir / "bin";
  fs::create_directories(bin);
  // The solvers run confined to their scratch folders, so they are found by a mark
  // in their environment rather than by files they write.
  const std::string mark = dir.str();
  std::ofstream(bin / "z3") << "#!/bin/sh\n" << testing::exportMark(mark) << "\nexec sleep 600\n";
  ::chmod((bin / "z3").c_str(), 0755);
  auto server = start({"PATH=" + bin.string() + ":/usr/bin:/bin", "KORVANEDB_MAX_SOLVER_RUNS=2"});
  {
    auto admin = TeskClient::connectTcp(port);
    ASSERT_TRUE(admin);
    ASSERT_EQ(admin->authenticate("admin", "admin-pw").size(), 2u);
    ASSERT_FALSE(
        admin->query("g.addV('SymbolicVar').property('name','p').property('sort','Bool')").empty());
  }
  // Two readers start a solver each; a third, asking while both run, is refused.
  std::atomic<int> refused{0};
  auto ask = [&] {
    auto reader = TeskClient::connectTcp(port);
    if (!reader || reader->authenticate("reader", "reader-pw").size() != 2) return;
    auto replies = reader->query("g.V().hasLabel('SymbolicVar').smtProve()");
    for (const auto& reply : replies) {
      if (errorValue(reply) == "TooManySolverRuns") ++refused;
    }
  };
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) readers.emplace_back(ask);
  // The third asks only once both solvers run (the wait is a guard against a hung test).
  const std::vector<pid_t> solvers = testing::awaitMarkedProcesses(mark, 2, testing::kHangGuard);
  const bool bothRun = solvers.size() == 2;
  if (bothRun) std::thread(ask).join();
  server->kill();
  for (auto& reader : readers) reader.join();
  ASSERT_TRUE(bothRun) << solvers.size() << " solvers started";
  EXPECT_EQ(refused.load(), 1);
  // A solver left running would sleep on for ten minutes; the wait is the hang guard,
  // well within that.
  EXPECT_TRUE(testing::markedProcessesGone(mark, testing::kHangGuard))
      << "a solver outlived the server";
  for (pid_t pid : solvers) {
    if (testing::processRuns(pid)) ::kill(pid, SIGKILL);
  }
}

}  // namespace
}  // namespace korvane::e2e
