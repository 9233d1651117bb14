// TLS on the graph server beside plaintext, on one graph of 10,000 vertices.
//
//   Connect/*     - a new connection per iteration: TCP connect, then (tls) the
//                   TLS 1.3 handshake with a P-256 server certificate, or (mutual)
//                   with a client certificate as well; then close. Items are
//                   connections, so items per second is handshakes per second.
//   RoundTrip/*   - one TESK query in flight per connection (g.V(id)), over a plain
//                   or a TLS connection opened once per benchmark thread.
//   Bulk/*        - 1 MiB per iteration through a local socket pair, plain or TLS
//                   (our client to our server): the record layer's throughput.
//
// The certificates are made with the openssl program in a scratch folder.
// Run: scripts/bench tls

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/log.h"
#include "bench_certificates.h"
#include "bench_database.h"
#include "bench_support.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/registry.h"
#include "server/net/listener.h"
#include "tesk_bench_client.h"
#include "tls/certificate_bundle.h"
#include "tls/private_key.h"
#include "tls/tls_connection.h"

namespace {

using korvane::storage::GraphStore;
using korvane::storage::Registry;
using korvane::storage::Transaction;
namespace tls = korvane::tls;

constexpr std::uint64_t kVertices = 10000;
constexpr std::size_t kSample = 4096;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("tls bench", ok, what); }

struct Server {
  korvane::server::net::GraphServerConfig config;
  std::thread thread;
  std::uint16_t port = 0;
};

struct World {
  korvane::bench::Scratch scratch{"tls"};
  std::unique_ptr<Registry> registry;
  std::vector<std::uint64_t> sample;
  Server plain;
  Server tls;     // no client certificates asked for
  Server mutual;  // client certificates required
  std::shared_ptr<tls::TlsClientContext> anonymous;
  std::shared_ptr<tls::TlsClientContext> withCertificate;
};

World* gWorld = nullptr;

tls::CertKeyPair loadPair(const std::string& name) {
  return korvane::bench::loadBenchPair(gWorld->scratch.path(), name);
}

void buildGraph(World& world) {
  auto db = korvane::bench::openBenchDatabase(world.scratch.path() / "data", 1ull << 30, "local",
                                              "tls bench");
  world.registry = std::move(db.registry);
  GraphStore& graph = db.service->graph();
  std::vector<std::uint64_t> ids;
  Transaction txn = graph.beginWrite().value();
  for (std::uint64_t i = 0; i < kVertices; ++i)
    ids.push_back(graph.addVertex(txn, "person").value());
  check(graph.commit(txn).has_value(), "commit");
  std::mt19937_64 random(42);
  for (std::size_t i = 0; i < kSample; ++i) world.sample.push_back(ids[random() % ids.size()]);
}

void start(Server& server, std::shared_ptr<const tls::TlsServerContext> context) {
  server.config.tls = std::move(context);
  server.port = korvane::bench::startServer(server.config, *gWorld->registry, server.thread);
}

void stop(Server& server) { korvane::bench::stopServer(server.config, server.thread); }

// A TESK client over a plain or a TLS connection, one query in flight.
class Client final : public korvane::bench::TeskClient {
 public:
  Client(std::uint16_t port, const tls::TlsClientContext* context) : TeskClient(port) {
    if (context != nullptr) {
      auto connection = tls::tlsConnect(fd(), *context, "localhost");
      check(connection.has_value(), "tlsConnect");
      tls_ = std::move(*connection);
    }
  }
  ~Client() override {
    if (tls_) tls_->close();
  }

 protected:
  void sendAll(std::string_view bytes) override {
    if (!tls_) return TeskClient::sendAll(bytes);
    check(tls_->writeAll(bytes).has_value(), "tls write");
  }

  void readExactly(char* into, std::size_t count) override {
    if (!tls_) return TeskClient::readExactly(into, count);
    while (count > 0) {
      auto got = tls_->read({into, count});
      check(got && *got > 0, "tls read");
      into += *got;
      count -= *got;
    }
  }

 private:
  std::unique_ptr<tls::TlsConnection> tls_;
};

enum Mode { kPlain, kTls, kMutual };

