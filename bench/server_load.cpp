// The graph server under connection and login pressure, as an outside client sees
// it: a real `korvanedb` process on loopback, each phase on a fresh data folder.
//
//   idle       - opens silent TCP connections in steps (default 0, 2,000, 10,000)
//                and reports, at each step, the server's resident memory and threads
//                and the latency of fresh clients (connect, one query, its reply);
//                then opens slowloris connections (a header byte per second) and
//                reports how many silent and slow connections are still open after
//                the server's first-frame deadline would have passed.
//   served     - connections that each ran one query and then stay silent (the
//                server serves them on threads of their own): resident memory and
//                threads once they are open.
//   login      - wrong passwords on one connection as fast as the server answers
//                them, then on many connections from one address in parallel.
//   databases  - a local client with full rights names new databases one after
//                another (default 5,000): how many exist, the server's descriptors
//                and fresh-client latency afterwards; then a READ-only user names
//                50 new databases and is refused each time.
//   huge       - 200 vertices of 512 KiB text (100 MiB), then
//                g.inject(1..50).V().hasLabel('big').values('v') read by a client
//                that keeps up: bytes received and the server's peak RSS.
//
// Figures go to standard output; nothing here fails a build. With the server's
// default cap of 4,096 connections the last step is mostly refused; pass
// --env=KORVANEDB_MAX_CONNECTIONS=12000 (and a longer KORVANEDB_FRAME_TIMEOUT_MS) to
// hold all of them.
//
// Run: scripts/bench server_load [--korvanedb=PATH] [--idle=0,2000,10000]
//      [--slowloris=400] [--fresh=200] [--served=2000] [--login-seconds=5]
//      [--databases=5000] [--huge-passes=50] [--phases=idle,served,login,databases,huge]
//      [--env=NAME=VALUE ...]
// Without --korvanedb the server built beside this program is used.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_database.h"
#include "bench_support.h"
#include "engine/storage/registry.h"
#include "tests/support/loopback.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Settings from the command line, with defaults that run all five phases. Zero for served,
// databases or hugePasses skips that phase, while zero for slowloris still leaves the idle phase
// waiting out its 14 seconds of sending rounds. loginSeconds applies twice: once to the single
// connection and once to the parallel ones.
struct Options {
  fs::path korvanedb;
  // Totals to reach, not amounts to add: connections from one step stay open into the next, so
  // going from 2,000 to 10,000 opens 8,000 more.
  std::vector<std::size_t> idleSteps = {0, 2000, 10000};
  std::size_t slowloris = 400;
  std::size_t fresh = 200;
  std::size_t served = 2000;
  int loginSeconds = 5;
  std::size_t databases = 5000;
  std::size_t hugePasses = 50;
  std::string phases = "idle,served,login,databases,huge";
  std::vector<std::string> environment;
};

// For steps a phase cannot go on without, such as starting the server or loading data. Failures
// that are themselves being measured, such as refused connections, are counted instead.
void check(bool ok, const char* what) { korvane::bench::checkOrExit("server_load", ok, what); }

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// --- The server process -------------------------------------------------------

