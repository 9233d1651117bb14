// korvanedb-mcp's HTTP transport: requests per second for tools/list and
// memory_context in open mode (plain HTTP on loopback), and for tools/list and
// federation_search with --public (mutual TLS 1.3; a peer there may call only the
// federation tools), each with 1 and 8 clients; and the federation client's
// federation_search round trip to a central server on loopback, over mutual TLS and
// over plain TCP. Every request is a connection of its own, as the transport serves
// one request per connection. The memory is "Ada" with 20 related entities.
//
// Raw floors beside them: one request and answer of the same size over a new loopback
// TCP connection (and over a new mutual-TLS session) to a thread that only echoes,
// the cost every request pays before the transport does anything.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "base/log.h"
#include "bench_certificates.h"
#include "bench_support.h"
#include "mcp/central_endpoint.h"
#include "mcp/federation/federation_client.h"
#include "mcp/http/http_transport.h"
#include "mcp_http_server.h"
#include "tests/support/loopback.h"
#include "tls/tls_connection.h"

namespace {

using korvane::bench::checkOrExit;
namespace tls = korvane::tls;
namespace mcp = korvane::mcp;

void check(bool ok, const char* what) { checkOrExit("mcp_http bench", ok, what); }

// The lengths of these texts matter beyond the calls themselves: the plain floor sends a request
// built from kMemoryContext and the TLS floor one built from kToolsList, so editing either text
// changes its floor too.
const std::string kToolsList = R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})";
const std::string kMemoryContext =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"memory_context","arguments":{"name":"Ada"}}})";
const std::string kFederationSearch =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"federation_search","arguments":{"query":"Ada"}}})";

// Builds the whole request as one string. Content-Length is taken from the body, so kToolsList, 46
// bytes long, gives "Content-Length: 46". The port appears in the Host line alone, but its digits
// count towards the length: the same body for port 0 is four bytes shorter than for a five-digit
// port.
std::string postRequest(std::uint16_t port, std::string_view body) {
  return "POST / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + std::string(body);
}

void sendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a connection the peer has closed into an error return; without
    // it SIGPIPE would end the process before check could report the step.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    check(sent > 0, "send");
    // send may take only part of the bytes, so the view shrinks by what went out and the loop goes
    // on with the rest.
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// One request over a new plain connection; the whole answer.
std::string plainExchange(std::uint16_t port, std::string_view request) {
  const int fd = korvane::testing::connectLoopback(port);
  check(fd >= 0, "connect");
  // With Nagle's algorithm off, a small write is not held back until earlier data is acknowledged,
  // a delay that would otherwise enter the round trip being timed.
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  sendAll(fd, request);
  // The answer ends where the server closes the connection; its Content-Length is not parsed here.
  // This works because the transport serves one request per connection.
  std::string answer = korvane::testing::readToEnd(fd);
  ::close(fd);
  return answer;
}

// One request over a new mutual-TLS session; the whole answer.
std::string tlsExchange(std::uint16_t port, const tls::TlsClientContext& context,
                        std::string_view request) {
  const int fd = korvane::testing::connectLoopback(port);
  check(fd >= 0, "connect");
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  auto session = tls::tlsConnect(fd, context, "127.0.0.1");
  check(session.has_value(), "tlsConnect");
  check((*session)->writeAll(request).has_value(), "TLS write");
  std::string answer;
  char buffer[16384];
  for (;;) {
    auto got = (*session)->read(buffer);
    // An error ends the loop just as the end of the stream does, and what has arrived so far is
    // returned. It is left to the caller to judge the text, as tlsRequests does.
    if (!got || *got == 0) break;
    answer.append(buffer, *got);
  }
  (*session)->close();
  ::close(fd);
  return answer;
}

// The transport in one mode over the shared engine.
using Transport = korvane::bench::McpHttpServer;

