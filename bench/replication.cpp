// Replication on loopback, leader and standby in this process.
//
//   Lag       - a writer commits 1,000 small transactions per second on the leader for
//               five seconds; every 20th is a marker vertex, and a reader on the
//               standby notes when it appears. Reports the median and the 99th
//               percentile of commit-to-visible time.
//   Failover  - the leader stops; the time until the standby has promoted itself,
//               with the default silence limit (15 s at rank 0).
//
// Run: scripts/bench replication

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/log.h"
#include "bench_support.h"
#include "engine/query/script_execution.h"
#include "engine/storage/registry.h"
#include "server/replication/replication_leader.h"
#include "server/replication/replication_standby.h"
#include "server/replication/replication_term.h"

namespace {

using Clock = std::chrono::steady_clock;
using korvane::server::replication::ReplicationConfig;
using korvane::server::replication::ReplicationLeader;
using korvane::server::replication::ReplicationStandby;
using korvane::server::replication::ReplicationTerm;
using korvane::storage::Registry;

void check(bool ok, const char* what) {
  korvane::bench::checkOrExit("replication bench", ok, what);
}

struct Node {
  korvane::bench::Scratch scratch;
  std::unique_ptr<Registry> registry;
  std::shared_ptr<ReplicationTerm> term;
  explicit Node(const char* name) : scratch(name) {
    auto created = Registry::init((scratch.path() / "data").string(), 1ull << 30, std::nullopt);
    check(created.has_value(), "Registry::init");
    registry = std::move(*created);
    auto loaded = ReplicationTerm::load((scratch.path() / "data").string());
    check(loaded.has_value(), "term");
    term = *loaded;
  }
  bool run(const std::string& script) {
    korvane::query::ScriptRequest request{.database = "local", .script = script};
    return korvane::query::runGremlinScript(*registry, request).ok();
  }
  bool has(const std::string& marker) {
    const std::string script = "g.V().has('marker','" + marker + "').count()";
    korvane::query::ScriptRequest request{.database = "local", .script = script};
    auto result = korvane::query::runGremlinScript(*registry, request);
    if (!result.ok()) return false;
    const auto* n = result.value.getIf<korvane::values::ValueKind::kLong>();
    return n != nullptr && *n == 1;
  }
};

ReplicationConfig config(const char* instance) {
  ReplicationConfig c;
  c.instanceName = instance;
  c.trust.secret = "bench fleet secret";
  return c;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

void BM_Lag(benchmark::State& state) {
  for (auto _ : state) {
    Node leaderNode("replication_leader");
    Node standbyNode("replication_standby");
    check(leaderNode.run("g.addV('seed')"), "seed");
    auto leader = ReplicationLeader::start(*leaderNode.registry, config("a"), leaderNode.term);
    check(leader.has_value(), "leader");
    auto standby = ReplicationStandby::start(*standbyNode.registry, config("b"),
                                             "127.0.0.1:" + std::to_string((*leader)->port()),
                                             standbyNode.term, nullptr);
    check(standby.has_value(), "standby");
    while (!standbyNode.run("g.V().count()")) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    std::vector<double> lags;
    const auto start = Clock::now();
    for (int i = 0; i < 5000; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
      if (i % 20 != 0) {
        check(leaderNode.run("g.addV('tick').property('i'," + std::to_string(i) + ")"), "write");
        continue;
      }
      const std::string marker = "m" + std::to_string(i);
      check(leaderNode.run("g.addV('tick').property('marker','" + marker + "')"), "marker");
      const auto committed = Clock::now();
      while (!standbyNode.has(marker)) {
        if (Clock::now() - committed > std::chrono::seconds(10))
          check(false, "marker never arrived");
      }
      lags.push_back(std::chrono::duration<double, std::milli>(Clock::now() - committed).count());
    }
    state.counters["lag_median_ms"] = percentile(lags, 0.5);
    state.counters["lag_p99_ms"] = percentile(lags, 0.99);
    state.counters["tx_per_s"] =
        5000.0 / std::chrono::duration<double>(Clock::now() - start).count();
    (*standby)->stop();
    (*leader)->stop();
  }
}

void BM_Failover(benchmark::State& state) {
  for (auto _ : state) {
    Node leaderNode("replication_leader");
    Node standbyNode("replication_standby");
    check(leaderNode.run("g.addV('seed')"), "seed");
    auto leader = ReplicationLeader::start(*leaderNode.registry, config("a"), leaderNode.term);
    check(leader.has_value(), "leader");
    std::atomic<bool> promoted{false};
    auto standby = ReplicationStandby::start(*standbyNode.registry, config("b"),
                                             "127.0.0.1:" + std::to_string((*leader)->port()),
                                             standbyNode.term, [&] { promoted.store(true); });
    check(standby.has_value(), "standby");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto stopped = Clock::now();
    (*leader)->stop();
    while (!promoted.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    state.counters["failover_ms"] =
        std::chrono::duration<double, std::milli>(Clock::now() - stopped).count();
    (*standby)->stop();
  }
}

BENCHMARK(BM_Lag)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Failover)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
