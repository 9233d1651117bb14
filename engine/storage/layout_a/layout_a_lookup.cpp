// Layout A property index lookups: the vertices whose indexed property satisfies a
// predicate, and the first vertex with a given value (through the index, or by a
// capped scan of every vertex when the key has no usable index).

#include <limits>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/storage/index_predicates.h"
#include "engine/storage/layout_a/layout_a_paging.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/property_match.h"
#include "engine/storage/unindexed_scan.h"

namespace korvane::storage::layout_a {

namespace {

// The rows of one key's index that may satisfy a predicate, as vertex ids. A row's
// value form only names a candidate (numbers share the form of their double, so 2^53
// and 2^53 + 1 have one form): each candidate's live value decides. Rows whose vertex
// is gone are skipped and reported when the iterator is destroyed.
class IndexScan final : public StoreIterator<std::uint64_t> {
 public:
  IndexScan(LayoutAStore& store, MDB_txn* txn, Cursor cursor, std::string name, std::string prefix,
            PredicateKind op, const PropertyValue& value, const PropertyValue* upper,
            ScanBookmark* bookmark)
      : store_(store),
        txn_(txn),
        cursor_(std::move(cursor)),
        name_(std::move(name)),
        prefix_(std::move(prefix)),
        op_(op),
        value_(value),
        upperValue_(upper ? std::optional<PropertyValue>(*upper) : std::nullopt),
        kindByte_(indexKindByte(value)),
        pager_(bookmark) {
    bound_ = prefix_ + encodeIndexValue(value);
    if (upper) upper_ = prefix_ + encodeIndexValue(*upper);
  }

  ~IndexScan() override {
    if (dangling_ == 0) return;
    log::error(log_scope::kLmdb, "property index '", name_, "': ", dangling_,
               " entries point at vertices that no longer exist and were skipped. The index is "
               "out of step with the data, which is an engine bug: please report it "
               "(korvanedb-admin check counts them).");
  }

  Result<std::optional<std::uint64_t>> next() override {
    while (!done_) {
      auto row = started_ ? cursor_.next() : first();
      started_ = true;
      if (!row) return fail(row.error());
      if (!*row || !accepts((*row)->key)) return end();
      const std::string_view key = (*row)->key;
      const std::uint64_t id = loadBe64(key.data() + key.size() - 8);
      auto exists = store_.get(txn_, Table::kMain, vertexRowKey(id));
      if (!exists) return fail(exists.error());
      if (!*exists) {
        if (dangling_ != std::numeric_limits<std::uint32_t>::max()) ++dangling_;
        continue;
      }
      auto live = store_.getVertexProperty(txn_, id, name_);
      if (!live) return fail(live.error());
      if (!*live || !propertyMatches(**live, op_, value_, upperValue_ ? &*upperValue_ : nullptr)) {
        continue;
      }
      if (pager_.take(key)) done_ = true;
      return std::optional<std::uint64_t>(id);
    }
    return std::optional<std::uint64_t>();
  }

 private:
  // Where the candidates start: the lowest value of the search value's kind for lt and
  // lte, else the search value's own form (rows of an equal form are candidates for
  // every predicate, gt included: the form may stand for a larger value).
  Result<std::optional<CursorRow>> first() {
    if (auto after = pager_.resumeAfter()) return seekAfter(cursor_, *after);
    // A case-blind substring test reads every row of the value's kind.
    if (op_ == PredicateKind::kLt || op_ == PredicateKind::kLte ||
        op_ == PredicateKind::kContainingIgnoreCase) {
      std::string start = prefix_;
      if (kindByte_) start.push_back(static_cast<char>(*kindByte_));
      return cursor_.seek(start);
    }
    return cursor_.seek(bound_);
  }

  // Whether the row can still hold a candidate; the first that cannot ends the scan.
  bool accepts(std::string_view key) const {
    if (key.size() < prefix_.size() + 8 || !key.starts_with(prefix_)) return false;
    const std::string_view form = key.substr(0, key.size() - 8);
    switch (op_) {
      case PredicateKind::kEq:
        if (form != bound_) return false;
        break;
      case PredicateKind::kLt:
      case PredicateKind::kLte:
        if (form > std::string_view(bound_)) return false;
        break;
      case PredicateKind::kInside:
      case PredicateKind::kBetween:
        if (!upper_ || form > std::string_view(*upper_)) return false;
        break;
      case PredicateKind::kStartingWith:
        if (!key.starts_with(bound_)) return false;
        break;
      default: break;
    }
    // A range never leaves the value's kind.
    if (kindByte_ && op_ != PredicateKind::kEq && op_ != PredicateKind::kStartingWith &&
        static_cast<std::uint8_t>(key[prefix_.size()]) != *kindByte_) {
      return false;
    }
    return true;
  }