// Echoes one request per connection: reads until the request's blank line and body
// are in (by the client's fixed size), answers `answerSize` bytes, closes. With a
// server context, over mutual TLS.
class EchoServer {
 public:
  // A null context selects plain TCP. The answer is built once here, so serving a connection costs
  // no more than the reads, the writes and, with a context, the handshake.
  EchoServer(std::size_t requestSize, std::size_t answerSize,
             std::shared_ptr<const tls::TlsServerContext> context)
      : requestSize_(requestSize), answer_(answerSize, 'x'), context_(std::move(context)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind; getsockname then writes it back
    // into the same struct, from which port_ is taken.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    check(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener_, 128) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0,
          "echo listen");
    port_ = ntohs(address.sin_port);
    // Started last, since run uses the listening socket, the sizes and the context as soon as it
    // begins.
    thread_ = std::thread([this] { run(); });
  }
  ~EchoServer() {
    // The order matters: the flag is set first, then shutdown wakes a thread blocked in accept,
    // which returns an error and ends run. The descriptor is closed only after the join, so its
    // number cannot be reused while run may still pass it to accept.
    stop_.store(true);
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void run() {
    // One thread serves one connection at a time. With 8 clients the others wait in the listen
    // queue, so the floor for 8 threads includes that wait.
    while (!stop_.load()) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      std::string request(requestSize_, '\0');
      if (context_) {
        // When no session comes about, the connection is simply closed and the loop takes the next
        // one.
        auto session = tls::tlsAcceptWithin(fd, *context_, std::chrono::seconds(5));
        if (session) {
          std::size_t got = 0;
          while (got < requestSize_) {
            auto n = (*session)->read({request.data() + got, requestSize_ - got});
            if (!n || *n == 0) break;
            got += *n;
          }
          (void)(*session)->writeAll(answer_);
          (*session)->close();
        }
      } else {
        std::size_t got = 0;
        // TCP may deliver the request in pieces, so reading goes on by count, each piece landing
        // behind the last, until requestSize_ bytes are in or the client ends.
        while (got < requestSize_) {
          const ssize_t n = ::recv(fd, request.data() + got, requestSize_ - got, 0);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        sendAll(fd, answer_);
      }
      ::close(fd);
    }
  }

  // Must equal the exact length of what clients send. With a longer count here, run would wait for
  // bytes that never come while the client waits for its answer.
  std::size_t requestSize_;
  std::string answer_;
  std::shared_ptr<const tls::TlsServerContext> context_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The member order is also the teardown order, reversed: both transports stop and join their
// threads first, and only then do the TLS contexts, the backend they hold by raw pointer, and the
// engine go.
struct World {
  korvane::bench::Scratch scratch{"mcp_http"};
  std::unique_ptr<korvane::access::LocalEngine> engine;
  std::unique_ptr<korvane::access::LocalBackend> backend;
  std::shared_ptr<const tls::TlsServerContext> serverTls;
  std::shared_ptr<const tls::TlsClientContext> clientTls;
  Transport open;
  Transport publicMode;
  // The answer sizes the floors echo.
  std::size_t toolsListAnswer = 0;
  std::size_t contextAnswer = 0;

  World() {
    korvane::log::setLevel(korvane::log::Level::kError);
    auto opened =
        korvane::access::LocalEngine::open((scratch.path() / "data").string(), 4ull << 30);
    check(opened.has_value(), "open engine");
    engine = std::move(*opened);
    backend = std::make_unique<korvane::access::LocalBackend>(engine->registry());

    korvane::bench::makeBenchCertificates(scratch.path());
    auto ca = tls::readCertificateFile((scratch.path() / "ca.pem").string(),
                                       static_cast<std::int64_t>(std::time(nullptr)));
    check(ca.has_value(), "read the CA");
    // Each side gets the CA and a certificate pair of its own, as mutual TLS needs: both ends
    // present a certificate and both check the other's.
    auto server = tls::TlsServerContext::create(
        korvane::bench::loadBenchPair(scratch.path(), "server"), &*ca);
    check(server.has_value(), "server TLS context");
    serverTls = std::move(*server);
    const tls::CertKeyPair client = korvane::bench::loadBenchPair(scratch.path(), "client");
    auto clientContext = tls::TlsClientContext::create(*ca, &client);
    check(clientContext.has_value(), "client TLS context");
    clientTls = std::move(*clientContext);

    // Both transports share one backend and one database, so what seed saves through the open one
    // is also found by federation_search on the public one.
    for (Transport* transport : {&open, &publicMode}) {
      transport->options.backend = backend.get();
      transport->options.database = "default";
    }
    publicMode.options.isPublic = true;
    publicMode.options.tls = serverTls;
    // Options must be complete by now, because start hands them to the serving thread. It returns
    // once the transport is listening, so port() is valid from here on.
    open.start();
    publicMode.start();
    seed();
    // Measured after seed, because the memory_context answer contains what was seeded. The sizes
    // cover the whole answer, HTTP head included, which is what the echo has to match.
    toolsListAnswer = plainExchange(open.port(), postRequest(open.port(), kToolsList)).size();
    contextAnswer = plainExchange(open.port(), postRequest(open.port(), kMemoryContext)).size();
  }

  void seed() {
    // The arguments are spliced in as raw JSON text, so they must already be a valid object; the
    // closing "}}" ends params and then the request.
    auto call = [&](const std::string& tool, const std::string& arguments) {
      const std::string body =
          R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")" + tool +
          R"(","arguments":)" + arguments + "}}";
      const std::string answer = plainExchange(open.port(), postRequest(open.port(), body));
      check(answer.find("\"isError\":false") != std::string::npos, "seed a memory");
    };
    call("memory_save", R"({"name":"Ada","type":"person","body":"wrote the first program"})");
    // Each friend is saved before a relation names it as target. With Ada that makes 1 + 20 * 2 =
    // 41 calls, each over its own connection.
    for (int i = 0; i < 20; ++i) {
      const std::string name = "friend-" + std::to_string(i);
      call("memory_save", R"({"name":")" + name + R"(","type":"person","body":"a friend"})");
      call("memory_relate", R"({"source":"Ada","target":")" + name + R"(","relation":"knows"})");
    }
  }
};

