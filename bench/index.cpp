// Layout B property indexes over 1,000,000 vertices: the index build (with its
// spilled runs), indexed equality and range lookups, and the same lookups answered
// by a full scan. Each lookup is timed on its own; the median is reported as a
// counter beside Google Benchmark's mean.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/layout_b/layout_b_index.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace {

using korvane::storage::OpenOptions;
using korvane::storage::PredicateKind;
using korvane::storage::PropertyValue;
using korvane::storage::Transaction;
using korvane::storage::layout_b::LayoutBStore;

// Must stay a multiple of fill's kBatch, whose inner loop has no upper clamp, and must share no
// factor with 7919, or valueOf would repeat numbers. With 1,000,000, vertex 127 gets 1,005,713 %
// 1,000,000 = 5713.
constexpr std::int64_t kVertices = 1'000'000;
constexpr std::int64_t kRangeWidth = 100;
constexpr std::string_view kKey = "n";

// Vertex i holds a distinct number: a permutation of 0..kVertices-1.
std::int64_t valueOf(std::int64_t i) { return (i * 7919) % kVertices; }

struct Dataset {
  std::filesystem::path folder;
  std::unique_ptr<LayoutBStore> store;

  // The store goes first so that it has let go of its files before the folder is deleted. The
  // error_code overload reports a failed removal through its argument instead of throwing out of a
  // destructor.
  ~Dataset() {
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
};

void fill(Dataset* d) {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane_bench_index.XXXXXX");
  // mkdtemp replaces the X's in place, so pattern holds the real folder name only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  d->folder = pattern;
  OpenOptions options;
  options.folder = (d->folder / "db").string();
  options.mapSize = 4ull << 30;
  d->store = std::move(LayoutBStore::open(options).value());
  LayoutBStore& store = *d->store;
  constexpr std::int64_t kBatch = 100'000;
  // Ten write transactions of 100,000 vertices each, so no single transaction carries the whole
  // graph.
  for (std::int64_t start = 0; start < kVertices; start += kBatch) {
    Transaction txn = store.beginWrite().value();
    for (std::int64_t i = start; i < start + kBatch; ++i) {
      std::uint64_t id = store.addVertex(txn, "person").value();
      if (!store.setProperty(txn, id, kKey, PropertyValue::ofInteger(valueOf(i)))) std::abort();
    }
    if (!store.commit(txn)) std::abort();
  }
}

// Built on first use and removed with its folder when the program ends.
Dataset& dataset() {
  static Dataset data;
  // The static initialiser makes fill run once. It stands after data because fill writes into that
  // object, and the comma expression discards fill's void result to give the flag a value.
  static const bool filled = (fill(&data), true);
  (void)filled;
  return data;
}

// Registers and commits the index on the first call; later calls find the static set and do
// nothing. Going through dataset() means the vertices are already stored by then.
void registerIndexOnce() {
  static bool done = [] {
    LayoutBStore& store = *dataset().store;
    Transaction txn = store.beginWrite().value();
    if (!store.registerIndex(txn, "vertex", "", kKey)) std::abort();
    if (!store.commit(txn)) std::abort();
    return true;
  }();
  (void)done;
}

// Takes its own copy because nth_element reorders it. An even count gives the upper of the two
// middle values: for 20 samples, index 10, the 11th smallest.
double median(std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

template <class Fn>
void timeEach(benchmark::State& state, Fn&& lookup) {
  // The fixed seed gives each benchmark the same sequence of targets, so indexed and scanned
  // lookups are compared on the same values.
  std::mt19937_64 random(42);
  std::vector<double> micros;
  for (auto _ : state) {
    // Targets run from 0 to 999,899, so target + kRangeWidth never passes the largest stored
    // value, 999,999.
    const std::int64_t target = static_cast<std::int64_t>(random() % (kVertices - kRangeWidth));
    auto start = std::chrono::steady_clock::now();
    std::size_t found = lookup(target);
    auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
    // Takes effect through UseManualTime at registration; drawing the target and storing the
    // sample stay outside the measured time.
    state.SetIterationTime(elapsed.count());
    micros.push_back(elapsed.count() * 1e6);
    benchmark::DoNotOptimize(found);
  }
  state.counters["median_us"] = median(std::move(micros));
}

std::size_t indexedLookup(PredicateKind predicate, std::int64_t target) {
  LayoutBStore& store = *dataset().store;
  Transaction txn = store.beginRead().value();
  const PropertyValue low = PropertyValue::ofInteger(target);
  const PropertyValue high = PropertyValue::ofInteger(target + kRangeWidth);
  std::size_t found = 0;
  {
    // The inner block destroys the iterator before the transaction it reads through is aborted.
    // The upper bound is passed only for kBetween.
    auto it =
        store
            .findVerticesByProperty(txn, kKey, predicate, low,
                                    predicate == PredicateKind::kBetween ? &high : nullptr, nullptr)
            .value();
    while (it->next().value()) ++found;
  }
  store.abort(txn);
  return found;
}

// What a query without an index does: read every vertex's value and test it.
std::size_t scanLookup(PredicateKind predicate, std::int64_t target) {
  LayoutBStore& store = *dataset().store;
  Transaction txn = store.beginRead().value();
  std::size_t found = 0;
  {
    auto reader = store.vertexPropertyReader(txn, kKey).value();
    auto vertices = store.vertices(txn, nullptr).value();
    while (auto id = vertices->next().value()) {
      auto value = reader->read(*id).value();
      if (!value) continue;
      const std::int64_t v = value->asInt();
      // Any predicate but kEq is tested as a half-open range: target 500 matches 500 to 599, which
      // is 100 vertices because the values are distinct.
      if (predicate == PredicateKind::kEq ? v == target
                                          : (v >= target && v < target + kRangeWidth)) {
        ++found;
      }
    }
  }
  store.abort(txn);
  return found;
}

void BM_IndexBuild(benchmark::State& state) {
  LayoutBStore& store = *dataset().store;
  // Filling and registering happen before the loop, so the measured time covers only the build and
  // its transaction, commit included.
  registerIndexOnce();
  korvane::storage::layout_b::IndexBuildStats stats;
  for (auto _ : state) {
    Transaction txn = store.beginWrite().value();
    stats =
        korvane::storage::layout_b::buildIndex(store, txn, korvane::storage::ElementKind::kVertex)
            .value();
    if (!store.commit(txn)) std::abort();
  }
  state.counters["rows"] = static_cast<double>(stats.written);
  state.counters["runs"] = static_cast<double>(stats.runRows.size());
}

void BM_EqIndexed(benchmark::State& state) {
  registerIndexOnce();
  timeEach(state, [](std::int64_t t) { return indexedLookup(PredicateKind::kEq, t); });
}
void BM_RangeIndexed(benchmark::State& state) {
  registerIndexOnce();
  timeEach(state, [](std::int64_t t) { return indexedLookup(PredicateKind::kBetween, t); });
}
void BM_EqScan(benchmark::State& state) {
  timeEach(state, [](std::int64_t t) { return scanLookup(PredicateKind::kEq, t); });
}
void BM_RangeScan(benchmark::State& state) {
  timeEach(state, [](std::int64_t t) { return scanLookup(PredicateKind::kBetween, t); });
}

// Benchmarks run in registration order by default, so the build comes before the indexed lookups.
BENCHMARK(BM_IndexBuild)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EqIndexed)->Iterations(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RangeIndexed)->Iterations(1'000)->UseManualTime()->Unit(benchmark::kMicrosecond);
// A full scan reads all 1,000,000 vertices; a few lookups give a stable median.
BENCHMARK(BM_EqScan)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeScan)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
