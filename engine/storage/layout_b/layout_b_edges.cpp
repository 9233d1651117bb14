// Layout B edges and adjacency: the edge row, the two link rows of each edge, the
// prefix seeks over link rows and the edge and neighbour iterators built on them.

#include <cstring>
#include <new>
#include <vector>

#include "base/byte_order.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_edge_label.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {

// Link rows store this byte at offset 8, so out rows (1) sort ahead of in rows (2) for the same
// vertex.
std::uint8_t linkDirection(Direction direction) {
  return direction == Direction::kOut ? kLinkOut : kLinkIn;
}

// The link rows of one vertex in one direction (and of one edge label), in key order:
// by label id, then other vertex, then edge counter.
class AdjacencyIterator final : public StoreIterator<AdjacencyEntry> {
 public:
  // Takes over the cursor but only borrows the bookmark, which must outlive the iterator when it
  // is not null. The prefix is kept as bytes inside the object and viewed afresh on each use, so
  // moving the iterator leaves no dangling view.
  AdjacencyIterator(Cursor cursor, std::uint64_t vertexId, Direction direction,
                    std::optional<std::uint16_t> labelId, ScanBookmark* bookmark = nullptr)
      : cursor_(std::move(cursor)), bookmark_(bookmark) {
    // Big-endian, to match the stored keys byte for byte. Vertex 5, out, label 3 gives seven zero
    // bytes, then 05 01 00 03: eleven bytes. Without a label the prefix stops after the direction
    // at nine bytes and so covers every label.
    storeBe<std::uint64_t>(prefix_, vertexId);
    prefix_[8] = static_cast<char>(linkDirection(direction));
    prefixLength_ = 9;
    if (labelId) {
      storeBe<std::uint16_t>(prefix_ + 9, *labelId);
      prefixLength_ = 11;
    }
  }

  // Rows sharing the prefix lie next to each other in key order, so the first row that does not
  // match it ends the scan. Read errors and malformed ids come back as errors and do not mark the
  // end.
  Result<std::optional<AdjacencyEntry>> next() override {
    // Once the end is seen the cursor stays where it is, so further calls keep answering no row
    // instead of walking into another vertex's rows.
    if (done_) return std::optional<AdjacencyEntry>();
    // Only the first call positions the cursor, at the prefix or just past the bookmark's key;
    // later calls step one row.
    auto row = started_ ? cursor_.next() : resumeScan(cursor_, {prefix_, prefixLength_}, bookmark_);
    started_ = true;
    if (!row) return fail(row.error());
    // The length test must come before memcmp and the fixed-offset loads below, which read up to
    // byte 24. A row of any other length ends the scan just as a foreign prefix does.
    if (!*row || (*row)->key.size() != kLinkRowSize ||
        std::memcmp((*row)->key.data(), prefix_, prefixLength_) != 0) {
      done_ = true;
      markScanEnd(bookmark_);
      return std::optional<AdjacencyEntry>();
    }
    const char* key = (*row)->key.data();
    // Offsets within the key: vertex 0 to 7, direction 8, label 9 to 10, other vertex 11 to 18,
    // counter 19 to 24.
    std::uint16_t labelId = loadBe16(key + 9);
    if (labelId == 0) return fail(Error::LabelIdZero);
    if (labelId > kMaxLabelId) return fail(Error::LabelIdOverflow);
    std::uint64_t counter = loadCounter48(key + 19);
    if (counter == 0) return fail(Error::CounterZero);

    AdjacencyEntry entry;
    entry.neighbourId = loadBe64(key + 11);
    // Rebuilds the edge id from its two halves, which the key keeps on either side of the
    // neighbour: label 3 and counter 7 give 0x0003000000000007. The checks above keep bit 63
    // clear.
    entry.edgeId = (static_cast<std::uint64_t>(labelId) << 48) | counter;
    std::string_view value = (*row)->value;
    // addEdge writes links with an empty value, and for those the entry keeps its default weight.
    // Unlike the integers in the key, the weight is little-endian.
    if (value.size() >= 8) entry.weight = doubleFromBits(loadLe64(value.data()));
    // Records the row about to be returned, so a resumed scan starts strictly after it and neither
    // repeats nor skips a link.
    markScanPosition(bookmark_, (*row)->key);
    return std::optional<AdjacencyEntry>(entry);
  }

