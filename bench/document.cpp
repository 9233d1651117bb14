// The document service through its request entry (what a JSON-line connection runs
// for each line), on a database with its write-ahead log on.
//
//   StoreSingle     - one `store` request per document: one write transaction each.
//   StoreMany/1000  - `store_many` requests of 1,000 documents: one transaction each.
//   KeyLookup       - `retrieve` by an indexed key among 100,000 stored documents.
//   CqlGet          - the same lookup as a CQL GET statement.
// Every document is two vertices (an object member becomes a child) with a primitive
// array: {"email":..,"name":..,"age":..,"address":{"city":..,"zip":..},"tags":[..]}.
// Figures are documents per second (items_per_second).
//
// Run: scripts/bench document

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>

#include "base/log.h"
#include "bench_support.h"
#include "engine/storage/registry.h"
#include "server/document/document_request.h"

namespace {

using korvane::storage::Registry;
using korvane::storage::SessionDatabase;

constexpr std::uint64_t kMapSize = 8ull << 30;
constexpr int kLookupDocuments = 100000;

void check(bool ok, const char* what) { korvane::bench::checkOrExit("document bench", ok, what); }

std::string document(std::uint64_t n) {
  const std::string id = std::to_string(n);
  return R"({"email":"user-)" + id + R"(@example.org","name":"User )" + id + R"(","age":)" +
         std::to_string(n % 90) + R"(,"address":{"city":"City )" + std::to_string(n % 500) +
         R"(","zip":")" + std::to_string(10000 + n % 90000) + R"("},"tags":[1,2,3]})";
}

// A fresh database with the key index in place, and a session on it.
struct Database {
  explicit Database(const std::string& name) : scratch(name) {
    auto made = Registry::init(scratch.path().string(), kMapSize, std::nullopt);
    check(made.has_value(), "Registry::init");
    registry = std::move(*made);
    session.registry = registry.get();
    check(korvane::storage::switchDatabase(session, "bench").has_value(), "switchDatabase");
    request(R"({"op":"register_index","property_key":"email"})");
  }
  void request(const std::string& line) {
    reply.clear();
    check(korvane::server::document::handleDocumentRequest(session, line, reply).has_value(),
          "request");
  }

  korvane::bench::Scratch scratch;
  std::unique_ptr<Registry> registry;
  SessionDatabase session;
  std::string reply;
  std::uint64_t next = 0;
};

void storeMany(Database& db, int count) {
  std::string line = R"({"op":"store_many","label":"person","entities":[)";
  for (int i = 0; i < count; ++i) {
    if (i > 0) line += ',';
    line += document(db.next++);
  }
  line += "]}";
  db.request(line);
}

void BM_StoreSingle(benchmark::State& state) {
  Database db("document_single");
  for (auto _ : state) {
    db.request(R"({"op":"store","label":"person","entity":)" + document(db.next++) + "}");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreSingle)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_StoreMany(benchmark::State& state) {
  Database db("document_many");
  const int batch = static_cast<int>(state.range(0));
  for (auto _ : state) storeMany(db, batch);
  state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_StoreMany)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

Database& lookupDatabase() {
  static Database* db = [] {
    auto* made = new Database("document_lookup");
    for (int stored = 0; stored < kLookupDocuments; stored += 1000) storeMany(*made, 1000);
    return made;
  }();
  return *db;
}

void BM_KeyLookup(benchmark::State& state) {
  Database& db = lookupDatabase();
  std::mt19937_64 random(7);
  for (auto _ : state) {
    const std::string key = std::to_string(random() % kLookupDocuments);
    db.request(R"({"op":"retrieve","key":"email","value":"user-)" + key + R"(@example.org"})");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KeyLookup)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

void BM_CqlGet(benchmark::State& state) {
  Database& db = lookupDatabase();
  std::mt19937_64 random(11);
  for (auto _ : state) {
    const std::string key = std::to_string(random() % kLookupDocuments);
    db.request(R"({"op":"query","query":"GET person WHERE email = 'user-)" + key +
               R"(@example.org' WITH CHILDREN"})");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CqlGet)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  korvane::log::setLevel(korvane::log::Level::kWarning);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
