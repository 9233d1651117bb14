/*
 * Drives buildIndex over hand-planted tables and compares the index it leaves with rows composed
 * in the test. A test plants catalog entries, vertices and properties through write, runs build in
 * a write transaction of its own, and reads the index table back with keys. Dictionary ids start
 * at 1 and follow first use, which the expected rows rely on. keys closes and reopens the store,
 * so no transaction or iterator may be open across it. Later tests cover run files, progress
 * lines, and builds started by registerIndex or by applied log instructions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_index.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal_format.h"
#include "storage/lmdb_fixture.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace korvane::storage::layout_b {
namespace {

namespace fs = std::filesystem;
using storage::testing::readRawTable;
using Rows = std::vector<std::string>;

class LayoutBIndexBuildTest : public storage::testing::StoreFixture {
 protected:
  // Writes rows as a writer without index upkeep would: the build must find them.
  struct Writer {
    LayoutBStore& store;
    Transaction txn;

    // The id combines the label's dictionary id with a counter the test picks, so the first label
    // with counter 1 gives composeId(1, 1). The vertex row has an empty value: the build needs
    // just its key, and a property row without a matching vertex row gives no index row.
    std::uint64_t vertex(std::string_view label, std::uint64_t counter) {
      auto labelId = store.dictGetOrCreate(txn, Table::kVertexLabelDict, label).value();
      std::uint64_t id = composeId(labelId, counter).value();
      EXPECT_TRUE(store.walPut(txn, Table::kVertices, u64Key(id), {}));
      return id;
    }
    // Takes the stored bytes as they are, which lets a test plant a malformed value. The overload
    // below encodes a proper PropertyValue first and then comes through here.
    void property(std::uint64_t id, std::string_view key, std::string_view storedForm) {
      auto propertyId = store.dictGetOrCreate(txn, Table::kVertexPropertyDict, key).value();
      EXPECT_TRUE(
          store.walPut(txn, Table::kVertexProperties, propertyRowKey(id, propertyId), storedForm));
    }
    void property(std::uint64_t id, std::string_view key, const PropertyValue& value) {
      property(id, key, sortableValue(value));
    }
    // The key reads idx:element:label:key. An empty label, as in "idx:vertex::a", covers vertices
    // of every label.
    void indexEntry(std::string_view key) {
      EXPECT_TRUE(store.walPut(txn, Table::kCatalog, key, "\x01"));
    }
  };

  template <class Fn>
  void write(Fn fn) {
    // Whatever fn writes shares one transaction, committed after fn returns. A failed ASSERT
    // inside fn leaves only fn, and one in this method leaves only this method, so the test body
    // runs on in both cases.
    auto txn = store->beginWrite();
    ASSERT_TRUE(txn);
    Writer writer{*store, *txn};
    fn(writer);
    ASSERT_TRUE(store->commit(*txn));
  }

  Result<IndexBuildStats> build(const IndexBuildOptions& options = {},
                                ElementKind kind = ElementKind::kVertex) {
    auto txn = store->beginWrite();
    if (!txn) return fail(txn.error());
    auto stats = buildIndex(*store, *txn, kind, options);
    if (!stats) {
      // LMDB has one write transaction at a time, so a failed build must end its own before a test
      // can begin the next. The abort also takes back what the build had already changed in the
      // tables.
      store->abort(*txn);
      return stats;
    }
    auto committed = store->commit(*txn);
    if (!committed) return fail(committed.error());
    return stats;
  }

  // The keys of a table in stored order, read around the store.
  Rows keys(const std::string& table) {
    // The store is closed first because LMDB must not have one environment open twice in a
    // process. openStore puts a new store in its place, so a pointer to the old one is dead
    // afterwards. The raw rows arrive in a std::map, hence in ascending byte order.
    store.reset();
    auto rows = readRawTable(folder(), table);
    EXPECT_TRUE(rows);
    Rows out;
    for (const auto& [key, value] : rows.value_or(std::map<std::string, std::string>{})) {
      out.push_back(key);
    }
    openStore();
    return out;
  }

  static std::string row(std::uint64_t id, std::uint16_t propertyId, const PropertyValue& value) {
    // The id is taken apart again into label id and counter, since the row holds them in separate
    // places. The array has room for the longest row; n is the length of this one.
    std::array<std::uint8_t, kIndexRowCapacity> bytes;
    std::size_t n = buildIndexRow(labelIdOf(id), propertyId, value, counterOf(id), bytes);
    return std::string(reinterpret_cast<const char*>(bytes.data()), n);
  }

  std::vector<fs::path> runFolders() {
    std::vector<fs::path> found;
    // The database folder also holds the database's own files, so run folders are picked out by
    // name there. Beside it, whatever is not called "db" counts as left over, because a caller may
    // name a run folder freely.
    for (const auto& entry : fs::directory_iterator(folder())) {
      if (entry.path().filename().string().find("reindex_runs") != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      if (entry.path().filename() != "db") found.push_back(entry.path());
    }
    return found;
  }
};

TEST_F(LayoutBIndexBuildTest, WithoutIndexesOfTheKindTheTableIsOnlyEmptied) {
  // Twelve bytes that belong to no registered index: the table has to be emptied as a whole, not
  // index by index.
  auto junk = [&](Writer& w) {
    ASSERT_TRUE(w.store.walPut(w.txn, Table::kVertexIndex, std::string(12, 'j'), {}));
  };
  write(junk);
  auto stats = build();
  ASSERT_TRUE(stats) << errorName(stats.error());
  EXPECT_EQ(stats->queued, 0u);
  EXPECT_TRUE(keys("b_v_idx").empty());

  // Registered only for the other kind, or for a key no vertex has used.
  write(junk);
  write([](Writer& w) {
    // "used" has a dictionary id but is registered for edges, and "never" is registered for
    // vertices but has no dictionary id. That leaves no property to look for, so the property
    // table is not read and scanned stays 0 although a row is there.
    std::uint64_t v = w.vertex("a", 1);
    w.property(v, "used", PropertyValue::ofInteger(1));
    w.indexEntry("idx:edge::used");
    w.indexEntry("idx:vertex::never");
  });
  stats = build();
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->queued, 0u);
  EXPECT_EQ(stats->scanned, 0u);
  EXPECT_TRUE(keys("b_v_idx").empty());
  EXPECT_TRUE(runFolders().empty());
}

TEST_F(LayoutBIndexBuildTest, RowsOfIndexedKeysOfLiveVerticesInKeyOrder) {
  std::vector<std::string> expected;
  std::uint64_t deleted = 0;
  write([&](Writer& w) {
    // Key "a" is registered both for "person" and without a label, yet a person must get one row
    // for it, not two. The robot's row for "a" rests on the label-less entry alone.
    w.indexEntry("idx:vertex:person:a");
    w.indexEntry("idx:vertex::a");
    w.indexEntry("idx:vertex::b");
    std::uint64_t p1 = w.vertex("person", 1);
    std::uint64_t p2 = w.vertex("person", 2);
    std::uint64_t r3 = w.vertex("robot", 3);
    deleted = composeId(1, 9).value();  // property rows of a vertex that is gone
    // Key "a" (property id 1): three rows; key "b" (id 2): four, one of them orphaned.
    w.property(p1, "a", PropertyValue::ofInteger(30));
    w.property(p2, "a", PropertyValue::ofDouble(-1.5));
    w.property(r3, "a", PropertyValue::ofString("x"));
    w.property(p1, "b", PropertyValue::ofString("z"));
    w.property(p2, "b", PropertyValue::ofString("y"));
    w.property(r3, "b", PropertyValue::ofBoolean(true));
    w.property(deleted, "b", PropertyValue::ofString("w"));
    w.property(p1, "c", PropertyValue::ofInteger(5));  // not indexed
    expected = {
        row(p1, 1, PropertyValue::ofInteger(30)), row(p2, 1, PropertyValue::ofDouble(-1.5)),
        row(r3, 1, PropertyValue::ofString("x")), row(p1, 2, PropertyValue::ofString("z")),
        row(p2, 2, PropertyValue::ofString("y")), row(r3, 2, PropertyValue::ofBoolean(true))};
    // An earlier row of any index of the kind goes.
    ASSERT_TRUE(w.store.walPut(w.txn, Table::kVertexIndex, row(p1, 3, PropertyValue()), {}));
  });
  // The list above is grouped by key, but a row begins with the label id, so the four person rows
  // come before the two robot rows. Within person and "a", p2 with -1.5 sorts before p1 with 30.
  std::sort(expected.begin(), expected.end());
  auto stats = build();
  ASSERT_TRUE(stats) << errorName(stats.error());
  // Eight property rows are read: three for "a", four for "b" and one for "c". The "c" row and the
  // orphan drop out, which leaves six.
  EXPECT_EQ(stats->queued, 6u);
  EXPECT_EQ(stats->written, 6u);
  EXPECT_EQ(stats->scanned, 8u);
  EXPECT_TRUE(stats->runRows.empty());
  EXPECT_EQ(keys("b_v_idx"), expected);
}

TEST_F(LayoutBIndexBuildTest, BadValuesGiveNoRowAndLongTextsAreCut) {
  const std::string longText(600, 't');
  std::uint64_t v2 = 0;
  write([&](Writer& w) {
    w.indexEntry("idx:vertex::k");
    w.property(w.vertex("a", 1), "k", std::string_view());               // empty
    w.property(w.vertex("a", 3), "k", std::string_view("\x09x", 2));     // unknown kind
    w.property(w.vertex("a", 4), "k", std::string_view("\x03\x01", 2));  // short number
    v2 = w.vertex("a", 2);
    w.property(v2, "k", PropertyValue::ofString(longText));
  });
  auto stats = build();
  ASSERT_TRUE(stats);
  // A malformed value is passed over without failing the build, so one of the four property rows
  // is queued.
  EXPECT_EQ(stats->queued, 1u);
  Rows rows = keys("b_v_idx");
  ASSERT_EQ(rows.size(), 1u);
  // 4 bytes of label and property id, 1 of kind, 500 of text and 6 for the counter make 511, which
  // is also LMDB's default limit for a key. The last 100 bytes of the text are not in the row.
  EXPECT_EQ(rows[0].size(), 511u);
  EXPECT_EQ(rows[0].substr(4, 501), "\x05" + longText.substr(0, 500));
}

TEST_F(LayoutBIndexBuildTest, SpillsRunsAndMergesThemInOrder) {
  // Values fall while counters rise, over three labels, so the scan order is far from
  // the index order.
  write([](Writer& w) {
    w.indexEntry("idx:vertex::n");
    for (std::uint64_t i = 1; i <= 12; ++i) {
      // Label "a" gets counters 1, 5, 7 and 11 with the values 99, 100, 98 and 99. Its index order
      // is therefore 7, 1, 11, 5, where the counter settles the tie at 99.
      std::uint64_t v = w.vertex(i % 3 == 0 ? "c" : (i % 2 ? "a" : "b"), i);
      w.property(v, "n", PropertyValue::ofInteger(100 - static_cast<std::int64_t>(i) % 5));
    }
  });
  // With the default options twelve rows stay in memory. The result is the reference for the
  // spilled builds below; as a build empties the table first, its rows cannot stand in for theirs.
  auto inMemory = build();
  ASSERT_TRUE(inMemory);
  EXPECT_TRUE(inMemory->runRows.empty());
  const Rows sorted = keys("b_v_idx");
  ASSERT_EQ(sorted.size(), 12u);
  ASSERT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));

  // The same build with runs of 5 rows: two runs during the scan, one before the merge.
  IndexBuildOptions options;
  options.runRows = 5;
  auto spilled = build(options);
  ASSERT_TRUE(spilled) << errorName(spilled.error());
  // A full buffer is written out when the next row arrives: rows 6 and 11 cause the two spills,
  // and the remaining two rows become the third run.
  EXPECT_EQ(spilled->runRows, (std::vector<std::uint64_t>{5, 5, 2}));
  EXPECT_EQ(spilled->runsSpilledDuringScan, 2u);
  EXPECT_EQ(spilled->written, 12u);
  // The runs lived in a new folder inside the database folder, gone afterwards.
  EXPECT_EQ(fs::path(spilled->runDirectory).parent_path(), fs::path(folder()));
  EXPECT_FALSE(fs::exists(spilled->runDirectory));
  EXPECT_TRUE(runFolders().empty());
  EXPECT_EQ(keys("b_v_idx"), sorted);

  // Runs of one row each: twelve files merged.
  options.runRows = 1;
  spilled = build(options);
  ASSERT_TRUE(spilled);
  EXPECT_EQ(spilled->runRows.size(), 12u);
  EXPECT_EQ(keys("b_v_idx"), sorted);

  // Exactly a run's worth of rows is sorted in memory: the spill waits for one more.
  options.runRows = 12;
  spilled = build(options);
  ASSERT_TRUE(spilled);
  EXPECT_TRUE(spilled->runRows.empty());
  EXPECT_TRUE(spilled->runDirectory.empty());
  // Now the twelfth row meets a full buffer, so eleven rows are spilled and one is left for the
  // final run.
  options.runRows = 11;
  spilled = build(options);
  ASSERT_TRUE(spilled);
  EXPECT_EQ(spilled->runRows, (std::vector<std::uint64_t>{11, 1}));
  EXPECT_EQ(spilled->runsSpilledDuringScan, 1u);
  EXPECT_EQ(keys("b_v_idx"), sorted);
}

TEST_F(LayoutBIndexBuildTest, AnExistingRunFolderIsRefusedAndLeftAlone) {
  write([](Writer& w) {
    w.indexEntry("idx:vertex::n");
    w.property(w.vertex("a", 1), "n", PropertyValue::ofInteger(1));
    w.property(w.vertex("a", 2), "n", PropertyValue::ofInteger(2));
  });
  const fs::path theirs = dir / "db_vertex_reindex_runs";
  fs::create_directories(theirs);
  std::ofstream(theirs / "idx_run_0.bin") << "someone else's";
  IndexBuildOptions options;
  // Two rows with runs of one force a spill. A build that sorts in memory makes no run folder and
  // would not notice the clash.
  options.runRows = 1;
  options.runDirectory = theirs.string();
  auto refused = build(options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), Error::PathAlreadyExists);
  EXPECT_TRUE(fs::exists(theirs / "idx_run_0.bin"));

  // A new folder named by the caller is made and removed again.
  options.runDirectory = (dir / "mine").string();
  auto built = build(options);
  ASSERT_TRUE(built) << errorName(built.error());
  EXPECT_EQ(built->runRows.size(), 2u);
  EXPECT_FALSE(fs::exists(dir / "mine"));
  EXPECT_TRUE(fs::exists(theirs / "idx_run_0.bin"));
}

TEST_F(LayoutBIndexBuildTest, ProgressLinesOnlyWhenAskedFor) {
  write([](Writer& w) {
    w.indexEntry("idx:vertex::k");
    // A vertex has five property rows, one of them "k", so 100 scanned rows stand for 20 vertices
    // and 20 queued index rows.
    for (std::uint64_t i = 1; i <= 50; ++i) {
      std::uint64_t v = w.vertex("a", i);
      w.property(v, "k", PropertyValue::ofInteger(static_cast<std::int64_t>(i)));
      for (int extra = 0; extra < 4; ++extra) {
        w.property(v, "other" + std::to_string(extra), PropertyValue::ofInteger(0));
      }
    }
  });
  IndexBuildOptions options;
  options.progressEvery = 100;
  {
    // The capture has a block of its own so that it ends before the next one starts.
    korvane::testing::LogCapture logs;
    ASSERT_TRUE(build(options));
    EXPECT_TRUE(logs.lines().empty());
  }
  korvane::testing::LogCapture logs;
  options.logProgress = true;
  auto stats = build(options);
  ASSERT_TRUE(stats);
  EXPECT_EQ(stats->scanned, 250u);
  EXPECT_EQ(stats->queued, 50u);
  auto lines = logs.lines();
  // Lines come at 100 and 200 scanned rows, then one for the sort and one for the end. The last 50
  // rows do not reach another step.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(
      lines[0].starts_with("[info] (lmdb_b): create-index: vertex scanned 100 property "
                           "rows, queued 20 index rows, elapsed "))
      << lines[0];
  EXPECT_TRUE(lines[1].starts_with(
      "[info] (lmdb_b): create-index: vertex scanned 200 property rows, queued 40 index rows"))
      << lines[1];
  EXPECT_EQ(lines[2],
            "[info] (lmdb_b): create-index: sorting 50 index rows after 250 property rows");
  EXPECT_EQ(lines[3],
            "[info] (lmdb_b): create-index: vertex complete, scanned 250, wrote 50, "
            "elapsed 0s");

  // The store's flag drives the builds of registrations.
  logs.clear();
  store->setLogIndexProgress(true);
  auto txn = store->beginWrite();
  ASSERT_TRUE(txn);
  // Registering one key rebuilds the whole vertex index, so "k" and "other0" give 50 rows each.
  ASSERT_TRUE(store->registerIndex(*txn, "vertex", "", "other0"));
  ASSERT_TRUE(store->commit(*txn));
  EXPECT_TRUE(logs.contains("create-index: sorting 100 index rows after 250 property rows"));
  EXPECT_TRUE(logs.contains("create-index: vertex complete, scanned 250, wrote 100"));
  // This text occurs in the progress lines alone. The step of 100 set in options does not reach a
  // registration, or 250 rows would have logged two of them.
  EXPECT_EQ(logs.count("index rows, elapsed"), 0u);  // fewer than 100,000 rows
}

TEST_F(LayoutBIndexBuildTest, StandbyApplyBuildsIndexesInTheSameTransaction) {
  write([](Writer& w) {
    w.property(w.vertex("person", 1), "name", PropertyValue::ofString("ann"));
    w.property(w.vertex("person", 2), "name", PropertyValue::ofString("bob"));
  });
  std::string instructions;
  // The instructions carry catalog puts and no index rows, so the standby has to derive the rows
  // from the properties it already holds.
  appendWalPutInstruction(instructions, wal_tag::kBCatalog, "idx:vertex:person:name", "\x01");
  appendWalPutInstruction(instructions, wal_tag::kBCatalog, "idx:vertex::name", "\x01");
  // The 2 matches the two instructions appended above, and 7 is the transaction id the store
  // reports as applied.
  ASSERT_TRUE(store->applyWalTransaction(7, instructions, 2));
  EXPECT_EQ(store->walAppliedTxId().value(), 7u);
  Rows rows = keys("b_v_idx");
  // Both registrations cover both vertices, yet there is one row for each vertex, "ann" before
  // "bob".
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], row(composeId(1, 1).value(), 1, PropertyValue::ofString("ann")));

  auto txn = store->beginRead();
  ASSERT_TRUE(txn);
  {
    // The block destroys the lookup before abort ends the transaction it reads in.
    auto found = store->findVerticesByProperty(*txn, "name", PredicateKind::kEq,
                                               PropertyValue::ofString("bob"), nullptr, nullptr);
    ASSERT_TRUE(found);
    EXPECT_EQ((*found)->next().value(), std::optional<std::uint64_t>(composeId(1, 2).value()));
  }
  store->abort(*txn);

  // An edge registration rebuilds only the edge table.
  std::string edge;
  appendWalPutInstruction(edge, wal_tag::kBCatalog, "idx:edge::since", "\x01");
  ASSERT_TRUE(store->applyWalTransaction(8, edge, 1));
  EXPECT_EQ(keys("b_v_idx").size(), 2u);
}

}  // namespace
}  // namespace korvane::storage::layout_b
