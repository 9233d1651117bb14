// Layout A label registry, element and label counters, and element id counters.
// Labels match without regard to ASCII case; the text of the first registration is
// the one read back.

#include <limits>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/layout_a/layout_a_logged_put.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/lmdb_error.h"

namespace korvane::storage::layout_a {

// Keeps the label registry and the counters of a store as plain rows, read and written inside the
// caller's transaction. Each element kind has a table with name-to-id rows, id-to-name rows, the
// last assigned label id, a total count and a count per label. Writers register labels and move
// the counters by one, while readers use the stored totals and fall back to counting label index
// rows when a total is unusable. Element id counters live in the main table and hold the last id
// handed out, so issuing and advancing work on the same row.
Result<std::optional<std::uint32_t>> LayoutAStore::lookupLabelId(MDB_txn* txn, ElementKind kind,
                                                                 std::string_view label) {
  auto found = get(txn, labelTable(kind), labelNameKey(label));
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::uint32_t>();
  if ((*found)->size() != 4) return fail(Error::MalformedRecord);
  return std::optional<std::uint32_t>(loadBe32((*found)->data()));
}

// Returns the known id, or assigns the next one and writes three rows for it: name to id, the
// counter, and id to name. The puts share the caller's transaction, so its commit publishes them
// together. With no counter row the first label gets id 1, which leaves 0 for the built-in vertex
// label.
Result<std::uint32_t> LayoutAStore::getOrRegisterLabelId(MDB_txn* txn, ElementKind kind,
                                                         std::string_view label) {
  auto known = lookupLabelId(txn, kind, label);
  if (!known) return fail(known.error());
  if (*known) return **known;

  const Table table = labelTable(kind);
  // Despite the key's name, this row holds the last id assigned: with 6 stored, the new label
  // becomes 7.
  auto counter = get(txn, table, kNextLabelIdKey);
  if (!counter) return fail(counter.error());
  std::uint32_t last = 0;
  if (*counter) {
    if ((*counter)->size() != 4) return fail(Error::MalformedRecord);
    last = loadBe32((*counter)->data());
  }
  // Checked before adding one, so a new id never exceeds kMaxLabelId and a full registry is
  // refused before anything is written.
  if (last >= kMaxLabelId) {
    log::warn(log_scope::kLmdb, "label id space exhausted (", last, " labels)");
    return fail(Error::LabelIdExhausted);
  }
  const std::uint32_t id = last + 1;
  const std::string idBytes = be32Bytes(id);
  const std::string nameKey = labelNameKey(label);
  KORVANE_TRY_VOID(putLogged(*this, txn, table, nameKey, idBytes, [&] {
    return strCat("Failed to store label ID: key=", describeRecord(nameKey),
                  ", value=", describeRecord(idBytes));
  }));
  KORVANE_TRY_VOID(putLogged(*this, txn, table, kNextLabelIdKey, idBytes, [&] {
    return strCat("Failed to update label ID counter: key=", describeRecord(kNextLabelIdKey),
                  ", value=", describeRecord(idBytes));
  }));
  KORVANE_TRY_VOID(putLogged(*this, txn, table, labelReverseKey(id), label, [&] {
    return strCat("Failed to store reverse label index for id ", id);
  }));
  return id;
}

// An empty result means the label was never registered, which verticesByLabel turns into an empty
// scan instead of an error.
Result<std::optional<std::uint32_t>> LayoutAStore::vertexLabelRowsId(MDB_txn* txn,
                                                                     std::string_view label) {
  // The built-in label is never registered; its vertices carry id 0.
  if (label == kDefaultVertexLabel) return std::optional<std::uint32_t>(0);
  return lookupLabelId(txn, ElementKind::kVertex, label);
}

// Id 0 is answered without a read; for other ids a missing reverse row is an error, not an empty
// name.
Result<std::string> LayoutAStore::labelName(MDB_txn* txn, ElementKind kind, std::uint32_t labelId) {
  if (labelId == 0) return std::string(kDefaultVertexLabel);
  auto found = get(txn, labelTable(kind), labelReverseKey(labelId));
  if (!found) return fail(found.error());
  if (!*found) return fail(Error::LabelNotFound);
  return std::string(**found);
}

// Counts the rows whose key starts with a zero byte. A big-endian label id below 2^24 at the front
// of an index key gives that leading byte. Every such row is visited, so the cost grows with the
// number of rows.
Result<std::uint64_t> LayoutAStore::recountLabelRows(MDB_txn* txn, ElementKind kind) {
  auto cursor = Cursor::open(txn, dbi(labelTable(kind)), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  std::uint64_t count = 0;
  // The explicit length matters, because a bare "\0" literal would convert to an empty view. Keys
  // sort by bytes, so these rows are contiguous and the first other key ends the count.
  for (auto row = cursor->seek(std::string_view("\0", 1));; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || (*row)->key.empty() || (*row)->key[0] != '\0') break;
    ++count;
  }
  return count;
}

// Moves the total by one when an 8-byte counter is stored, stopping at 0 and at the maximum
// instead of wrapping. Otherwise the recount is stored as it is: with the 42nd row already written
// it gives 42, and adding one more would give 43.
Result<void> LayoutAStore::adjustCounter(MDB_txn* txn, ElementKind kind, bool decrement) {
  const Table table = labelTable(kind);
  const std::string_view key = countKeyOf(kind);
  auto stored = get(txn, table, key);
  if (!stored) return fail(stored.error());
  std::uint64_t count = 0;
  if (*stored && (*stored)->size() == 8) {
    count = loadBe64((*stored)->data());
    if (decrement) {
      if (count > 0) --count;
    } else if (count < std::numeric_limits<std::uint64_t>::max()) {
      ++count;
    }
  } else {
    // The caller has already written or removed its label index row, so the
    // recount includes the change.
    auto recounted = recountLabelRows(txn, kind);
    if (!recounted) return fail(recounted.error());
    count = *recounted;
  }
  // A counter that cannot be stored fails the write: a count that silently stops
  // moving would answer wrong from then on.
  return put(txn, table, key, be64Bytes(count));
}

// Unlike adjustCounter, this takes a missing or odd-sized counter as 0 and recounts nothing: an
// increment then stores 1 and a decrement stores 0. A count that falls to 0 keeps its row, which
// labelCounts passes over.
Result<void> LayoutAStore::adjustLabelCounter(MDB_txn* txn, ElementKind kind, std::uint32_t labelId,
                                              bool decrement) {
  const Table table = labelTable(kind);
  const std::string key = labelCounterKey(labelId);
  auto stored = get(txn, table, key);
  if (!stored) return fail(stored.error());
  std::uint64_t count = (*stored && (*stored)->size() == 8) ? loadBe64((*stored)->data()) : 0;
  if (decrement) {
    if (count > 0) --count;
  } else if (count < std::numeric_limits<std::uint64_t>::max()) {
    ++count;
  }
  return put(txn, table, key, be64Bytes(count));
}

// Stores the id it hands out: with 7 in the row, 8 is written and returned. Without a row the
// first id is 1.
Result<std::uint64_t> LayoutAStore::takeNextId(MDB_txn* txn, std::string_view counterKey) {
  auto stored = get(txn, Table::kMain, counterKey);
  if (!stored) return fail(stored.error());
  std::uint64_t next = 1;
  if (*stored) {
    if ((*stored)->size() < 8) return fail(Error::MalformedRecord);
    const std::uint64_t last = loadBe64((*stored)->data());
    // Adding one here would wrap to 0 and start handing out used ids again.
    if (last == std::numeric_limits<std::uint64_t>::max()) return fail(Error::CounterOverflow);
    next = last + 1;
  }
  const std::string value = be64Bytes(next);
  KORVANE_TRY_VOID(putLogged(*this, txn, Table::kMain, counterKey, value, [&] {
    return strCat("Failed to store next ID: key=", describeRecord(counterKey),
                  ", value=", describeRecord(value));
  }));
  return next;
}

// Raises the counter to cover the given id and never lowers it. With 7 stored, id 20 stores 20 and
// the next takeNextId returns 21, while id 5 changes nothing.
Result<void> LayoutAStore::advanceIdCounter(MDB_txn* txn, std::string_view counterKey,
                                            std::uint64_t id) {
  auto stored = get(txn, Table::kMain, counterKey);
  if (!stored) return fail(stored.error());
  if (*stored) {
    if ((*stored)->size() < 8) return fail(Error::MalformedRecord);
    if (loadBe64((*stored)->data()) >= id) return {};
  } else if (id == 0) {
    // Without a row takeNextId already starts at 1, so id 0 needs no write.
    return {};
  }
  return putLogged(*this, txn, Table::kMain, counterKey, be64Bytes(id),
                   [&] { return strCat("Failed to advance ", counterKey, " to ", id); });
}

Result<std::uint64_t> LayoutAStore::vertexCount(Transaction txn) {
  auto stored = get(txn, Table::kVertexLabels, kVertexCountKey);
  if (!stored) return fail(stored.error());
  if (*stored && (*stored)->size() == 8) return loadBe64((*stored)->data());
  // The recounted total is returned but not stored, so reads keep recounting until adjustCounter
  // writes a usable counter.
  return recountLabelRows(txn, ElementKind::kVertex);
}

Result<std::uint64_t> LayoutAStore::edgeCount(Transaction txn) {
  auto stored = get(txn, Table::kEdgeLabels, kEdgeCountKey);
  if (!stored) return fail(stored.error());
  if (*stored && (*stored)->size() == 8) return loadBe64((*stored)->data());
  return recountLabelRows(txn, ElementKind::kEdge);
}

Result<std::vector<LabelCount>> LayoutAStore::labelCounts(Transaction txn, ElementKind kind) {
  const Table table = labelTable(kind);
  auto counter = get(txn, table, kNextLabelIdKey);
  if (!counter) return fail(counter.error());
  // With no counter, `end` is 0: the vertex loop still visits id 0, and the edge loop, which
  // starts at 1, does not run.
  const std::uint32_t end =
      (*counter && (*counter)->size() == 4) ? loadBe32((*counter)->data()) : 0;
  std::vector<LabelCount> counts;
  // Unlabelled vertices carry the built-in label, id 0.
  for (std::uint32_t id = kind == ElementKind::kVertex ? 0 : 1; id <= end; ++id) {
    auto stored = get(txn, table, labelCounterKey(id));
    if (!stored) return fail(stored.error());
    if (!*stored || (*stored)->size() != 8) continue;
    const std::uint64_t count = loadBe64((*stored)->data());
    if (count == 0) continue;
    auto name = labelName(txn, kind, id);
    if (!name) {
      // A counter whose reverse row is missing is left out instead of failing the whole listing;
      // other errors still end it.
      if (name.error() == Error::LabelNotFound) continue;
      return fail(name.error());
    }
    counts.push_back(LabelCount{std::move(*name), count});
    if (id == std::numeric_limits<std::uint32_t>::max()) break;
  }
  return counts;
}

}  // namespace korvane::storage::layout_a
