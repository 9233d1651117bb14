/*
 * Keeps label names in a two-level table of atomics that threads fill without a lock. remember()
 * publishes a chunk of slots and then the text in its slot, each by compare-exchange, so the loser
 * of a race frees its own copy and uses the winner's. clear() detaches each chunk and frees its
 * texts before the chunk.
 */
#include "engine/storage/layout_b/layout_b_label_names.h"

#include <memory>

namespace korvane::storage::layout_b {

const std::string* LabelNames::remember(std::uint16_t id, std::string_view name) {
  // Id 600 falls in chunk 2, slot 88.
  std::atomic<Slot*>& chunkSlot = chunks_[id / kChunkSize];
  Slot* chunk = chunkSlot.load(std::memory_order_acquire);
  if (chunk == nullptr) {
    auto fresh = std::make_unique<Slot[]>(kChunkSize);  // every slot empty
    // A failed exchange loads the winner's chunk into `chunk`, so both outcomes go on with the
    // published one.
    if (chunkSlot.compare_exchange_strong(chunk, fresh.get(), std::memory_order_acq_rel)) {
      chunk = fresh.release();
    }
  }
  Slot& slot = chunk[id % kChunkSize];
  const std::string* kept = slot.load(std::memory_order_acquire);
  if (kept != nullptr) return kept;
  auto text = std::make_unique<const std::string>(name);
  if (slot.compare_exchange_strong(kept, text.get(), std::memory_order_acq_rel)) {
    return text.release();
  }
  return kept;
}

void LabelNames::clear() {
  for (auto& chunkSlot : chunks_) {
    Slot* chunk = chunkSlot.exchange(nullptr, std::memory_order_acq_rel);
    if (chunk == nullptr) continue;
    for (std::size_t i = 0; i < kChunkSize; ++i) delete chunk[i].load(std::memory_order_relaxed);
    delete[] chunk;
  }
}

}  // namespace korvane::storage::layout_b
