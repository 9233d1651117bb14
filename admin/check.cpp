// check: the integrity of a database folder, read in one snapshot.
//
// Layout A: every index and counter against the data it describes, fault by fault.
// Layout B: the counts of vertices, edges and adjacency links, and every link row
// against the edge and the vertices it names. Any fault fails the command with
// IntegrityCheckFailed after the whole report is printed.

#include <lmdb.h>

#include <algorithm>
#include <map>
#include <vector>

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "base/byte_order.h"
#include "base/str_cat.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::admin {
namespace {

using storage::valOf;
using storage::layout_b::Cursor;

// Whether `key` is in the table; a read failure is an error, never "absent".
Result<bool> exists(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k = valOf(key);
  MDB_val v{};
  int rc = mdb_get(txn, dbi, &k, &v);
  if (rc == MDB_SUCCESS) return true;
  if (rc == MDB_NOTFOUND) return false;
  return fail(Error::LmdbGetFailed);
}

// The view points into LMDB's own memory map and not into a copy, so it may be used only while the
// transaction lasts. An empty optional means the key is absent; a failed read is an error.
Result<std::optional<std::string_view>> lookup(MDB_txn* txn, MDB_dbi dbi, std::string_view key) {
  MDB_val k = valOf(key);
  MDB_val v{};
  int rc = mdb_get(txn, dbi, &k, &v);
  if (rc == MDB_SUCCESS) return std::string_view(static_cast<const char*>(v.mv_data), v.mv_size);
  if (rc == MDB_NOTFOUND) return std::nullopt;
  return fail(Error::LmdbGetFailed);
}

// A counter: present only when its value is exactly 8 bytes (big-endian).
Result<std::optional<std::uint64_t>> readCounterBe(MDB_txn* txn, MDB_dbi dbi,
                                                   std::string_view key) {
  auto value = lookup(txn, dbi, key);
  if (!value) return fail(value.error());
  // A value of the wrong size is treated like a missing one. checkCounters then skips the element
  // counter, whereas compareLabelCounters takes it as 0.
  if (!*value || (*value)->size() != 8) return std::nullopt;
  return loadBe64((*value)->data());
}

Result<std::uint64_t> countRows(MDB_txn* txn, MDB_dbi dbi) {
  MDB_stat s{};
  if (mdb_stat(txn, dbi, &s) != MDB_SUCCESS) return fail(Error::LmdbCursorFailed);
  // Taken from the table's own statistics, so no row is visited.
  return s.ms_entries;
}

// ---- Layout B ----

Result<bool> checkLayoutB(std::string& out, storage::layout_b::LayoutBStore& store, MDB_txn* txn) {
  using storage::layout_b::Table;
  auto vertices = countRows(txn, store.dbi(Table::kVertices));
  auto edges = countRows(txn, store.dbi(Table::kEdges));
  auto links = countRows(txn, store.dbi(Table::kLinks));
  if (!vertices || !edges || !links) return fail(Error::LmdbCursorFailed);

  // Each link row must name an edge that exists with the same two ends, and vertices
  // that exist.
  std::uint64_t orphans = 0;
  auto cursor = Cursor::open(txn, store.dbi(Table::kLinks), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // An error and the end of the table are told apart here: a failed step ends the check with an
  // error, an empty row ends the loop.
  for (auto row = cursor->first();; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    auto link = storage::layout_b::parseLinkRow((*row)->key);
    // Stays false when the key does not parse, when the edge is missing or has other ends, or when
    // a vertex is missing, so each such row counts once as an orphan.
    bool sound = false;
    if (link) {
      auto stored = lookup(txn, store.dbi(Table::kEdges), storage::layout_b::u64Key(link->edgeId));
      if (!stored) return fail(stored.error());
      const bool outward = link->direction == storage::layout_b::kLinkOut;
      // Turns both kinds of link row into the same pair of ends. For an edge from 3 to 9, the
      // outward row has vertexId 3 and otherVertexId 9, the inward row has them the other way
      // round, and both give out 3 and in 9. Within this block the name hides the report string.
      const std::uint64_t out = outward ? link->vertexId : link->otherVertexId;
      const std::uint64_t in = outward ? link->otherVertexId : link->vertexId;
      // The stored value is compared whole with the one these two ends would produce, so an edge
      // row with swapped or different ends does not match.
      if (*stored && **stored == storage::layout_b::edgeRowValue(out, in)) {
        auto a = exists(txn, store.dbi(Table::kVertices), storage::layout_b::u64Key(out));
        auto b = exists(txn, store.dbi(Table::kVertices), storage::layout_b::u64Key(in));
        if (!a) return fail(a.error());
        if (!b) return fail(b.error());
        sound = *a && *b;
      }
    }
    if (!sound) ++orphans;
  }

  // Each edge is expected to have one outward and one inward row, so 5 edges call for 10 links.
  const bool countsMatch = *links == 2 * *edges;
  out += strCat("  vertices: ", *vertices, "\n  edges: ", *edges, "\n  links: ", *links,
                " (expected ~", 2 * *edges, ")\n");
  if (orphans > 0) out += strCat("  orphaned links: ", orphans, "\n");
  // Orphans decide the status before the count does: when both are wrong, only ERRORS FOUND is
  // printed.
  if (orphans > 0) {
    out += "  status: ERRORS FOUND\n";
  } else if (!countsMatch) {
    out += "  status: WARN: link count mismatch\n";
  } else {
    out += "  status: OK\n";
  }
  // A bare count mismatch prints WARN but still returns false, so runCheck fails with
  // IntegrityCheckFailed for it too.
  return countsMatch && orphans == 0;
}

// ---- Layout A ----

struct LayoutACounts {
  // vertices, edges and propertyEntries are totals; the other fields count faults, and
  // reportLayoutA adds those up for the status. A new fault field has to be added to that sum as
  // well, or it will not fail the check.
  std::uint64_t vertices = 0, edges = 0, badLabelRefs = 0, missingReverse = 0,
                labelIndexOrphans = 0, edgeLabelRowsWithoutEdge = 0, edgesWithoutLabelRow = 0,
                countersOutOfStep = 0, propertyEntries = 0, propertyOrphans = 0;
};

// Takes the 8 id bytes just as they stand in an index key, so the callers need not decode and
// encode them again.
std::string vertexKey(std::string_view idBytes) { return strCat("vb", idBytes); }

// Compares the stored counter of each label id, from firstLabel up to and including the number
// under kNextLabelIdKey, with the rows the index pass counted. A label without rows is expected to
// have 0, and a missing counter is read as 0, so a label with neither is in step. With 4 rows and
// a counter of 3, outOfStep grows by one, whatever the size of the difference.
Result<void> compareLabelCounters(MDB_txn* txn, MDB_dbi dbi,
                                  const std::map<std::uint32_t, std::uint64_t>& counts,
                                  std::uint32_t firstLabel, std::uint64_t& outOfStep) {
  using namespace storage::layout_a;
  auto next = lookup(txn, dbi, kNextLabelIdKey);
  if (!next) return fail(next.error());
  // Without a 4-byte value there is no upper bound to walk to, so the label counters of this table
  // are not compared.
  if (!*next || (*next)->size() != 4) return {};
  const std::uint32_t n = loadBe32((*next)->data());
  if (firstLabel == 1 && n == 0) return {};
  // The loop variable is 64 bits wide on purpose: with n at the largest 32-bit value, a 32-bit one
  // would wrap to 0 and the loop would never end.
  for (std::uint64_t label = firstLabel; label <= n; ++label) {
    std::string key(kLabelCounterPrefix);
    // The label goes behind the prefix as 4 big-endian bytes, the form in which the counter's key
    // is looked up.
    appendBe32(key, static_cast<std::uint32_t>(label));
    auto counter = readCounterBe(txn, dbi, key);
    if (!counter) return fail(counter.error());
    auto it = counts.find(static_cast<std::uint32_t>(label));
    const std::uint64_t rows = it == counts.end() ? 0 : it->second;
    if (counter->value_or(0) != rows) ++outOfStep;
  }
  return {};
}

// The tables of one Layout A database and the counts the check fills in.
struct LayoutAScan {
  MDB_txn* txn;
  MDB_dbi main;
  MDB_dbi vertexLabels;
  MDB_dbi edgeLabels;
  MDB_dbi propertyIndex;
  LayoutACounts counts;
};

// Every vertex, and whether its label reference names a label.
Result<void> checkVertices(LayoutAScan& scan) {
  using namespace storage::layout_a;
  auto cursor = Cursor::open(scan.txn, scan.main, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // LMDB keeps keys in order, so rows sharing the prefix lie next to each other: seek goes to the
  // first, and the first key without the prefix ends the loop.
  for (auto row = cursor->seek(kVertexRowPrefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(kVertexRowPrefix)) break;
    ++scan.counts.vertices;
    std::string_view value = (*row)->value;
    // The value is a label id of exactly 4 bytes; any other length is a bad reference and cannot
    // be looked up.
    if (value.size() != 4) {
      ++scan.counts.badLabelRefs;
      continue;
    }
    // Label id 0 is accepted without looking for a label entry.
    if (loadBe32(value.data()) == 0) continue;
    // The value's 4 bytes are used as they stand, so the key holds the id in the same byte order
    // as the vertex row.
    auto found = exists(scan.txn, scan.vertexLabels, strCat("li", value));
    if (!found) return fail(found.error());
    if (!*found) ++scan.counts.badLabelRefs;
  }
  return {};
}

// Every forward edge and whether its reverse entry exists; the ids of the edges,
// sorted and without repeats.
Result<std::vector<std::uint64_t>> checkForwardEdges(LayoutAScan& scan) {
  using namespace storage::layout_a;
  std::vector<std::uint64_t> edgeIds;
  auto cursor = Cursor::open(scan.txn, scan.main, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->seek(kEdgeRowPrefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(kEdgeRowPrefix)) break;
    std::string_view key = (*row)->key;
    // An edge key is a prefix byte, the 8-byte out id, the label, a zero byte, the 8-byte in id
    // and the 8-byte edge id. With a 4-byte label that makes 30 bytes, with the zero at 13 (30 -
    // 17), the in id at 14 and the edge id at 22. Keys of another shape are passed over without
    // counting as faults. The size tests come before the last index, which would otherwise reach
    // outside a short key.
    if (key.size() == 1 || key[1] == 'p' || key.size() < kForwardKeyFixedSize ||
        key[key.size() - 17] != '\0') {
      continue;
    }
    ++scan.counts.edges;
    edgeIds.push_back(loadBe64(key.data() + key.size() - 8));
    const std::size_t labelLength = key.size() - kForwardKeyFixedSize;
    // A label over the limit is counted as a missing reverse entry without a lookup. The edge
    // itself is already in the total and in edgeIds, so the label index pass still expects a row
    // for it.
    if (labelLength > kMaxEdgeLabelBytes) {
      ++scan.counts.missingReverse;
      continue;
    }
    std::string_view out = key.substr(1, 8);
    std::string_view label = key.substr(9, labelLength);
    std::string_view in = key.substr(9 + labelLength + 1, 8);
    // The reverse key swaps the two ends and keeps label and edge id. The zero byte is given with
    // an explicit length, since a plain "\0" literal would be taken as an empty string.
    std::string reverse = strCat(kReverseEdgePrefix, in, label, std::string_view("\0", 1), out,
                                 key.substr(key.size() - 8));
    auto found = exists(scan.txn, scan.main, reverse);
    if (!found) return fail(found.error());
    if (!*found) ++scan.counts.missingReverse;
  }
  // checkEdgeLabelIndex needs this order for its binary search, and unique drops only neighbours
  // that are equal, so the sort must come first. counts.edges still includes rows with a repeated
  // id.
  std::sort(edgeIds.begin(), edgeIds.end());
  edgeIds.erase(std::unique(edgeIds.begin(), edgeIds.end()), edgeIds.end());
  return edgeIds;
}

// Every vertex label index row and whether its vertex exists; the rows per label.
Result<std::map<std::uint32_t, std::uint64_t>> checkVertexLabelIndex(LayoutAScan& scan) {
  using namespace storage::layout_a;
  std::map<std::uint32_t, std::uint64_t> rows;
  auto cursor = Cursor::open(scan.txn, scan.vertexLabels, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->first();; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row) break;
    std::string_view key = (*row)->key;
    // An index key is 4 bytes of label followed by 8 bytes of vertex id. Keys with another length
    // or a nonzero first byte, such as differently shaped ones kept in the same table, are skipped
    // and the walk goes on to the end.
    if (key.size() != kLabelIndexKeySize || key[0] != '\0') continue;
    // Counted before the vertex is looked up, so orphans are included: the label counters are held
    // against index rows, not against living vertices.
    ++rows[loadBe32(key.data())];
    auto found = exists(scan.txn, scan.main, vertexKey(key.substr(4, 8)));
    if (!found) return fail(found.error());
    if (!*found) ++scan.counts.labelIndexOrphans;
  }
  return rows;
}

// Every edge label index row against the edges (each edge matched by one row); the
// rows per label.
Result<std::map<std::uint32_t, std::uint64_t>> checkEdgeLabelIndex(
    LayoutAScan& scan, const std::vector<std::uint64_t>& edgeIds) {
  using namespace storage::layout_a;
  std::map<std::uint32_t, std::uint64_t> rows;
  // Runs parallel to edgeIds: matched[i] tells whether a row has already been found for
  // edgeIds[i].
  std::vector<bool> matched(edgeIds.size(), false);
  auto cursor = Cursor::open(scan.txn, scan.edgeLabels, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // Starts at the keys whose first byte is zero and stops at the first that has another, which is
  // enough because the keys are in order.
  for (auto row = cursor->seek(std::string_view("\0", 1));; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || (*row)->key.empty() || (*row)->key[0] != '\0') break;
    std::string_view key = (*row)->key;
    if (key.size() != kLabelIndexKeySize) continue;
    ++rows[loadBe32(key.data())];
    const std::uint64_t id = loadBe64(key.data() + 4);
    auto it = std::lower_bound(edgeIds.begin(), edgeIds.end(), id);
    const std::size_t at = static_cast<std::size_t>(it - edgeIds.begin());
    // A second row for the same edge is a fault just like a row for an unknown one. With edges 3
    // and 7 and rows for 3, 3 and 9, the first row matches, the other two are counted here, and 7
    // is left unmatched for the count after the loop.
    if (it == edgeIds.end() || *it != id || matched[at]) {
      ++scan.counts.edgeLabelRowsWithoutEdge;
    } else {
      matched[at] = true;
    }
  }
  // Can be taken only after the whole index has been walked, since a later row may still match an
  // edge.
  scan.counts.edgesWithoutLabelRow =
      static_cast<std::uint64_t>(std::count(matched.begin(), matched.end(), false));
  return rows;
}

// The element counters and the per-label counters against the rows counted.
Result<void> checkCounters(LayoutAScan& scan,
                           const std::map<std::uint32_t, std::uint64_t>& vertexLabelRows,
                           const std::map<std::uint32_t, std::uint64_t>& edgeLabelRows) {
  using namespace storage::layout_a;
  LayoutACounts& c = scan.counts;
  auto vertexCounter = readCounterBe(scan.txn, scan.vertexLabels, kVertexCountKey);
  if (!vertexCounter) return fail(vertexCounter.error());
  // An absent element counter is not a fault; only one that is present and differs from the
  // vertices counted is. The edge counter below is handled the same way.
  if (*vertexCounter && **vertexCounter != c.vertices) ++c.countersOutOfStep;
  auto edgeCounter = readCounterBe(scan.txn, scan.edgeLabels, kEdgeCountKey);
  if (!edgeCounter) return fail(edgeCounter.error());
  if (*edgeCounter && **edgeCounter != c.edges) ++c.countersOutOfStep;
  KORVANE_TRY_VOID(
      compareLabelCounters(scan.txn, scan.vertexLabels, vertexLabelRows, 0, c.countersOutOfStep));
  // Edge labels are compared from id 1, vertex labels above from id 0.
  return compareLabelCounters(scan.txn, scan.edgeLabels, edgeLabelRows, 1, c.countersOutOfStep);
}

// Every property index entry and whether its vertex exists.
Result<void> checkPropertyIndex(LayoutAScan& scan) {
  auto cursor = Cursor::open(scan.txn, scan.propertyIndex, Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->seek("I");; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with("I")) break;
    std::string_view key = (*row)->key;
    // The last 8 bytes are the vertex id, and an entry needs at least 11 bytes to count. Shorter
    // keys are left out of both the total and the orphans, and the test also keeps the substr
    // below within the key.
    if (key.size() <= 10) continue;
    ++scan.counts.propertyEntries;
    auto found = exists(scan.txn, scan.main, vertexKey(key.substr(key.size() - 8)));
    if (!found) return fail(found.error());
    if (!*found) ++scan.counts.propertyOrphans;
  }
  return {};
}

// The order of the passes matters: checkForwardEdges supplies the ids for checkEdgeLabelIndex, and
// checkCounters needs the vertex and edge totals as well as the rows per label from both index
// passes. All of them read through one transaction, so a server writing meanwhile cannot make them
// disagree. A read failure in one pass ends the check and drops the counts so far.
Result<LayoutACounts> checkLayoutA(storage::layout_a::LayoutAStore& store, MDB_txn* txn) {
  using storage::layout_a::Table;
  LayoutAScan scan{txn,
                   store.dbi(Table::kMain),
                   store.dbi(Table::kVertexLabels),
                   store.dbi(Table::kEdgeLabels),
                   store.dbi(Table::kPropertyIndex),
                   {}};
  KORVANE_TRY_VOID(checkVertices(scan));
  auto edgeIds = checkForwardEdges(scan);
  if (!edgeIds) return fail(edgeIds.error());
  auto vertexLabelRows = checkVertexLabelIndex(scan);
  if (!vertexLabelRows) return fail(vertexLabelRows.error());
  auto edgeLabelRows = checkEdgeLabelIndex(scan, *edgeIds);
  if (!edgeLabelRows) return fail(edgeLabelRows.error());
  KORVANE_TRY_VOID(checkCounters(scan, *vertexLabelRows, *edgeLabelRows));
  KORVANE_TRY_VOID(checkPropertyIndex(scan));
  return scan.counts;
}

// Returns true only when every fault count is zero; the totals have no part in that.
bool reportLayoutA(std::string& out, const LayoutACounts& c) {
  out += strCat("  Vertices:             ", c.vertices, "\n");
  out += strCat("  Edges:                ", c.edges, "\n");
  out += strCat("  Bad label refs:       ", c.badLabelRefs, "\n");
  out += strCat("  Missing reverse edge: ", c.missingReverse, "\n");
  out += strCat("  Label index orphans:  ", c.labelIndexOrphans, "\n");
  out += strCat("  Edge-label index entries without an edge: ", c.edgeLabelRowsWithoutEdge, "\n");
  out += strCat("  Edges without an edge-label index entry:  ", c.edgesWithoutLabelRow, "\n");
  out += strCat("  Counters out of step with the data:       ", c.countersOutOfStep, "\n");
  out += strCat("  Property index orphans: ", c.propertyOrphans, " of ", c.propertyEntries,
                c.propertyOrphans > 0 ? " (an engine bug: please report it)" : "", "\n");
  const std::uint64_t faults = c.badLabelRefs + c.missingReverse + c.labelIndexOrphans +
                               c.edgeLabelRowsWithoutEdge + c.edgesWithoutLabelRow +
                               c.countersOutOfStep + c.propertyOrphans;
  out += strCat("  Status: ", faults == 0 ? "OK" : "ERRORS FOUND", "\n");
  return faults == 0;
}

}  // namespace