  Result<std::optional<std::uint64_t>> end() {
    done_ = true;
    pager_.finished();
    return std::optional<std::uint64_t>();
  }

  LayoutAStore& store_;
  MDB_txn* txn_;
  Cursor cursor_;
  std::string name_;
  std::string prefix_;
  PredicateKind op_;
  PropertyValue value_;
  std::optional<PropertyValue> upperValue_;
  std::optional<std::uint8_t> kindByte_;
  std::string bound_;
  std::optional<std::string> upper_;
  Pager pager_;
  std::uint32_t dangling_ = 0;
  bool started_ = false;
  bool done_ = false;
};

// Whether any vertex registration names the key (older registrations may carry other
// bytes after the kind byte).
Result<bool> hasVertexRegistration(LayoutAStore& store, MDB_txn* txn, std::string_view key) {
  auto cursor =
      Cursor::open(txn, store.dbi(Table::kIndexedProperties), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->seek(std::string_view("\0", 1));; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || (*row)->key.empty() || (*row)->key[0] != '\0') return false;
    if ((*row)->key.size() >= 3 && (*row)->key.substr(3) == key) return true;
  }
}

}  // namespace

Result<StoreIteratorPtr<std::uint64_t>> LayoutAStore::findVerticesByProperty(
    Transaction txn, std::string_view propertyKey, PredicateKind predicate,
    const PropertyValue& value, const PropertyValue* upper, ScanBookmark* bookmark) {
  auto registered = hasVertexRegistration(*this, txn, propertyKey);
  if (!registered) return fail(registered.error());
  if (!*registered) return fail(Error::PropertyNotIndexed);
  auto complete = isIndexComplete(txn, propertyKey);
  if (!complete) return fail(complete.error());
  if (!*complete) return fail(Error::PropertyNotIndexed);
  auto prefix = indexRowPrefix(propertyKey);
  if (!prefix) return fail(prefix.error());
  if (!indexServesPredicate(predicate)) {
    Pager(bookmark).finished();
    return emptyIterator<std::uint64_t>();
  }
  auto cursor = Cursor::open(txn, dbi(Table::kPropertyIndex), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  return allocateIterator<std::uint64_t>([&] {
    return std::make_unique<IndexScan>(*this, txn, std::move(*cursor), std::string(propertyKey),
                                       std::move(*prefix), predicate, value, upper, bookmark);
  });
}

void LayoutAStore::warnUnindexedLookup(std::string_view key) {
  std::lock_guard lock(warnedLock_);
  if (warned_.find(key) != warned_.end()) return;
  warned_.emplace(key);
  log::warn(log_scope::kLmdb, "lookup by '", key,
            "' has no index -- scanning every vertex (correct, but slow). Register an index on '",
            key, "'. (Logged once per key.)");
}

Result<std::optional<std::uint64_t>> LayoutAStore::scanForVertexByKey(MDB_txn* txn,
                                                                      std::string_view key,
                                                                      const PropertyValue& value,
                                                                      Deadline deadline) {
  warnUnindexedLookup(key);
  UnindexedScanBudget budget(key, deadline);
  auto cursor = Cursor::open(txn, dbi(Table::kMain), Error::LmdbCursorOpenFailed);
  if (!cursor) return fail(cursor.error());
  for (auto row = cursor->seek(kVertexRowPrefix);; row = cursor->next()) {
    if (!row) return fail(row.error());
    if (!*row || !(*row)->key.starts_with(kVertexRowPrefix)) return std::optional<std::uint64_t>();
    if ((*row)->key.size() != 10) continue;
    KORVANE_TRY_VOID(budget.take());
    const std::uint64_t id = loadBe64((*row)->key.data() + 2);
    auto stored = getVertexProperty(txn, id, key);
    if (!stored) return fail(stored.error());
    if (*stored && propertyMatches(**stored, PredicateKind::kEq, value, nullptr)) {
      return std::optional<std::uint64_t>(id);
    }
  }
}

Result<std::optional<std::uint64_t>> LayoutAStore::findVertexByKey(Transaction txn,
                                                                   std::string_view propertyKey,
                                                                   const PropertyValue& value,
                                                                   Deadline deadline) {
  auto found =
      findVerticesByProperty(txn, propertyKey, PredicateKind::kEq, value, nullptr, nullptr);
  if (!found) {
    if (found.error() == Error::PropertyNotIndexed) {
      return scanForVertexByKey(txn, propertyKey, value, deadline);
    }
    return fail(found.error());
  }
  auto first = (*found)->next();
  if (!first) return fail(first.error());
  return *first;
}

}  // namespace korvane::storage::layout_a