 private:
  Cursor cursor_;
  ScanBookmark* bookmark_;
  char prefix_[11] = {};
  std::size_t prefixLength_ = 0;
  bool started_ = false;
  bool done_ = false;
};

// Builds whole edges from link rows alone, without reading the edge table: the scanned vertex is
// one end and the link's neighbour the other. It keeps a reference to the store and the
// transaction handle, so both must stay valid while it is in use.
class EdgeIterator final : public StoreIterator<EdgeEntry> {
 public:
  EdgeIterator(LayoutBStore& store, Transaction txn, std::uint64_t vertexId, Direction direction,
               std::string_view label, AdjacencyIterator links)
      : store_(store),
        txn_(txn),
        vertexId_(vertexId),
        direction_(direction),
        labels_(label),
        links_(std::move(links)) {}

  Result<std::optional<EdgeEntry>> next() override {
    auto link = links_.next();
    if (!link) return fail(link.error());
    if (!*link) return std::optional<EdgeEntry>();
    EdgeEntry edge;
    edge.edgeId = (*link)->edgeId;
    // A link row names the far end only, so the direction decides which side it fills. Scanning
    // the in links of vertex 5 and meeting neighbour 9 yields the edge 9 to 5.
    edge.outVertexId = direction_ == Direction::kOut ? vertexId_ : (*link)->neighbourId;
    edge.inVertexId = direction_ == Direction::kOut ? (*link)->neighbourId : vertexId_;
    edge.weight = (*link)->weight;
    // Links arrive sorted by label id, so a scan over all labels looks up each name once, when its
    // group begins. The link iterator has already refused label id 0, which the cache uses to mean
    // nothing cached.
    KORVANE_TRY_VOID(labels_.fill(store_, txn_, edge));
    return std::optional<EdgeEntry>(std::move(edge));
  }

 private:
  LayoutBStore& store_;
  Transaction txn_;
  std::uint64_t vertexId_;
  Direction direction_;
  EdgeLabelCache labels_;
  AdjacencyIterator links_;
};

// Yields one id per link row without removing duplicates: two parallel edges to vertex 9 yield 9
// twice.
class NeighbourIterator final : public StoreIterator<std::uint64_t> {
 public:
  explicit NeighbourIterator(AdjacencyIterator links) : links_(std::move(links)) {}

  Result<std::optional<std::uint64_t>> next() override {
    auto link = links_.next();
    if (!link) return fail(link.error());
    if (!*link) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>((*link)->neighbourId);
  }

 private:
  AdjacencyIterator links_;
};

