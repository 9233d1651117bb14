// Layout A edge reads: finding an edge by id, the adjacency and edge scans, and the
// edge record and property reads. An edge is a forward row ("e"+out+label+00+in+id,
// its record as value), a reverse row ("re"+in+label+00+out+id) and a label index row
// in edge_labels; its properties are "ep"+id+name rows.

#include "base/byte_order.h"
#include "base/log.h"
#include "engine/storage/layout_a/layout_a_key_scan.h"
#include "engine/storage/layout_a/layout_a_paging.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage::layout_a {

namespace {

// The key is an owned copy, but the record is a view into LMDB's memory, valid only until the
// transaction writes or ends.
struct LocatedEdge {
  std::string key;
  std::string_view record;
};

// The forward row among the rows of `prefix` whose key ends with `tail`.
Result<std::optional<LocatedEdge>> scanForwardRows(LayoutAStore& store, MDB_txn* txn,
                                                   std::string_view prefix, std::uint64_t inId,
                                                   std::uint64_t edgeId, bool anyInVertex) {
  auto cursor = Cursor::open(txn, store.dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->seek(prefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    // Keys are sorted, so the first one outside the prefix proves that no later row can match.
    if (!*row || !(*row)->key.starts_with(prefix)) return std::optional<LocatedEdge>();
    auto parts = parseForwardKey((*row)->key);
    // Rows that do not parse are skipped, since a wide prefix also covers keys that are not edges.
    // The in-vertex is compared only when the caller knows it.
    if (!parts || parts->edgeId != edgeId || (!anyInVertex && parts->inId != inId)) continue;
    return std::optional<LocatedEdge>(LocatedEdge{std::string((*row)->key), (*row)->value});
  }
}

// Finds the forward row of an edge: through its label index row (one read per
// registered edge label, then the rows of its out-vertex), else, with `fullScan`, by
// walking every forward row.
Result<std::optional<LocatedEdge>> locateEdge(LayoutAStore& store, MDB_txn* txn,
                                              std::uint64_t edgeId, bool fullScan) {
  // The stored number is read as the highest label id to try. A missing counter, or one that is
  // not four bytes long, gives 0, so the loop is skipped and only a full scan can find the edge.
  auto counter = store.get(txn, Table::kEdgeLabels, kNextLabelIdKey);
  if (!counter) return fail(counter.error());
  const std::uint32_t last =
      (*counter && (*counter)->size() == 4) ? loadBe32((*counter)->data()) : 0;
  // The test against 0 stops an endless loop: if last were 0xFFFFFFFF, the increment would wrap to
  // 0 and labelId <= last would hold forever.
  for (std::uint32_t labelId = 1; labelId <= last && labelId != 0; ++labelId) {
    auto row = store.get(txn, Table::kEdgeLabels, labelIndexKey(labelId, edgeId));
    if (!row) return fail(row.error());
    if (!*row) continue;
    // Sixteen bytes are needed for the two vertex ids. A shorter row cannot lead to the forward
    // row, so the search goes on to the full scan if one is allowed.
    if ((*row)->size() < 16) break;
    const std::uint64_t outId = loadBe64((*row)->data());
    const std::uint64_t inId = loadBe64((*row)->data() + 8);
    auto name = store.labelName(txn, ElementKind::kEdge, labelId);
    // With the registered name the forward key can be rebuilt and read directly. A label id
    // without a name is tolerated, because the out-vertex alone is enough for the scan below;
    // other errors are returned.
    if (name) {
      std::string key = forwardEdgeKey(outId, *name, inId, edgeId);
      auto record = store.get(txn, Table::kMain, key);
      if (!record) return fail(record.error());
      if (*record) return std::optional<LocatedEdge>(LocatedEdge{std::move(key), **record});
    } else if (name.error() != Error::LabelNotFound) {
      return fail(name.error());
    }
    // The key may hold the label in another letter case than the registered text.
    auto found = scanForwardRows(store, txn, adjacencyPrefix(Direction::kOut, outId, std::nullopt),
                                 inId, edgeId, /*anyInVertex=*/false);
    // An error and a hit are both handed back as they are. After a miss the remaining labels are
    // not tried, since insertEdge gives an edge one label row only.
    if (!found || *found) return found;
    break;
  }
  // Without a full scan, an empty result means only that the label index did not lead to the edge.
  if (!fullScan) return std::optional<LocatedEdge>();
  // The in-vertex is unknown on this path, so the 0 passed for it is ignored.
  return scanForwardRows(store, txn, kEdgeRowPrefix, 0, edgeId, /*anyInVertex=*/true);
}

// The rows of one vertex in one direction (of one label when given, compared whole),
// or every forward row; with a bookmark, paged. Incoming rows take the weight and time
// of the edge from its forward row, so that an edge reads the same from both ends;
// with `requireForward` a missing forward row is a CorruptEdge.
class EdgeRowScan final : public StoreIterator<EdgeEntry> {
 public:
  // The store is held by reference and the transaction as a bare pointer, so both must outlive the
  // iterator. Only the cursor, the prefix and the label are owned.
  EdgeRowScan(LayoutAStore& store, MDB_txn* txn, Cursor cursor, Direction direction,
              std::string prefix, std::optional<std::string> label, ScanBookmark* bookmark,
              bool requireForward)
      : store_(store),
        txn_(txn),
        cursor_(std::move(cursor)),
        direction_(direction),
        prefix_(std::move(prefix)),
        label_(std::move(label)),
        pager_(bookmark),
        requireForward_(requireForward) {}

  // Returns one edge per call, passing over rows that are not edges or have another label. Once
  // the rows or the page run out, each later call returns empty without moving the cursor.
  Result<std::optional<EdgeEntry>> next() override {
    if (done_) return std::optional<EdgeEntry>();
    // The first call positions the cursor, from the bookmark when paging, and later calls step on
    // from the last row returned.
    auto row = started_ ? cursor_.next() : seekStart(cursor_, pager_, prefix_);
    started_ = true;
    for (;; row = cursor_.next()) {
      if (!row) return fail(row.error());
      if (!*row || !(*row)->key.starts_with(prefix_)) {
        done_ = true;
        // Reached only when the rows themselves run out, not when a page fills up, so the pager
        // can tell the end of the scan from the end of a page.
        pager_.finished();
        return std::optional<EdgeEntry>();
      }
      const bool forward = direction_ == Direction::kOut;
      auto parts = forward ? parseForwardKey((*row)->key) : parseReverseKey((*row)->key);
      if (!parts) continue;  // not an edge row (a table name, a property row)
      // The prefix narrows which rows are read, but this whole comparison decides whether the
      // label matches.
      if (label_ && parts->label != *label_) continue;
      // Both kinds of row start their value with the eight-byte edge id: the reverse row holds
      // nothing else, and the forward row's record begins with it. That is why one check and one
      // read serve both directions.
      if ((*row)->value.size() < 8) return fail(Error::MalformedRecorda);
      EdgeEntry entry;
      entry.edgeId = loadBe64((*row)->value.data());
      entry.outVertexId = parts->outId;
      entry.inVertexId = parts->inId;
      entry.label.assign(parts->label);
      const std::string key((*row)->key);
      std::optional<std::string_view> record;
      if (forward) {
        record = (*row)->value;
      } else {
        // This costs one extra read per incoming edge. The key is rebuilt from the parts of the
        // reverse key, with the label spelled as it is there.
        auto found = store_.get(
            txn_, Table::kMain,
            forwardEdgeKey(entry.outVertexId, entry.label, entry.inVertexId, parts->edgeId));
        if (!found) return fail(found.error());
        if (*found && (*found)->size() >= kOldEdgeRecordSize) record = **found;
        // A scan that does not insist on the forward row still returns the edge, with weight and
        // time left at their defaults.
        if (!record && requireForward_) return fail(Error::CorruptEdge);
      }
      if (record) {
        auto fields = parseEdgeRecord(*record);
        entry.weight = fields->weight;
        entry.timeField = fields->timestamp;
      }
      // Only returned edges count towards a page. The edge that fills it is still returned, and
      // the next call then reports the end.
      if (pager_.take(key)) done_ = true;
      return std::optional<EdgeEntry>(std::move(entry));
    }
  }

 private:
  LayoutAStore& store_;
  MDB_txn* txn_;
  Cursor cursor_;
  Direction direction_;
  std::string prefix_;
  std::optional<std::string> label_;
  Pager pager_;
  bool requireForward_;
  bool started_ = false;
  bool done_ = false;
};

// The other end of each edge of a scan.
class NeighbourScan final : public StoreIterator<std::uint64_t> {
 public:
  // Takes ownership of the edge scan. The direction must be the one that scan was built with, as
  // it decides which end counts as the neighbour.
  NeighbourScan(StoreIteratorPtr<EdgeEntry> edges, Direction direction)
      : edges_(std::move(edges)), direction_(direction) {}

  Result<std::optional<std::uint64_t>> next() override {
    auto edge = edges_->next();
    if (!edge) return fail(edge.error());
    if (!*edge) return std::optional<std::uint64_t>();
    // Nothing is deduplicated: two edges from vertex 1 to vertex 2 yield 2 twice, and a self-loop
    // yields the vertex itself.
    return std::optional<std::uint64_t>(direction_ == Direction::kOut ? (*edge)->inVertexId
                                                                      : (*edge)->outVertexId);
  }

 private:
  StoreIteratorPtr<EdgeEntry> edges_;
  Direction direction_;
};

// Adjacency entries over an edge scan.
class AdjacencyScan final : public StoreIterator<AdjacencyEntry> {
 public:
  // Like NeighbourScan, but it keeps the edge id and weight beside the neighbour, so parallel
  // edges stay distinguishable.
  AdjacencyScan(StoreIteratorPtr<EdgeEntry> edges, Direction direction)
      : edges_(std::move(edges)), direction_(direction) {}

  Result<std::optional<AdjacencyEntry>> next() override {
    auto edge = edges_->next();
    if (!edge) return fail(edge.error());
    if (!*edge) return std::optional<AdjacencyEntry>();
    const EdgeEntry& e = **edge;
    const std::uint64_t neighbour = direction_ == Direction::kOut ? e.inVertexId : e.outVertexId;
    // The weight is the one EdgeRowScan took from the forward record, for incoming edges too.
    return std::optional<AdjacencyEntry>(AdjacencyEntry{neighbour, e.edgeId, e.weight});
  }

 private:
  StoreIteratorPtr<EdgeEntry> edges_;
  Direction direction_;
};

// The edges of one label in edge id order, from the label index rows.
class EdgeLabelScan final : public StoreIterator<EdgeEntry> {
 public:
  EdgeLabelScan(LayoutAStore& store, MDB_txn* txn, Cursor cursor, std::uint32_t labelId,
                std::string label, ScanBookmark* bookmark)
      : store_(store),
        txn_(txn),
        cursor_(std::move(cursor)),
        label_(std::move(label)),
        pager_(bookmark) {
    // The prefix is the label id in four big-endian bytes, for example 00 00 00 03 for label 3.
    // The edge id follows it in the key, which is what puts the edges of one label in id order.
    appendBe32(prefix_, labelId);
  }

  Result<std::optional<EdgeEntry>> next() override {
    if (done_) return std::optional<EdgeEntry>();
    auto row = started_ ? cursor_.next() : seekStart(cursor_, pager_, prefix_);
    started_ = true;
    if (!row) return fail(row.error());
    // The table also holds rows that are not label index rows, so a key must have the exact size
    // as well as the prefix. The first one that does not fit ends the scan.
    if (!*row || (*row)->key.size() != kLabelIndexKeySize || !(*row)->key.starts_with(prefix_)) {
      done_ = true;
      pager_.finished();
      return std::optional<EdgeEntry>();
    }
    // The value is read as three eight-byte fields: out-vertex at 0, in-vertex at 8 and the bits
    // of the weight at 16. The edge id comes from the key, after the four label bytes.
    if ((*row)->value.size() < 24) return fail(Error::MalformedRecord);
    EdgeEntry entry;
    entry.edgeId = loadBe64((*row)->key.data() + 4);
    entry.outVertexId = loadBe64((*row)->value.data());
    entry.inVertexId = loadBe64((*row)->value.data() + 8);
    entry.weight = std::bit_cast<double>(loadBe64((*row)->value.data() + 16));
    // The entry carries the label as the caller spelled it, which may differ in letter case from
    // the one in the forward key.
    entry.label = label_;
    const std::string key((*row)->key);
    // The forward row is found directly unless its key spells the label in another
    // letter case.
    auto record =
        store_.get(txn_, Table::kMain,
                   forwardEdgeKey(entry.outVertexId, label_, entry.inVertexId, entry.edgeId));
    // Searching by id finds the row whatever its spelling, but it is slower, so it runs only after
    // the direct read has missed.
    if (record && !*record) record = store_.findEdgeById(txn_, entry.edgeId);
    if (!record) return fail(record.error());
    // Only the time is taken from the record, as the weight already came from the label row. A
    // missing or shorter record leaves the time at its default, and the edge is still returned.
    if (*record && (*record)->size() >= kEdgeRecordSize) {
      entry.timeField = parseEdgeRecord(**record)->timestamp;
    }
    // The label index key, not the forward key, is what the pager gets, because a resumed scan
    // seeks in this table.
    if (pager_.take(key)) done_ = true;
    return std::optional<EdgeEntry>(std::move(entry));
  }

 private:
  LayoutAStore& store_;
  MDB_txn* txn_;
  Cursor cursor_;
  std::string prefix_;
  std::string label_;
  Pager pager_;
  bool started_ = false;
  bool done_ = false;
};

// Edge property rows: (name, decoded value).
class EdgePropertyScan final : public StoreIterator<PropertyEntry> {
 public:
  // The value form must be the one the database was written with, since it decides how the stored
  // bytes are decoded.
  EdgePropertyScan(Cursor cursor, std::string prefix, ValueForm form)
      : cursor_(std::move(cursor)), prefix_(std::move(prefix)), form_(form) {}

  Result<std::optional<PropertyEntry>> next() override {
    if (done_) return std::optional<PropertyEntry>();
    auto row = started_ ? cursor_.next() : cursor_.seek(prefix_);
    started_ = true;
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(prefix_)) {
      done_ = true;
      return std::optional<PropertyEntry>();
    }
    // The property name is whatever follows the prefix in the key. A weight given to insertEdge
    // does not show up here, as it has no row of its own.
    return std::optional<PropertyEntry>(PropertyEntry{
        std::string((*row)->key.substr(prefix_.size())), deserializeValue((*row)->value, form_)});
  }

 private:
  Cursor cursor_;
  std::string prefix_;
  ValueForm form_;
  bool started_ = false;
  bool done_ = false;
};

Result<StoreIteratorPtr<EdgeEntry>> edgeRowScan(LayoutAStore& store, MDB_txn* txn,
                                                Direction direction, std::string prefix,
                                                std::optional<std::string> label,
                                                ScanBookmark* bookmark, bool requireForward) {
  // The cursor is opened before the iterator is allocated, so a failure to open comes back from
  // the call itself and not from the first next().
  auto cursor = Cursor::open(txn, store.dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<EdgeEntry>([&] {
    return std::make_unique<EdgeRowScan>(store, txn, std::move(*cursor), direction,
                                         std::move(prefix), std::move(label), bookmark,
                                         requireForward);
  });
}

// The rows of one vertex in one direction; an empty label means every label.
Result<StoreIteratorPtr<EdgeEntry>> vertexEdges(LayoutAStore& store, MDB_txn* txn,
                                                std::uint64_t vertexId, Direction direction,
                                                std::string_view label, ScanBookmark* bookmark,
                                                bool requireForward = false) {
  std::optional<std::string_view> whole;
  if (!label.empty()) whole = label;
  // The label is passed twice: in the prefix to limit the rows read, and as a filter so that each
  // row is compared whole. Without a label the prefix covers the whole direction of the vertex and
  // nothing is filtered.
  return edgeRowScan(store, txn, direction, adjacencyPrefix(direction, vertexId, whole),
                     whole ? std::optional<std::string>(label) : std::nullopt, bookmark,
                     requireForward);
}

}  // namespace

// The view refers to LMDB's memory and not to the local result, so it outlives this call, but not
// the transaction's next write.
Result<std::optional<std::string_view>> LayoutAStore::findEdgeById(MDB_txn* txn,
                                                                   std::uint64_t edgeId,
                                                                   bool fullScan) {
  auto found = locateEdge(*this, txn, edgeId, fullScan);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string_view>();
  return std::optional<std::string_view>((*found)->record);
}

// Returns an owned key, so deleteEdge can go on using its parts while the rows are being removed.
Result<std::optional<std::string>> LayoutAStore::findEdgeKeyById(MDB_txn* txn,
                                                                 std::uint64_t edgeId) {
  // The full scan also finds edges that the label index does not lead to, at the price of walking
  // every forward row when the id does not exist.
  auto found = locateEdge(*this, txn, edgeId, /*fullScan=*/true);
  if (!found) return fail(found.error());
  if (!*found) return std::optional<std::string>();
  return std::optional<std::string>(std::move((*found)->key));
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutAStore::outEdges(Transaction txn, std::uint64_t vertexId,
                                                           std::string_view label,
                                                           ScanBookmark* bookmark) {
  return vertexEdges(*this, txn, vertexId, Direction::kOut, label, bookmark);
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutAStore::inEdges(Transaction txn, std::uint64_t vertexId,
                                                          std::string_view label,
                                                          ScanBookmark* bookmark) {
  // A reverse row whose forward row is missing is still listed here, with default weight and time;
  // adjacency treats the same case as an error.
  return vertexEdges(*this, txn, vertexId, Direction::kIn, label, bookmark);
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutAStore::edges(Transaction txn, ScanBookmark* bookmark) {
  // The prefix shared by all forward rows also covers other keys of the main table; EdgeRowScan
  // drops those when they do not parse.
  return edgeRowScan(*this, txn, Direction::kOut, std::string(kEdgeRowPrefix), std::nullopt,
                     bookmark, /*requireForward=*/false);
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutAStore::outNeighbors(Transaction txn,
                                                                   std::uint64_t vertexId,
                                                                   std::string_view label) {
  // Neighbour lookups are not paged, so no bookmark is passed. The direction given here and the
  // one given to NeighbourScan must agree, or the vertex itself would come back instead of its
  // neighbours.
  auto edges = vertexEdges(*this, txn, vertexId, Direction::kOut, label, nullptr);
  if (!edges) return fail(edges.error());
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<NeighbourScan>(std::move(*edges), Direction::kOut); });
}

Result<StoreIteratorPtr<std::uint64_t>> LayoutAStore::inNeighbors(Transaction txn,
                                                                  std::uint64_t vertexId,
                                                                  std::string_view label) {
  // NeighbourScan uses only the vertex ids, yet each incoming edge still costs the forward row
  // read that EdgeRowScan makes for weight and time.
  auto edges = vertexEdges(*this, txn, vertexId, Direction::kIn, label, nullptr);
  if (!edges) return fail(edges.error());
  return allocateIterator<std::uint64_t>(
      [&] { return std::make_unique<NeighbourScan>(std::move(*edges), Direction::kIn); });
}

Result<StoreIteratorPtr<AdjacencyEntry>> LayoutAStore::adjacency(Transaction txn,
                                                                 std::uint64_t vertexId,
                                                                 Direction direction,
                                                                 std::string_view label) {
  // Requiring the forward row makes a damaged incoming edge fail with CorruptEdge instead of
  // passing on a default weight as if it were real. It changes nothing for outgoing edges, which
  // are read from the forward row itself.
  auto edges =
      vertexEdges(*this, txn, vertexId, direction, label, nullptr, /*requireForward=*/true);
  if (!edges) return fail(edges.error());
  return allocateIterator<AdjacencyEntry>(
      [&] { return std::make_unique<AdjacencyScan>(std::move(*edges), direction); });
}

Result<StoreIteratorPtr<EdgeEntry>> LayoutAStore::edgesByLabel(Transaction txn,
                                                               std::string_view label,
                                                               ScanBookmark* bookmark) {
  // This lookup does not register the label, so asking for an unknown one writes nothing.
  auto labelId = lookupLabelId(txn, ElementKind::kEdge, label);
  if (!labelId) return fail(labelId.error());
  if (!*labelId) {
    // No scan will run for an unknown label, so the bookmark is marked finished here, just as a
    // scan does when its rows run out.
    Pager(bookmark).finished();
    return emptyIterator<EdgeEntry>();
  }
  auto cursor = Cursor::open(txn, dbi(Table::kEdgeLabels), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<EdgeEntry>([&] {
    // The id selects the rows, while the label text is copied so that the iterator does not depend
    // on the caller's view.
    return std::make_unique<EdgeLabelScan>(*this, txn, std::move(*cursor), **labelId,
                                           std::string(label), bookmark);
  });
}

Result<std::optional<EdgeRecord>> LayoutAStore::getEdgeRecord(Transaction txn,
                                                              std::uint64_t edgeId) {
  auto record = findEdgeById(txn, edgeId);
  if (!record) return fail(record.error());
  // An unknown edge and a record too short to read both give an empty result, not an error. The
  // size test also comes before the unchecked dereference of the parsed record below.
  if (!*record || (*record)->size() < kOldEdgeRecordSize) return std::optional<EdgeRecord>();
  const EdgeRecordFields fields = *parseEdgeRecord(**record);
  return std::optional<EdgeRecord>(
      EdgeRecord{fields.edgeId, fields.weight, fields.timestamp, fields.hasProperties});
}

Result<std::optional<PropertyValue>> LayoutAStore::getEdgeProperty(Transaction txn,
                                                                   std::uint64_t edgeId,
                                                                   std::string_view key) {
  // The property row is read first, so a stored row named weight would win over the record. For
  // other keys this single read settles the answer, whether or not the edge exists.
  auto stored = get(txn, Table::kMain, edgePropertyKey(edgeId, key));
  if (!stored) return fail(stored.error());
  if (*stored) return std::optional<PropertyValue>(deserializeValue(**stored, valueForm_));
  if (key != kWeightKey) return std::optional<PropertyValue>();
  // The weight lives in the edge record, not in a property row; a record weight of 0 is
  // an edge without one, as the key listing says.
  auto record = findEdgeById(txn, edgeId);
  if (!record) return fail(record.error());
  // No edge and an unreadable record both mean there is no weight to report.
  if (!*record || (*record)->size() < kOldEdgeRecordSize) return std::optional<PropertyValue>();
  const double weight = parseEdgeRecord(**record)->weight;
  if (weight == 0) return std::optional<PropertyValue>();
  // The weight comes back as a double even if it was given as an integer: 3 is returned as 3.0.
  return std::optional<PropertyValue>(PropertyValue::ofDouble(weight));
}

Result<StoreIteratorPtr<PropertyEntry>> LayoutAStore::edgeProperties(Transaction txn,
                                                                     std::uint64_t edgeId) {
  // The edge itself is not looked up, so an unknown id gives an iterator with no entries rather
  // than an error. The weight is not among the entries; getEdgeProperty returns it.
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<PropertyEntry>([&] {
    return std::make_unique<EdgePropertyScan>(std::move(*cursor), edgePropertyPrefix(edgeId),
                                              valueForm_);
  });
}

Result<StoreIteratorPtr<std::string>> LayoutAStore::edgePropertyKeys(Transaction txn,
                                                                     std::uint64_t edgeId) {
  auto record = findEdgeById(txn, edgeId);
  if (!record) return fail(record.error());
  // Stays 0 when the edge is unknown or its record is too short, so the listing then holds only
  // the names found in property rows.
  double weight = 0;
  if (*record && (*record)->size() >= kOldEdgeRecordSize) {
    weight = parseEdgeRecord(**record)->weight;
  }
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  // "weight" first when the record holds a non-zero weight, then the property rows.
  std::optional<std::string> first;
  // Zero counts as no weight, in line with getEdgeProperty. An edge with weight 2.5 and a property
  // since lists weight, then since; with weight 0 it lists since alone.
  if (weight != 0) first.emplace(kWeightKey);
  return allocateIterator<std::string>([&] {
    return std::make_unique<PropertyKeyScan>(std::move(*cursor), edgePropertyPrefix(edgeId),
                                             std::move(first));
  });
}

}  // namespace korvane::storage::layout_a
