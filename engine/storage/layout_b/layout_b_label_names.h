#pragma once
// The names of label ids, kept in memory once read from a committed snapshot. A
// dictionary id never changes its name (dictionaries only grow), so a name once seen
// committed stays right for the life of the store; a name read inside a write
// transaction could still be rolled back and is not kept. Lookups take no lock.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::storage::layout_b {

class LabelNames {
 public:
  LabelNames() = default;
  ~LabelNames() { clear(); }
  LabelNames(const LabelNames&) = delete;
  LabelNames& operator=(const LabelNames&) = delete;

  // The kept name of `id`, or nullptr. The text lives until clear().
  const std::string* find(std::uint16_t id) const {
    const Slot* chunk = chunks_[id / kChunkSize].load(std::memory_order_acquire);
    if (chunk == nullptr) return nullptr;
    return chunk[id % kChunkSize].load(std::memory_order_acquire);
  }

  // Keeps `name` for `id` (the first one kept wins) and returns the kept text.
  const std::string* remember(std::uint16_t id, std::string_view name);

  // Forgets every name. Only while no lookup runs (the store is closing).
  void clear();

 private:
  using Slot = std::atomic<const std::string*>;
  static constexpr std::size_t kChunkSize = 256;
  static constexpr std::size_t kChunks = 65536 / kChunkSize;

  std::array<std::atomic<Slot*>, kChunks> chunks_{};
};

}  // namespace korvane::storage::layout_b