Result<void> runCheck(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  auto db = openDatabase(
      {.dataDir = dataDir, .name = name, .mapSize = ctx.mapSize, .access = Access::kRead});
  if (!db) return fail(db.error());
  // The report is gathered here and written in one go at the end, so a read that fails midway
  // returns its error without printing half a report.
  std::string out = strCat("CHECK: ", dataDir, "/", name);
  bool sound = true;
  {
    // The read access ends with this block, before the report is written, so slow output does not
    // keep an old snapshot alive. It is also declared after db and thus goes before the database
    // closes.
    auto access = db->service().beginReadAccess();
    if (!access) return fail(Error::LmdbTxnBeginFailed);
    if (auto* b = dynamic_cast<storage::layout_b::LayoutBStore*>(&db->backend())) {
      out += " (layout_b_v3)\n";
      auto result = checkLayoutB(out, *b, access->txn());
      if (!result) return fail(result.error());
      sound = *result;
    } else {
      // The reference form of the cast throws std::bad_cast if the backend is neither layout,
      // where the pointer form above just yields null.
      auto& a = dynamic_cast<storage::layout_a::LayoutAStore&>(db->backend());
      out += "\n";
      auto counts = checkLayoutA(a, access->txn());
      if (!counts) return fail(counts.error());
      sound = reportLayoutA(out, *counts);
    }
  }
  // Comes before the verdict, so that the faults are on standard output even when the command
  // fails.
  ctx.io.writeOut(out);
  if (!sound) return fail(Error::IntegrityCheckFailed);
  return {};
}

}  // namespace korvane::admin
