// A damaged data file ends in a named error, never in a crash. Copies of a small
// database get bytes overwritten at random places (fixed seeds); a child process opens
// each copy and reads everything in it, and must end by exiting, whatever it read,
// never by a signal (a fault in LMDB or in our decoding, or an assertion's abort).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace korvane::storage {
namespace {

namespace fs = std::filesystem;

constexpr int kTrials = 40;
constexpr int kDamagedBytesPerTrial = 24;

// Reads every part of the database a query or a login can reach.
Result<void> readEverything(Service& service) {
  auto access = service.beginReadAccess();
  if (!access) return fail(access.error());
  GraphStore& graph = access->graph();
  const Transaction txn = access->txn();
  KORVANE_TRY_VOID(graph.vertexCount(txn));
  KORVANE_TRY_VOID(graph.edgeCount(txn));
  KORVANE_TRY_VOID(graph.labelCounts(txn, ElementKind::kVertex));
  KORVANE_TRY_VOID(graph.labelCounts(txn, ElementKind::kEdge));
  auto vertices = graph.vertices(txn, nullptr);
  if (!vertices) return fail(vertices.error());
  std::vector<std::uint64_t> ids;
  for (;;) {
    auto id = (*vertices)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
    ids.push_back(**id);
  }
  for (std::uint64_t id : ids) {
    KORVANE_TRY_VOID(graph.getVertex(txn, id));
    auto keys = graph.vertexPropertyKeys(txn, id);
    if (!keys) return fail(keys.error());
    for (;;) {
      auto key = (*keys)->next();
      if (!key) return fail(key.error());
      if (!*key) break;
      KORVANE_TRY_VOID(graph.getVertexProperty(txn, id, **key));
    }
    for (bool out : {true, false}) {
      auto edges = out ? graph.outEdges(txn, id, {}, nullptr) : graph.inEdges(txn, id, {}, nullptr);
      if (!edges) return fail(edges.error());
      for (;;) {
        auto edge = (*edges)->next();
        if (!edge) return fail(edge.error());
        if (!*edge) break;
      }
    }
  }
  auto edges = graph.edges(txn, nullptr);
  if (!edges) return fail(edges.error());
  for (;;) {
    auto edge = (*edges)->next();
    if (!edge) return fail(edge.error());
    if (!*edge) break;
    auto properties = graph.edgeProperties(txn, (*edge)->edgeId);
    if (!properties) return fail(properties.error());
    for (;;) {
      auto property = (*properties)->next();
      if (!property) return fail(property.error());
      if (!*property) break;
    }
  }
  const PropertyValue name = PropertyValue::ofString("p7");
  auto found =
      graph.findVerticesByProperty(txn, "name", PredicateKind::kEq, name, nullptr, nullptr);
  if (!found) return fail(found.error());
  for (;;) {
    auto id = (*found)->next();
    if (!id) return fail(id.error());
    if (!*id) break;
  }
  KORVANE_TRY_VOID(service.backend().listUsers());
  KORVANE_TRY_VOID(service.backend().verifyUser("admin", "secret"));
  return {};
}

// Run by the test below in a child process, on one damaged copy.
TEST(DamagedFileTest, ReaderOfOneCopy) {
  const char* data = std::getenv("KORVANE_DAMAGED_DATA");
  if (data == nullptr) GTEST_SKIP() << "runs only as the reader of the test below";
  auto registry = Registry::init(data, 64ull << 20, std::nullopt);
  if (!registry) std::_Exit(2);
  auto service = (*registry)->openExistingDatabase("db");
  if (!service) std::_Exit(3);
  auto read = readEverything(**service);
  (*registry)->deinit();
  std::_Exit(read ? 0 : 4);
}

class DamagedFileRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = Registry::init((dir / "source").string(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(registry);
    auto service = (*registry)->initDatabase("db");
    ASSERT_TRUE(service);
    auto access = (*service)->beginWriteAccess();
    ASSERT_TRUE(access);
    GraphStore& graph = access->graph();
    std::vector<std::uint64_t> ids;
    ASSERT_TRUE(graph.registerIndex(access->txn(), "vertex", "person", "name"));
    for (int i = 0; i < 300; ++i) {
      auto id = graph.addVertex(access->txn(), i % 3 == 0 ? "person" : "thing");
      ASSERT_TRUE(id);
      ids.push_back(*id);
      ASSERT_TRUE(graph.setProperty(access->txn(), *id, "name",
                                    PropertyValue::ofString("p" + std::to_string(i))));
      ASSERT_TRUE(graph.setProperty(access->txn(), *id, "n", PropertyValue::ofInteger(i)));
      if (i % 50 == 0) {
        // Values that spill onto overflow pages.
        ASSERT_TRUE(graph.setProperty(access->txn(), *id, "blob",
                                      PropertyValue::ofString(std::string(9000, 'b'))));
      }
    }
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      auto edge = graph.addEdge(access->txn(), ids[i], ids[(i * 7 + 1) % ids.size()],
                                i % 2 ? "knows" : "likes", {});
      ASSERT_TRUE(edge);
      ASSERT_TRUE(graph.setEdgeProperty(access->txn(), *edge, "w", PropertyValue::ofInteger(i)));
    }
    ASSERT_TRUE(access->commit());
    ASSERT_TRUE((*service)->backend().addUser("admin", "secret", kCapabilityAdmin));
    (*registry)->deinit();
    source = dir / "source" / "db" / "data.mdb";
    std::ifstream in(source, std::ios::binary);
    original.assign(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(original.size(), 8192u);
  }

  // A copy of the database with bytes overwritten at places the seed picks.
  fs::path damagedCopy(unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes = original;
    std::uniform_int_distribution<std::size_t> place(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255);
    for (int i = 0; i < kDamagedBytesPerTrial; ++i) {
      bytes[place(random)] = static_cast<char>(value(random));
    }
    const fs::path data = dir / ("copy" + std::to_string(seed));
    fs::create_directories(data / "db");
    std::ofstream(data / "db" / "data.mdb", std::ios::binary) << bytes;
    return data;
  }

  korvane::testing::TempDir dir;
  fs::path source;
  std::string original;
};

TEST_F(DamagedFileRuns, EveryCopyEndsWithoutASignal) {
  const fs::path self = fs::read_symlink("/proc/self/exe");
  int refused = 0;
  for (unsigned seed = 1; seed <= kTrials; ++seed) {
    const fs::path data = damagedCopy(seed);
    korvane::testing::ProgramOptions options;
    // Faults stay signals (the sanitizer would otherwise turn them into an exit), and
    // a sanitizer report aborts.
    options.environment = {"KORVANE_DAMAGED_DATA=" + data.string(),
                           "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0:"
                           "abort_on_error=1:detect_leaks=0",
                           "UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1"};
    korvane::testing::ChildProcess reader(
        self, {"--gtest_filter=DamagedFileTest.ReaderOfOneCopy"}, options,
        korvane::testing::ChildProcess::Collect::kOutputAndError, false);
    auto status = reader.waitExit();
    ASSERT_TRUE(status) << "seed " << seed << ": the reader did not end";
    EXPECT_GE(*status, 0) << "seed " << seed << ": the reader ended by a signal\n"
                          << reader.output();
    if (*status != 0) ++refused;
  }
  // Most damage lands on pages that are read; it must be found, not read through.
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace korvane::storage