class Server {
 public:
  // Forks and execs the server with its standard error on a pipe, then starts a thread that drains
  // the pipe for as long as the server lives. waitPort must follow before a client can connect,
  // because the port is known only from the log.
  Server(const Options& options, const fs::path& dataDir) {
    int errPipe[2];
    // Close-on-exec applies to both pipe ends, but not to the copy dup2 makes on descriptor 2. The
    // server therefore holds the write end only as its standard error, and the reader sees end of
    // file once that is closed.
    check(::pipe2(errPipe, O_CLOEXEC) == 0, "pipe");
    std::vector<std::string> args = {
        options.korvanedb.string(), "--data-dir", dataDir.string(), "--port", "0", "--no-socket"};
    // The server gets just this environment plus the --env entries. Variables set in the shell
    // that started the benchmark do not reach it.
    std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
    env.insert(env.end(), options.environment.begin(), options.environment.end());
    pid_ = ::fork();
    check(pid_ >= 0, "fork");
    if (pid_ == 0) {
      ::dup2(errPipe[1], 2);
      // Standard input and output go to /dev/null, so the pipe carries standard error alone and
      // the server's output cannot mix with the figures printed here.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      // These vectors allocate between fork and exec, so a Server has to be started while this
      // process runs no other threads: a lock held by another thread at the fork would stay locked
      // in the child. The phases join their own threads before the next server starts.
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(errPipe[1]);
    // The descriptor is captured by value because errPipe is gone when the constructor returns.
    // Reading goes on even after err_ is full: a pipe nobody drains would fill up and block the
    // server in its logging.
    reader_ = std::thread([this, fd = errPipe[0]] {
      char buffer[65536];
      for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard lock(mutex_);
        if (n <= 0) break;
        // Only the start-up lines matter here; the rest is counted, not kept.
        if (err_.size() < (1u << 20)) err_.append(buffer, static_cast<std::size_t>(n));
        errBytes_ += static_cast<std::size_t>(n);
        // Checked logins that failed, as the server logs them.
        tail_.append(buffer, static_cast<std::size_t>(n));
        // The search covers the bytes kept from the previous read plus the new ones, so a line
        // split across two reads is still found.
        for (std::size_t at = tail_.find(kFailureLine); at != std::string::npos;
             at = tail_.find(kFailureLine, at + 1)) {
          ++failedLogins_;
        }
        // Keeps one byte less than the pattern, 16 of its 17. That is enough to complete a match
        // begun at the end of this read, and too little to count a finished match again.
        if (tail_.size() >= kFailureLine.size())
          tail_.erase(0, tail_.size() - kFailureLine.size() + 1);
        grew_.notify_all();
      }
      ::close(fd);
    });
  }
  // Asks the server to stop and polls for up to 10 seconds before killing it. The reader is joined
  // only afterwards, since its read ends when the server's side of the pipe closes; joining first
  // would hang.
  ~Server() {
    ::kill(pid_, SIGTERM);
    auto deadline = Clock::now() + 10s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    reader_.join();
  }

  // Blocks until the log contains the word "plaintext" and takes the port from the text before it.
  // If the word has not appeared after 60 seconds, the check below ends the program.
  std::uint16_t waitPort() {
    constexpr std::string_view kLine = "plaintext";
    std::unique_lock lock(mutex_);
    grew_.wait_for(lock, 60s, [&] { return err_.find(kLine) != std::string::npos; });
    std::size_t end = err_.find(kLine);
    check(end != std::string::npos, "server start");
    // Takes the digits between the last colon before the word and the single character in front of
    // it. With ":8182 plaintext" the colon is at 0 and the word at 6, so the length is 6 - 0 - 2 =
    // 4 and the text is "8182".
    std::size_t colon = err_.rfind(':', end);
    return static_cast<std::uint16_t>(std::stoi(err_.substr(colon + 1, end - colon - 2)));
  }

  // Resident kilobytes and threads from /proc.
  std::pair<long, long> residentAndThreads() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    long rss = 0, threads = 0;
    while (std::getline(status, line)) {
      // The number follows the label after blanks and is followed by " kB"; std::stol skips the
      // blanks and stops at the unit. A label that is not found, as when the process has gone,
      // leaves its figure at 0.
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
      if (line.rfind("Threads:", 0) == 0) threads = std::stol(line.substr(8));
    }
    return {rss, threads};
  }

  // Open descriptors of the server process.
  std::size_t descriptors() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         fs::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      ++count;
    }
    return count;
  }

  // Resident kilobytes of anonymous memory (the heap and stacks, not the mapped
  // database files).
  long anonymousResident() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
    }
    return 0;
  }

  // Resident kilobytes at their peak since start.
  long peakResident() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
  }

  // Bytes of log read so far, including those no longer stored once err_ has reached its limit.
  std::size_t logBytes() {
    std::lock_guard lock(mutex_);
    return errBytes_;
  }

  // Failure lines read so far. The count trails the server by whatever is still in the pipe, so
  // callers pause briefly before reading it.
  std::size_t failedLogins() {
    std::lock_guard lock(mutex_);
    return failedLogins_;
  }

 private:
  pid_t pid_ = -1;
  // Assigned in the constructor's body, when the mutex and buffers declared below already exist.
  // Started from the initializer list, the thread could use them before they were built.
  std::thread reader_;
  // Guards err_, tail_, errBytes_ and failedLogins_, which the reader thread writes and the phases
  // read. pid_ needs no lock because it is set before the thread starts.
  std::mutex mutex_;
  std::condition_variable grew_;
  // Has to match the server's log text exactly; if that wording changes, the count of checked
  // logins stays at zero without any error.
  static constexpr std::string_view kFailureLine = "TESK auth failure";
  std::string err_;
  std::string tail_;
  std::size_t errBytes_ = 0;
  std::size_t failedLogins_ = 0;
};