// The link rows of a vertex: none when a label is given that no edge ever had.
Result<std::optional<AdjacencyIterator>> openLinks(LayoutBStore& store, Transaction txn,
                                                   std::uint64_t vertexId, Direction direction,
                                                   std::string_view label,
                                                   ScanBookmark* bookmark = nullptr) {
  // Stays unset for an empty label, which means edges of every label.
  std::optional<std::uint16_t> labelId;
  if (!label.empty()) {
    auto found = store.dictLookup(txn, Table::kEdgeLabelDict, label);
    if (!found) return fail(found.error());
    // No iterator at all, rather than one that finds nothing, tells the caller that the label is
    // unknown; no cursor has been opened yet.
    if (!*found) return std::optional<AdjacencyIterator>();
    labelId = *found;
  }
  auto cursor = Cursor::open(txn, store.dbi(Table::kLinks), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // The cursor is moved into the iterator, which leaves the local one holding null, so the LMDB
  // handle is closed once, by its final owner.
  return std::optional<AdjacencyIterator>(std::in_place, std::move(*cursor), vertexId, direction,
                                          labelId, bookmark);
}

Result<StoreIteratorPtr<EdgeEntry>> edgeIterator(LayoutBStore& store, Transaction txn,
                                                 std::uint64_t vertexId, Direction direction,
                                                 std::string_view label, ScanBookmark* bookmark) {
  auto links = openLinks(store, txn, vertexId, direction, label, bookmark);
  if (!links) return fail(links.error());
  // With no iterator to reach the end, the bookmark has to be marked here, or its `more` flag
  // would keep the value of an earlier page.
  if (!*links) {
    markScanEnd(bookmark);
    return emptyIterator<EdgeEntry>();
  }
  // The lambda borrows locals, `links` among them, so it must run before this function returns.
  return allocateIterator<EdgeEntry>([&] {
    return std::make_unique<EdgeIterator>(store, txn, vertexId, direction, label,
                                          std::move(**links));
  });
}

Result<StoreIteratorPtr<std::uint64_t>> neighbourIterator(LayoutBStore& store, Transaction txn,
                                                          std::uint64_t vertexId,
                                                          Direction direction,
                                                          std::string_view label) {
  auto links = openLinks(store, txn, vertexId, direction, label);
  if (!links) return fail(links.error());
  if (!*links) return emptyIterator<std::uint64_t>();
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<NeighbourIterator>(std::move(**links)); });
}

}  // namespace