World& world() {
  static World instance;
  return instance;
}

void plainRequests(benchmark::State& state, const std::string& body) {
  const std::uint16_t port = world().open.port();
  const std::string request = postRequest(port, body);
  for (auto _ : state) {
    const std::string answer = plainExchange(port, request);
    // A 200 status alone proves little, since a failed tool call or a JSON-RPC error can travel
    // inside a 200 answer; the body is therefore searched for both. rfind with position 0 tests
    // only the start of the text.
    check(answer.rfind("HTTP/1.1 200 OK", 0) == 0 &&
              answer.find("\"isError\":true") == std::string::npos &&
              answer.find("\"error\":{") == std::string::npos,
          "a 200 answer");
  }
  // Google Benchmark adds up the items of all threads, so the rate with 8 threads is that of the
  // clients together.
  state.SetItemsProcessed(state.iterations());
}

void tlsRequests(benchmark::State& state, const std::string& body) {
  const std::uint16_t port = world().publicMode.port();
  const std::string request = postRequest(port, body);
  for (auto _ : state) {
    const std::string answer = tlsExchange(port, *world().clientTls, request);
    check(answer.rfind("HTTP/1.1 200 OK", 0) == 0 &&
              answer.find("\"isError\":true") == std::string::npos &&
              answer.find("\"error\":{") == std::string::npos,
          "a 200 answer over TLS");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_HttpToolsList(benchmark::State& state) { plainRequests(state, kToolsList); }
void BM_HttpMemoryContext(benchmark::State& state) { plainRequests(state, kMemoryContext); }
void BM_PublicToolsList(benchmark::State& state) { tlsRequests(state, kToolsList); }
void BM_PublicFederationSearch(benchmark::State& state) { tlsRequests(state, kFederationSearch); }

void BM_PlainExchangeFloor(benchmark::State& state) {
  // Static, so that all threads and repeated runs of this function share one server. Its arguments
  // call world(), so the world is finished first and destroyed after it. Port 0 is used for both
  // the size and the request below, which keeps the two lengths equal.
  static EchoServer echo(postRequest(0, kMemoryContext).size(), world().contextAnswer, nullptr);
  const std::string request = postRequest(0, kMemoryContext);
  for (auto _ : state) benchmark::DoNotOptimize(plainExchange(echo.port(), request));
  state.SetItemsProcessed(state.iterations());
}

void BM_TlsExchangeFloor(benchmark::State& state) {
  static EchoServer echo(postRequest(0, kToolsList).size(), world().toolsListAnswer,
                         world().serverTls);
  const std::string request = postRequest(0, kToolsList);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tlsExchange(echo.port(), *world().clientTls, request));
  }
  state.SetItemsProcessed(state.iterations());
}

// The federation client as a --central run calls it.
void federationRoundTrips(benchmark::State& state, bool overTls) {
  mcp::CentralEndpoint endpoint;
  const Transport& central = overTls ? world().publicMode : world().open;
  // The address has the same form in both modes; setting endpoint.tls is what tells the client to
  // use mutual TLS.
  endpoint.address = "tcp://127.0.0.1:" + std::to_string(central.port());
  if (overTls) endpoint.tls = world().clientTls;
  for (auto _ : state) {
    auto results = mcp::federation::federationSearch(endpoint, "Ada");
    // Finding "Ada" in the results shows that the search reached the seeded memories, where an
    // empty result would time a different amount of work.
    check(results.has_value() && results->results.find("Ada") != std::string::npos,
          "federation_search");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_FederationSearchMutualTls(benchmark::State& state) { federationRoundTrips(state, true); }
void BM_FederationSearchPlain(benchmark::State& state) { federationRoundTrips(state, false); }

}  // namespace

// The world is built before the first timing; threads share it.
BENCHMARK(BM_HttpMemoryContext)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
// Wall-clock time is what counts here: much of each request is spent waiting for server threads,
// which the CPU time of the client thread would leave out.
BENCHMARK(BM_HttpToolsList)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PlainExchangeFloor)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PublicToolsList)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PublicFederationSearch)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_TlsExchangeFloor)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FederationSearchMutualTls)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FederationSearchPlain)->UseRealTime()->MinTime(2.0);

int main(int argc, char** argv) {
  // Built once, before any benchmark's threads start.
  world();
  benchmark::Initialize(&argc, argv);
  // Initialize has removed the flags it knows, so whatever is left is a mistyped one and ends the
  // run before anything is timed.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