// --- A minimal TESK client ------------------------------------------------------

std::string frame(std::uint8_t type, std::string_view payload, std::string_view database = {}) {
  // Builds a 28-byte header followed by the database name and the payload: 4 bytes of "TESK", 1,
  // the type, 16 filler bytes, a 2-byte name length and a 4-byte payload length, both big-endian.
  // "g.inject(1)" with no database has length bytes 0 0 0 11 and makes a frame of 39 bytes.
  std::string out = "TESK";
  out.push_back(3);
  out.push_back(static_cast<char>(type));
  out.append(16, '\x11');
  out.push_back(static_cast<char>(database.size() >> 8));
  out.push_back(static_cast<char>(database.size() & 0xff));
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
  }
  out.append(database);
  out.append(payload);
  return out;
}

// Returns -1 when the connection cannot be made, so that callers can count it. The caller owns the
// descriptor and closes it.
int connectTcp(std::uint16_t port) {
  int fd = korvane::testing::connectLoopback(port);
  if (fd < 0) return -1;
  // A receive that waits 30 seconds fails, which readFrame reports like a closed connection; a
  // server that stops answering cannot hang a phase for good.
  timeval timeout{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  // Without this, small frames could be held back until earlier data is acknowledged, and that
  // delay would show up in the latencies.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int connectOrExit(std::uint16_t port) {
  int fd = connectTcp(port);
  check(fd >= 0, "connect");
  return fd;
}

// Loops because send may take only part of the bytes. On false, part of the frame may already be
// on its way, so the connection is no good for further frames.
bool sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Fails on end of stream, on an error and on the receive timeout, and bytes read before that are
// lost to the caller. A count of zero succeeds without touching the socket, which frames with an
// empty body rely on.
bool readExactly(int fd, char* into, std::size_t count) {
  while (count > 0) {
    ssize_t n = ::recv(fd, into, count, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    into += n;
    count -= static_cast<std::size_t>(n);
  }
  return true;
}

// The type of the next frame, or -1 when the connection ended; its payload size
// in `bytes` when given.
int readFrame(int fd, std::size_t* bytes = nullptr) {
  char header[28];
  if (!readExactly(fd, header, sizeof header)) return -1;
  // Adds the 2-byte name length at offset 22 to the 4-byte payload length at offset 24, most
  // significant byte first. The whole body is then read, even though its content is dropped, so
  // that the next call starts at a header.
  std::size_t rest =
      (static_cast<unsigned char>(header[22]) << 8) | static_cast<unsigned char>(header[23]);
  for (int i = 24; i < 28; ++i)
    rest += std::size_t{static_cast<unsigned char>(header[i])} << (8 * (27 - i));
  std::string body(rest, '\0');
  if (!readExactly(fd, body.data(), rest)) return -1;
  if (bytes != nullptr) *bytes = rest;
  return static_cast<unsigned char>(header[5]);
}

// Whether the server has closed `fd` (without waiting).
bool closedByServer(int fd) {
  char byte;
  // Zero means the server ended the stream, and an error other than "nothing to read yet" means
  // the connection broke. Waiting data counts as open, but one byte of it is consumed, so no
  // frames can be read from the descriptor afterwards.
  ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// --- Phases ----------------------------------------------------------------------

struct Latency {
  // Times are in milliseconds and cover only clients that were served; they stay 0 when none was.
  std::size_t served = 0, failed = 0;
  double p50 = 0, p99 = 0, max = 0;
};

// Runs the clients one after another, so each sample is the delay seen by a single newcomer under
// the load already in place. A client counts as served once a frame of type 6 arrives, and its
// time runs from before the connect until after the close.
Latency freshClients(std::uint16_t port, std::size_t count) {
  std::vector<double> samples;
  Latency result;
  for (std::size_t i = 0; i < count; ++i) {
    auto begin = Clock::now();
    int fd = connectTcp(port);
    bool ok = fd >= 0 && sendAll(fd, frame(0, "g.inject(1)"));
    while (ok) {
      int type = readFrame(fd);
      if (type < 0) ok = false;
      if (type == 6) break;
    }
    if (fd >= 0) ::close(fd);
    if (!ok) {
      ++result.failed;
      continue;
    }
    ++result.served;
    samples.push_back(millis(Clock::now() - begin));
  }
  if (!samples.empty()) {
    std::sort(samples.begin(), samples.end());
    // With 200 samples in ascending order, p50 is the one at index 100 and p99 the one at index
    // 198, the second largest.
    result.p50 = samples[samples.size() / 2];
    result.p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    result.max = samples.back();
  }
  return result;
}

void idlePhase(const Options& options) {
  // Declared before the server so that it is destroyed after it: the process has stopped using the
  // data folder by the time the folder's owner goes away.
  korvane::bench::Scratch scratch("server_load");
  Server server(options, scratch.path() / "data");
  std::uint16_t port = server.waitPort();
  // A first query opens the database, so later figures do not include that.
  freshClients(port, 5);

  std::vector<int> idle;
  std::printf("idle connections: held, server RSS, threads, fresh-client latency\n");
  for (std::size_t step : options.idleSteps) {
    std::size_t refused = 0;
    // Refusals count towards the step, so the loop ends even when no further connection is
    // accepted. With 2,000 held, a step of 10,000 and 100 refusals, it stops at 9,900 held.
    while (idle.size() + refused < step) {
      int fd = connectTcp(port);
      if (fd < 0) {
        ++refused;
        continue;
      }
      idle.push_back(fd);
    }
    // A connection can succeed and still be dropped by the server just afterwards. The pause lets
    // such closes arrive before the open ones are counted; closed descriptors stay in the list, so
    // its size remains the number opened.
    std::this_thread::sleep_for(1s);
    std::size_t open = 0;
    for (int fd : idle) open += closedByServer(fd) ? 0 : 1;
    auto [rss, threads] = server.residentAndThreads();
    Latency latency = freshClients(port, options.fresh);
    std::printf(
        "  %6zu opened (%zu refused at connect, %zu still open after 1 s): RSS %.1f MiB, %ld "
        "threads; %zu fresh clients served, %zu failed, p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        idle.size(), refused, open, rss / 1024.0, threads, latency.served, latency.failed,
        latency.p50, latency.p99, latency.max);
    std::fflush(stdout);
  }

  // Slow peers: a TESK header a byte per second, never finished.
  std::vector<int> slow;
  for (std::size_t i = 0; i < options.slowloris; ++i) {
    int fd = connectTcp(port);
    if (fd >= 0) slow.push_back(fd);
  }
  // Only the 28 header bytes of a valid frame are kept, and the loop below sends the first 14 of
  // them, so the server never has a complete header from these peers.
  std::string header = frame(0, std::string(100, 'x')).substr(0, 28);
  auto begin = Clock::now();
  for (std::size_t second = 0; second < 14; ++second) {
    // Results are ignored because the server may have closed some of these connections already,
    // and sending without blocking keeps one stuck peer from delaying the others' byte for this
    // second.
    for (int fd : slow) {
      (void)::send(fd, header.data() + second, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    std::this_thread::sleep_for(1s);
  }
  // Counted before the fresh clients run, so the time those take does not give the server longer
  // to close connections.
  std::size_t idleOpen = 0, slowOpen = 0;
  for (int fd : idle) idleOpen += closedByServer(fd) ? 0 : 1;
  for (int fd : slow) slowOpen += closedByServer(fd) ? 0 : 1;
  auto [rss, threads] = server.residentAndThreads();
  Latency latency = freshClients(port, options.fresh);
  std::printf(
      "after %.0f s: %zu of %zu silent and %zu of %zu slowloris connections still open; RSS "
      "%.1f MiB, %ld threads; fresh clients p50 %.2f ms, p99 %.2f ms (%zu failed)\n",
      millis(Clock::now() - begin) / 1000.0, idleOpen, idle.size(), slowOpen, slow.size(),
      rss / 1024.0, threads, latency.p50, latency.p99, latency.failed);
  for (int fd : idle) ::close(fd);
  for (int fd : slow) ::close(fd);
}

void servedPhase(const Options& options) {
  if (options.served == 0) return;
  korvane::bench::Scratch scratch("server_load_served");
  Server server(options, scratch.path() / "data");
  std::uint16_t port = server.waitPort();
  freshClients(port, 5);
  // Gives the server time to wind down the five clients that just closed, so that their memory and
  // threads are not part of the baseline.
  std::this_thread::sleep_for(500ms);
  auto [rssBefore, threadsBefore] = server.residentAndThreads();
  std::vector<int> open;
  const std::string query = frame(0, "g.inject(1)");
  for (std::size_t i = 0; i < options.served; ++i) {
    int fd = connectTcp(port);
    // The first failure ends the opening instead of being retried. The figures below then describe
    // the connections that did get through.
    if (fd < 0 || !sendAll(fd, query)) break;
    bool ok = true;
    while (ok) {
      int type = readFrame(fd);
      if (type < 0) ok = false;
      if (type == 6) break;
    }
    if (!ok) {
      ::close(fd);
      break;
    }
    open.push_back(fd);
  }
  std::this_thread::sleep_for(1s);
  auto [rss, threads] = server.residentAndThreads();
  // The size per connection is the growth in resident memory divided by the connections held:
  // 40,000 KiB more over 2,000 connections prints as 20.0 KiB each.
  std::printf(
      "served then silent: %zu connections: RSS %.1f MiB -> %.1f MiB (%.1f KiB each), %ld -> "
      "%ld threads\n",
      open.size(), rssBefore / 1024.0, rss / 1024.0,
      open.empty() ? 0.0 : double(rss - rssBefore) / open.size(), threadsBefore, threads);
  for (int fd : open) ::close(fd);
}

std::string plain(std::string_view user, std::string_view password) {
  // The SASL PLAIN layout: an empty authorization identity, a zero byte, the user, a zero byte and
  // the password. User "ab" with password "cd" gives 6 bytes.
  std::string payload(1, '\0');
  payload.append(user);
  payload.push_back('\0');
  payload.append(password);
  return payload;
}

// Wrong passwords on `fd` until `until`; counts refusals. Ends early when closed.
std::size_t guess(int fd, Clock::time_point until, std::size_t& counter) {
  std::size_t local = 0;
  const std::string request = frame(10, plain("admin", "wrong-password"));
  // One request is in flight at a time, so the rate is set by how fast the server answers. The
  // deadline is looked at only between requests, and a slow reply can carry the call past it.
  while (Clock::now() < until) {
    if (!sendAll(fd, request)) break;
    int type = readFrame(fd);
    if (type < 0) break;
    ++local;
  }
  // The counter adds up over calls, which lets a thread that reconnects keep one total; the return
  // value covers this call alone.
  counter += local;
  return local;
}

// Gives the database "local" of the data folder `data` a user.
void addUser(const fs::path& data, const char* name, const char* password, std::uint32_t rights) {
  // Opens the data folder inside this process and lets go of it on return. Callers do this before
  // starting the server, so the two never have the folder open together.
  auto db = korvane::bench::openBenchDatabase(data, std::uint64_t{1} << 30, "local", "server_load");
  check(db.service->backend().addUser(name, password, rights).has_value(), "user");
}

void loginPhase(const Options& options) {
  korvane::bench::Scratch scratch("server_load_login");
  fs::path data = scratch.path() / "data";
  addUser(data, "admin", "right-password", 0x7fffffff);
  Server server(options, data);
  std::uint16_t port = server.waitPort();
  const auto span = std::chrono::seconds(options.loginSeconds);

  int fd = connectOrExit(port);
  std::size_t count = 0;
  auto begin = Clock::now();
  guess(fd, begin + span, count);
  double elapsed = millis(Clock::now() - begin) / 1000.0;
  bool closed = closedByServer(fd);
  ::close(fd);
  std::printf("wrong passwords on one connection: %zu in %.2f s (%.1f per second)%s\n", count,
              elapsed, count / elapsed, closed ? ", then the server closed it" : "");
  // Lets the log lines of the first part reach the reader. Any that came later would be counted as
  // checked logins of the parallel part.
  std::this_thread::sleep_for(200ms);
  const std::size_t checkedBefore = server.failedLogins();

  // Many connections from one address, each reconnecting when closed.
  constexpr int kParallel = 32;
  std::atomic<std::size_t> total{0};
  std::vector<std::thread> threads;
  begin = Clock::now();
  auto until = begin + span;
  for (int t = 0; t < kParallel; ++t) {
    threads.emplace_back([&] {
      // Each thread counts privately and adds to the shared total once, at its end. A failed
      // connect ends the thread early, while a connection closed by the server is replaced until
      // the time is up.
      std::size_t mine = 0;
      while (Clock::now() < until) {
        int c = connectTcp(port);
        if (c < 0) break;
        guess(c, until, mine);
        ::close(c);
      }
      total += mine;
    });
  }
  for (auto& t : threads) t.join();
  elapsed = millis(Clock::now() - begin) / 1000.0;
  std::this_thread::sleep_for(200ms);
  // Taken from the server's log, whereas the total comes from the replies the clients received.
  // Comparing the two shows how many attempts were answered without a look at the user table.
  const std::size_t checked = server.failedLogins() - checkedBefore;
  std::printf(
      "wrong passwords on %d parallel connections from one address: %zu answered in %.2f s, %zu "
      "of them checked against the user table (%.1f checked per second)\n",
      kParallel, total.load(), elapsed, checked, checked / elapsed);
}

// Sends a query and reads its frames to the end: whether it ended without an error
// frame (9), and the payload bytes received.
bool runQuery(int fd, std::string_view script, std::string_view database = {},
              std::uint64_t* received = nullptr) {
  if (!sendAll(fd, frame(0, script, database))) return false;
  // An error frame does not stop the reading. Leaving early would keep the rest of this reply in
  // the socket, and the next query on the same connection would take it for its own.
  bool ok = true;
  for (;;) {
    std::size_t bytes = 0;
    int type = readFrame(fd, &bytes);
    if (type < 0) return false;
    // Added to, never reset, so the caller sets it to zero first. Bytes of a reply that breaks off
    // midway are included.
    if (received != nullptr) *received += bytes;
    if (type == 9) ok = false;
    if (type == 6) return ok;
  }
}

void databasesPhase(const Options& options) {
  if (options.databases == 0) return;
  {
    korvane::bench::Scratch scratch("server_load_databases");
    Server server(options, scratch.path() / "data");
    std::uint16_t port = server.waitPort();
    int fd = connectOrExit(port);
    // Ends as the number of databases answered in a row, since the loop stops at the first
    // failure: 3 means db0, db1 and db2 worked and db3 did not.
    std::size_t made = 0;
    auto begin = Clock::now();
    for (; made < options.databases; ++made) {
      if (!runQuery(fd, "g.inject(1).count()", "db" + std::to_string(made))) break;
    }
    double elapsed = millis(Clock::now() - begin) / 1000.0;
    ::close(fd);
    // Counts each entry in the data folder, whatever its name, so it can differ from the number of
    // databases named above.
    std::size_t folders = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path() / "data")) {
      ++folders;
    }
    Latency latency = freshClients(port, options.fresh);
    auto [rss, threads] = server.residentAndThreads();
    std::printf(
        "databases named by a local client with full rights: %zu of %zu answered in %.2f s, %zu "
        "folders; the server holds %zu descriptors, RSS %.1f MiB; fresh clients p50 %.2f ms, "
        "p99 %.2f ms (%zu failed)\n",
        made, options.databases, elapsed, folders, server.descriptors(), rss / 1024.0, latency.p50,
        latency.p99, latency.failed);
    (void)threads;
  }
  korvane::bench::Scratch scratch("server_load_databases_reader");
  fs::path data = scratch.path() / "data";
  // Done before the server starts, as in the login phase. This second half has its own folder and
  // server, and the block above has already stopped the first one.
  addUser(data, "reader", "reader-password", 1);
  Server server(options, data);
  std::uint16_t port = server.waitPort();
  int fd = connectOrExit(port);
  check(sendAll(fd, frame(10, plain("reader", "reader-password"))), "auth");
  // The answer to the login has to be read up to its type 6 frame before the first query goes out;
  // otherwise that query would read the login's remaining frames as its reply.
  while (true) {
    int type = readFrame(fd);
    check(type >= 0 && type != 9, "auth answer");
    if (type == 6) break;
  }
  // Queries answered without an error, printed as such; the folders counted below show separately
  // whether a refused query still left a database behind.
  std::size_t created = 0;
  for (int i = 0; i < 50; ++i) {
    created += runQuery(fd, "g.inject(1).count()", "reader" + std::to_string(i)) ? 1 : 0;
  }
  ::close(fd);
  std::size_t folders = 0;
  for (const auto& entry : fs::directory_iterator(data)) {
    // Matches names that begin with "reader", the prefix used for the 50 attempts, so the "local"
    // database made by addUser is left out.
    folders += entry.path().filename().string().rfind("reader", 0) == 0 ? 1 : 0;
  }
  std::printf("databases named by a READ-only user: %zu of 50 answered, %zu created\n", created,
              folders);
}

void hugePhase(const Options& options) {
  if (options.hugePasses == 0) return;
  korvane::bench::Scratch scratch("server_load_huge");
  Server server(options, scratch.path() / "data");
  std::uint16_t port = server.waitPort();
  int fd = connectOrExit(port);
  constexpr std::size_t kVertices = 200;
  constexpr std::size_t kTextBytes = 512 * 1024;
  // One query per vertex, each with a text of a single repeated letter that cycles through the
  // alphabet: vertex 27 gets 'b'.
  for (std::size_t i = 0; i < kVertices; ++i) {
    check(runQuery(fd, "g.addV('big').property('v', '" +
                           std::string(kTextBytes, static_cast<char>('a' + i % 26)) + "')"),
          "load");
  }
  auto [rssBefore, threadsBefore] = server.residentAndThreads();
  // Each injected number makes V() walk the graph once more, which multiplies the result without
  // storing more data. The default 50 passes over 200 texts of 512 KiB come to 5,242,880,000
  // bytes, about 5.24 GB.
  std::string list;
  for (std::size_t i = 1; i <= options.hugePasses; ++i) {
    if (i > 1) list += ',';
    list += std::to_string(i);
  }
  std::atomic<bool> done{false};
  std::atomic<long> peak{0};
  std::atomic<long> peakAnonymous{0};
  const long anonymousBefore = server.anonymousResident();
  // The sampler is the only writer of both peaks, so a plain load and store is enough to keep a
  // maximum. It looks every 20 ms and can miss a short spike, which is why the kernel's own peak
  // is printed beside it.
  std::thread sampler([&] {
    while (!done.load()) {
      long rss = server.residentAndThreads().first;
      if (rss > peak.load()) peak.store(rss);
      long anonymous = server.anonymousResident();
      if (anonymous > peakAnonymous.load()) peakAnonymous.store(anonymous);
      std::this_thread::sleep_for(20ms);
    }
  });
  std::uint64_t received = 0;
  auto begin = Clock::now();
  bool ok = runQuery(fd, "g.inject(" + list + ").V().hasLabel('big').values('v')", {}, &received);
  double elapsed = millis(Clock::now() - begin) / 1000.0;
  // The sampler is stopped and joined before the peaks are printed, and also before the server it
  // reads about is destroyed.
  done.store(true);
  sampler.join();
  ::close(fd);
  std::printf(
      "huge result (%zu passes over %zu x %zu KiB): %s, %.2f GB received in %.2f s; server RSS "
      "%.1f MiB before, %.1f MiB at its sampled peak during the query (VmHWM since start %.1f "
      "MiB; of it the database map's pages, the rest anonymous: %.1f MiB before, %.1f MiB at "
      "its sampled peak), %ld threads\n",
      options.hugePasses, kVertices, kTextBytes / 1024, ok ? "completed" : "ended by an error",
      received / 1e9, elapsed, rssBefore / 1024.0, peak.load() / 1024.0,
      server.peakResident() / 1024.0, anonymousBefore / 1024.0, peakAnonymous.load() / 1024.0,
      threadsBefore);
}

// "0,2000,10000" gives three steps, and an empty text gives none, which takes the idle phase
// straight to its slow connections. A part that is empty or not a number makes std::stoul throw.
std::vector<std::size_t> parseSteps(std::string_view text) {
  std::vector<std::size_t> steps;
  std::stringstream in{std::string(text)};
  std::string part;
  while (std::getline(in, part, ',')) steps.push_back(std::stoul(part));
  return steps;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  // Goes two levels up from this program's own path: build/bench/server_load leads to
  // build/server/korvanedb. It does not depend on the working directory.
  options.korvanedb =
      fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "server" / "korvanedb";
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Returns what follows the prefix, or nothing when the argument does not start with it.
    // "--idle=" still matches and yields an empty text, so each name passed in includes its equals
    // sign.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (arg.rfind(name, 0) != 0) return std::nullopt;
      return std::string(arg.substr(name.size()));
    };
    if (auto v = value("--korvanedb=")) {
      options.korvanedb = *v;
    } else if (auto v = value("--idle=")) {
      options.idleSteps = parseSteps(*v);
    } else if (auto v = value("--slowloris=")) {
      options.slowloris = std::stoul(*v);
    } else if (auto v = value("--fresh=")) {
      options.fresh = std::stoul(*v);
    } else if (auto v = value("--served=")) {
      options.served = std::stoul(*v);
    } else if (auto v = value("--login-seconds=")) {
      options.loginSeconds = std::stoi(*v);
    } else if (auto v = value("--databases=")) {
      options.databases = std::stoul(*v);
    } else if (auto v = value("--huge-passes=")) {
      options.hugePasses = std::stoul(*v);
    } else if (auto v = value("--phases=")) {
      options.phases = *v;
    } else if (auto v = value("--env=")) {
      // May be given several times, one NAME=VALUE each.
      options.environment.push_back(*v);
    } else {
      std::fprintf(stderr, "server_load: unknown argument %s\n", argv[i]);
      return 2;
    }
  }
  // Both ends of every connection live on this host: this process needs a
  // descriptor per connection it holds.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Raised before any phase runs because a child process inherits the limit: the servers started
  // below get the higher one too.
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  ::signal(SIGPIPE, SIG_IGN);

  std::printf("server: %s\n", options.korvanedb.c_str());
  auto wanted = [&](std::string_view phase) {
    // Commas around both sides make this match whole names only: "login" is found in
    // ",idle,login,", while "log" is not. Blanks in the list are not removed.
    return ("," + options.phases + ",").find("," + std::string(phase) + ",") != std::string::npos;
  };
  // The order is fixed here, whatever order --phases lists them in. Each phase starts and stops
  // servers of its own, so one can be run without the others.
  if (wanted("idle")) idlePhase(options);
  if (wanted("served")) servedPhase(options);
  if (wanted("login")) loginPhase(options);
  if (wanted("databases")) databasesPhase(options);
  if (wanted("huge")) hugePhase(options);
  return 0;
}