std::pair<std::uint16_t, const tls::TlsClientContext*> endpoint(Mode mode) {
  switch (mode) {
    case kPlain: return {gWorld->plain.port, nullptr};
    case kTls: return {gWorld->tls.port, gWorld->anonymous.get()};
    case kMutual: return {gWorld->mutual.port, gWorld->withCertificate.get()};
  }
  return {0, nullptr};
}

void BM_Connect(benchmark::State& state) {
  auto [port, context] = endpoint(static_cast<Mode>(state.range(0)));
  for (auto _ : state) {
    Client client(port, context);
    benchmark::DoNotOptimize(&client);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RoundTrip(benchmark::State& state) {
  auto [port, context] = endpoint(static_cast<Mode>(state.range(0)));
  Client client(port, context);
  std::size_t next = static_cast<std::size_t>(state.thread_index()) * 131;
  for (auto _ : state) {
    std::string text = "g.V(" + std::to_string(gWorld->sample[next++ % kSample]) + ")";
    benchmark::DoNotOptimize(client.query(text));
  }
  state.SetItemsProcessed(state.iterations());
}

// 1 MiB per iteration from our client to our server over a local socket pair, the
// server reading and dropping it: the record layer's throughput alone.
void BM_Bulk(benchmark::State& state) {
  bool useTls = state.range(0) != kPlain;
  int fds[2];
  check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
  std::shared_ptr<const tls::TlsServerContext> serverContext = gWorld->tls.config.tls;
  auto reader = std::async(std::launch::async, [&] {
    char buffer[64 * 1024];
    if (!useTls) {
      while (::recv(fds[1], buffer, sizeof buffer, 0) > 0) {
      }
      return;
    }
    auto connection = tls::tlsAccept(fds[1], *serverContext);
    check(connection.has_value(), "tlsAccept");
    for (;;) {
      auto n = (*connection)->read(buffer);
      if (!n || *n == 0) return;
    }
  });
  std::unique_ptr<tls::TlsConnection> connection;
  if (useTls) {
    auto connected = tls::tlsConnect(fds[0], *gWorld->anonymous, "localhost");
    check(connected.has_value(), "tlsConnect");
    connection = std::move(*connected);
  }
  std::string block(1 << 20, 'x');
  for (auto _ : state) {
    if (connection) {
      check(connection->writeAll(block).has_value(), "tls write");
    } else {
      std::string_view rest = block;
      while (!rest.empty()) {
        ssize_t n = ::send(fds[0], rest.data(), rest.size(), MSG_NOSIGNAL);
        check(n > 0, "send");
        rest.remove_prefix(static_cast<std::size_t>(n));
      }
    }
  }
  if (connection) connection->close();
  ::shutdown(fds[0], SHUT_WR);
  reader.get();
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(block.size()));
}

BENCHMARK(BM_Connect)->Arg(kPlain)->Arg(kTls)->Arg(kMutual)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_RoundTrip)->Arg(kPlain)->Arg(kTls)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_Bulk)->Arg(kPlain)->Arg(kTls)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kError);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  World world;
  gWorld = &world;
  korvane::bench::makeBenchCertificates(gWorld->scratch.path());
  buildGraph(world);
  tls::CertKeyPair server = loadPair("server");
  tls::CertKeyPair client = loadPair("client");
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  auto ca = tls::readCertificateFile((world.scratch.path() / "ca.pem").string(), now);
  check(ca.has_value(), "load CA");
  auto open = tls::TlsServerContext::create(server, nullptr);
  auto mutual = tls::TlsServerContext::create(server, &*ca);
  auto anonymous = tls::TlsClientContext::create(*ca, nullptr);
  auto withCertificate = tls::TlsClientContext::create(*ca, &client);
  check(open && mutual && anonymous && withCertificate, "TLS contexts");
  world.anonymous = *anonymous;
  world.withCertificate = *withCertificate;
  start(world.plain, nullptr);
  start(world.tls, *open);
  start(world.mutual, *mutual);
  {
    Client check1(world.tls.port, world.anonymous.get());
    check(check1.query("g.V(" + std::to_string(world.sample[0]) + ")") == 1, "answer over TLS");
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  stop(world.plain);
  stop(world.tls);
  stop(world.mutual);
  return 0;
}
