#pragma once
// The writers that share one durable commit (see Service): the leader began the
// shared write transaction on its own thread and commits it there; each follower
// runs its write as a transaction nested in it, one at a time, handed the turn by
// the leader or by the follower before it, and handing it on (back to the leader
// when nobody waits). Every field is guarded by the Service's group
// mutex, except `parent`, which the turn hands over with it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>

#include "base/error.h"
#include "engine/storage/graph_store.h"

namespace korvane::storage {

// Writers one group carries at most, and the logged bytes after which it takes no
// more: a longer line would hold its first writers back.
inline constexpr std::uint32_t kMaxGroupWriters = 64;
inline constexpr std::size_t kMaxGroupBytes = std::size_t{1} << 20;

struct CommitGroup;

// A writer waiting in a group's line, on its own thread's stack.
struct GroupWaiter {
  enum class Call : std::uint8_t { kNone, kTurn, kLead };
  Call call = Call::kNone;
  // Its group; a line the leader cannot serve any more moves on to a group of its own.
  std::shared_ptr<CommitGroup> group;
  std::condition_variable wake;
};

struct CommitGroup {
  std::deque<GroupWaiter*> line;  // followers waiting for their turn, oldest first
  std::uint32_t writers = 0;      // the leader and every follower that joined
  bool open = true;               // new writers may join
  Transaction parent = nullptr;   // the shared write transaction
  bool turnOut = false;           // a follower holds the turn
  std::condition_variable turnBack;
  bool ended = false;
  Result<void> result;  // of the commit of `parent`, once ended
  std::condition_variable endedCv;
};

}  // namespace korvane::storage
