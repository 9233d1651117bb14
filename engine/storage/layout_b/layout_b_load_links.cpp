// The link rows of a bulk load that was killed between committing its edges and
// writing their links (see kLoadLinksKey).

#include "base/byte_order.h"
#include "base/log.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::storage::layout_b {

namespace {

// Edges handled per logged transaction: bounds the log record and its buffer.
constexpr std::uint64_t kEdgesPerTransaction = 100'000;

}  // namespace

// Passes on only success or failure; the edge count of the repair is dropped.
Result<void> LayoutBStore::finishInterruptedWork() {
  auto repaired = completeInterruptedLoad();
  if (!repaired) return fail(repaired.error());
  return {};
}

Result<std::uint64_t> LayoutBStore::completeInterruptedLoad() {
  std::uint64_t from = 0;
  {
    // The marker is read in a block of its own, and `from` copies its number out, so this
    // transaction is over before the first beginWrite() below.
    EnvTxn txn(environment_);
    KORVANE_TRY_VOID(txn.begin(true));
    auto marker = get(txn.get(), Table::kCatalog, kLoadLinksKey);
    if (!marker) return fail(marker.error());
    if (!*marker) return std::uint64_t{0};
    if ((*marker)->size() != 8) return fail(Error::MalformedValue);
    from = loadBe64((*marker)->data());
  }
  log::warn("lmdb_b", "a bulk load did not finish; writing the links of its edges");
  std::uint64_t seen = 0;
  std::string resume;  // the first edge key of the next transaction
  // Each round is one write transaction. With 250,000 edge rows the rounds handle 100,000, 100,000
  // and 50,000, and the last one meets the end of the table and sets `done`.
  for (bool done = false; !done;) {
    auto begun = beginWrite();
    if (!begun) return fail(begun.error());
    Transaction txn = *begun;
    // A lambda gives every failure inside the round one exit, where the transaction is aborted.
    // Its cursor is also gone before the commit or abort.
    auto step = [&]() -> Result<void> {
      auto weightId = dictLookup(txn, Table::kEdgePropertyDict, "weight");
      if (!weightId) return fail(weightId.error());
      auto cursor = Cursor::open(txn, dbi(Table::kEdges), Error::LmdbCursorOpenFailed);
      if (!cursor) return fail(cursor.error());
      std::uint64_t handled = 0;
      auto row = resume.empty() ? cursor->first() : cursor->seek(resume);
      for (;; row = cursor->next()) {
        if (!row) return fail(row.error());
        if (!*row) {
          done = true;
          break;
        }
        const auto [key, value] = **row;
        // The row that exceeds the limit is not handled here: its key is copied, and the next
        // round seeks to it and starts there.
        if (handled == kEdgesPerTransaction) {
          resume.assign(key);
          break;
        }
        ++handled;
        if (key.size() != 8 || value.size() != 16) return fail(Error::MalformedValue);
        const std::uint64_t edgeId = loadBe64(key.data());
        // Edges numbered before the load already have their links. They still count as handled, so
        // the limit bounds the rows read, not only the links written.
        if (counterOf(edgeId) < from) continue;
        ++seen;
        const std::uint64_t out = loadBe64(value.data());
        const std::uint64_t in = loadBe64(value.data() + 8);
        // The bits stay 0 when the edge has no weight, or one that is not a real number.
        std::uint64_t bits = 0;
        if (*weightId) {
          auto stored = get(txn, Table::kEdgeProperties, propertyRowKey(edgeId, **weightId));
          if (!stored) return fail(stored.error());
          if (*stored) {
            auto weight = decodeSortableValue(**stored);
            if (weight && weight->isReal()) bits = doubleBits(weight->asDouble());
          }
        }
        char buffer[8];
        const std::string_view linkValue = linkRowValue(bits, buffer);
        // Each edge gets two link rows, one under each end, with the ends swapped and the same
        // value.
        KORVANE_TRY_VOID(walPut(txn, Table::kLinks, linkRow(out, kLinkOut, in, edgeId), linkValue));
        KORVANE_TRY_VOID(walPut(txn, Table::kLinks, linkRow(in, kLinkIn, out, edgeId), linkValue));
      }
      // The marker goes in the same transaction as the last links. If the process dies earlier the
      // marker is still there, and the next run starts again at the first edge and writes the same
      // rows over.
      if (done) {
        auto removed = walDel(txn, Table::kCatalog, kLoadLinksKey);
        if (!removed) return fail(removed.error());
      }
      return {};
    };
    if (auto stepped = step(); !stepped) {
      abort(txn);
      return fail(stepped.error());
    }
    KORVANE_TRY_VOID(commit(txn));
  }
  log::info("lmdb_b", "wrote the links of ", seen, " edges of the unfinished load");
  return seen;
}

}  // namespace korvane::storage::layout_b
