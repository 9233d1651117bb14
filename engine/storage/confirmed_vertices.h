#pragma once
// The vertices the open write transaction has already seen: made by it, or read from
// it as present. A write script reads an edge's ends (V(id)) just before addEdge
// checks them again, and sets a new vertex's properties just after making it; the
// second look is answered here instead of by another LMDB read.
//
// A fixed number of slots, so nothing grows with the transaction; a slot a later id
// takes simply forgets the earlier one, which is then read again. Only presence is
// kept, never absence, so a forgotten id costs a read and never a wrong answer.
// The owner clears it whenever a write transaction begins or ends and whenever a
// vertex is deleted: a vertex removed in the transaction must be read as gone. Only
// the thread of the write transaction touches it (LMDB admits one writer), so it
// carries no lock.

#include <array>
#include <cstddef>
#include <cstdint>

namespace korvane::storage {

class ConfirmedVertices {
 public:
  bool contains(std::uint64_t vertexId) const {
    const Slot& slot = slots_[slotOf(vertexId)];
    return slot.used && slot.vertexId == vertexId;
  }

  void note(std::uint64_t vertexId) {
    slots_[slotOf(vertexId)] = Slot{vertexId, true};
    noted_ = true;
  }

  void clear() {
    if (!noted_) return;
    slots_.fill(Slot{});
    noted_ = false;
  }

 private:
  struct Slot {
    std::uint64_t vertexId = 0;
    bool used = false;
  };
  static constexpr std::size_t kSlots = 64;

  // Ids of one label (Layout B) differ in their low bits; a multiplicative mix spreads
  // ids of every shape over the slots.
  static std::size_t slotOf(std::uint64_t vertexId) {
    return static_cast<std::size_t>((vertexId * 0x9E3779B97F4A7C15ull) >> 58);
  }

  std::array<Slot, kSlots> slots_{};
  // Whether any slot may be in use: a transaction that noted nothing clears for free.
  bool noted_ = false;
};

}  // namespace korvane::storage