// Gives the raw link entries, with no label text and no bookmark. An empty label walks all labels,
// and an unknown one gives an empty iterator.
Result<StoreIteratorPtr<AdjacencyEntry>> LayoutBStore::adjacency(Transaction txn,
                                                                 std::uint64_t vertexId,
                                                                 Direction direction,
                                                                 std::string_view label) {
  auto links = openLinks(*this, txn, vertexId, direction, label);
  if (!links) return fail(links.error());
  if (!*links) return emptyIterator<AdjacencyEntry>();
  return allocateIterator<AdjacencyEntry>(
      [&] { return std::make_unique<AdjacencyIterator>(std::move(**links)); });
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::outEdges(Transaction txn, std::uint64_t vertexId,
                                                           std::string_view label,
                                                           ScanBookmark* bookmark) {
  return edgeIterator(*this, txn, vertexId, Direction::kOut, label, bookmark);
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutBStore::inEdges(Transaction txn, std::uint64_t vertexId,
                                                          std::string_view label,
                                                          ScanBookmark* bookmark) {
  return edgeIterator(*this, txn, vertexId, Direction::kIn, label, bookmark);
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::outNeighbors(Transaction txn,
                                                                   std::uint64_t vertexId,
                                                                   std::string_view label) {
  return neighbourIterator(*this, txn, vertexId, Direction::kOut, label);
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutBStore::inNeighbors(Transaction txn,
                                                                  std::uint64_t vertexId,
                                                                  std::string_view label) {
  return neighbourIterator(*this, txn, vertexId, Direction::kIn, label);
}

// Writes the edge row, one link row per end, then the properties, all in the caller's transaction.
// Nothing is undone here on failure: a label, counter or row already written stays in the
// transaction until the caller aborts it.
Result<std::uint64_t> LayoutBStore::addEdge(Transaction txn, std::uint64_t outVertexId,
                                            std::uint64_t inVertexId, std::string_view label,
                                            std::span<const PropertyEntry> properties) {
  KORVANE_TRY_VOID(checkName(label));
  // Both ends are checked before anything is written.
  for (std::uint64_t end : {outVertexId, inVertexId}) {
    auto exists = vertexExists(txn, end);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(Error::EndpointNotFound);
  }
  auto labelId = dictGetOrCreate(txn, Table::kEdgeLabelDict, label);
  if (!labelId) return fail(labelId.error());
  auto counter = nextCounterValue(txn, kEdgeCounter);
  if (!counter) return fail(counter.error());
  // Refuses a label id or counter that would not fit its part of the id, before any row is keyed
  // by it.
  auto edgeId = composeId(*labelId, *counter);
  if (!edgeId) return fail(edgeId.error());

  KORVANE_TRY_VOID(
      walPut(txn, Table::kEdges, u64Key(*edgeId), edgeRowValue(outVertexId, inVertexId)));
  // Edge 5 to 9 with label 3 and counter 7 gets the rows (5, 1, 3, 9, 7) and (9, 2, 3, 5, 7), so
  // either end finds it by prefix. A self-loop also gets two rows, because the direction byte
  // differs.
  KORVANE_TRY_VOID(
      walPut(txn, Table::kLinks, linkRow(outVertexId, kLinkOut, inVertexId, *edgeId), {}));
  KORVANE_TRY_VOID(
      walPut(txn, Table::kLinks, linkRow(inVertexId, kLinkIn, outVertexId, *edgeId), {}));
  for (const PropertyEntry& property : properties) {
    KORVANE_TRY_VOID(setEdgeProperty(txn, *edgeId, property.key, property.value));
  }
  return *edgeId;
}

// Finds the link rows by rebuilding their keys from the endpoints in the edge row, so it must use
// the same layout as addEdge. An edge that does not exist counts as success, so an id may be
// passed twice.
Result<void> LayoutBStore::deleteEdge(Transaction txn, std::uint64_t edgeId) {
  auto row = get(txn, Table::kEdges, u64Key(edgeId));
  if (!row) return fail(row.error());
  if (!*row) return {};
  if ((*row)->size() < 16) return fail(Error::CorruptEdgeData);
  // Read the endpoints before writing: the row's bytes live in LMDB's pages.
  const std::uint64_t outVertexId = loadBe64((*row)->data());
  const std::uint64_t inVertexId = loadBe64((*row)->data() + 8);

  auto removed = walDel(txn, Table::kLinks, linkRow(outVertexId, kLinkOut, inVertexId, edgeId));
  if (!removed) return fail(removed.error());
  removed = walDel(txn, Table::kLinks, linkRow(inVertexId, kLinkIn, outVertexId, edgeId));
  if (!removed) return fail(removed.error());
  KORVANE_TRY_VOID(deleteElementProperties(txn, ElementKind::kEdge, edgeId));
  // The edge row goes last: if a step above fails, the endpoints needed to find the links are
  // still there.
  removed = walDel(txn, Table::kEdges, u64Key(edgeId));
  if (!removed) return fail(removed.error());
  return {};
}

// Appends to `edgeIds` without clearing it, so one list can gather several directions or labels; a
// self-loop gathered in both directions appears twice. After an error the ids found so far remain
// in the list. The iterator ends with this call, which closes its cursor before the caller starts
// writing.
Result<void> LayoutBStore::collectLinkedEdges(Transaction txn, std::uint64_t vertexId,
                                              Direction direction, std::string_view label,
                                              std::vector<std::uint64_t>& edgeIds) {
  auto links = adjacency(txn, vertexId, direction, label);
  if (!links) return fail(links.error());
  for (;;) {
    auto entry = (*links)->next();
    if (!entry) return fail(entry.error());
    if (!*entry) return {};
    edgeIds.push_back((*entry)->edgeId);
  }
}

// An empty label is no filter, so it removes all out edges of the vertex; a label unknown to the
// dictionary removes none.
Result<void> LayoutBStore::deleteOutEdgesWithLabel(Transaction txn, std::uint64_t vertexId,
                                                   std::string_view label) {
  // Collect first, then delete: the cursor must not walk rows being removed.
  std::vector<std::uint64_t> edgeIds;
  KORVANE_TRY_VOID(collectLinkedEdges(txn, vertexId, Direction::kOut, label, edgeIds));
  for (std::uint64_t edgeId : edgeIds) KORVANE_TRY_VOID(deleteEdge(txn, edgeId));
  return {};
}

}  // namespace korvane::storage::layout_b
