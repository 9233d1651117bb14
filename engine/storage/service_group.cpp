// Group commit: writers that wait beside each other share one durable commit (see
// the top of service.h). The shared LMDB write transaction is begun, committed and
// aborted only on its leader's thread: LMDB's writer lock belongs to that thread.

#include <algorithm>
#include <utility>

#include "engine/storage/commit_group.h"
#include "engine/storage/service.h"

namespace korvane::storage {

Result<void> TransactionAccess::endInGroup(bool merge) {
  std::shared_ptr<CommitGroup> group = std::move(group_);
  Service* service = service_;
  Transaction txn = std::exchange(txn_, nullptr);
  if (leads_) {
    // The leader writes in the shared transaction itself: no follower has run yet, so
    // giving up drops nothing of theirs.
    if (!merge && txn != nullptr) service->graph().abort(txn);
    auto committed = service->finishGroup(*group, merge && txn != nullptr);
    release();
    return committed;
  }
  Result<void> own;
  if (txn != nullptr) {
    if (merge) {
      own = service->graph().commit(txn);
    } else {
      service->graph().abort(txn);
    }
  }
  // A follower holds no lock of the Service: its leader holds them for the group.
  service_ = nullptr;
  service->returnTurn(*group);
  if (!merge || !own) return own;
  return service->awaitGroupEnd(*group);
}

std::uint32_t Service::writersInLine() {
  std::lock_guard lock(groupMutex_);
  return forming_ ? static_cast<std::uint32_t>(forming_->line.size()) : 0;
}

Result<TransactionAccess> Service::beginGroupedWrite(Deadline deadline) {
  if (closed()) return fail(Error::EnvClosed);
  touch();
  GroupWaiter waiter;
  {
    std::unique_lock lock(groupMutex_);
    if (forming_ && forming_->writers < kMaxGroupWriters) {
      waiter.group = forming_;
      ++waiter.group->writers;
      waiter.group->line.push_back(&waiter);
      while (waiter.call == GroupWaiter::Call::kNone) {
        if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout &&
            waiter.call == GroupWaiter::Call::kNone) {
          auto& line = waiter.group->line;
          line.erase(std::find(line.begin(), line.end(), &waiter));
          --waiter.group->writers;
          return fail(Error::TraversalTimeout);
        }
      }
    } else {
      waiter.group = std::make_shared<CommitGroup>();
      waiter.group->writers = 1;
      forming_ = waiter.group;
      waiter.call = GroupWaiter::Call::kLead;
    }
  }
  if (waiter.call == GroupWaiter::Call::kTurn) return takeTurn(waiter.group);
  return leadGroup(waiter.group, deadline);
}

Result<TransactionAccess> Service::leadGroup(const std::shared_ptr<CommitGroup>& group,
                                             Deadline deadline) {
  if (!writeMutex_.try_lock_until(deadline)) {
    passLead(group);
    return fail(Error::TraversalTimeout);
  }
  if (auto entered = enterLifecycle(deadline); !entered) {
    writeMutex_.unlock();
    passLead(group);
    return fail(entered.error());
  }
  // From here on the access owns the write mutex and the lifecycle lock.
  TransactionAccess access(*this, nullptr, true);
  auto parent = graph_->beginWrite();
  if (!parent) {
    passLead(group);
    return fail(parent.error());
  }
  {
    std::lock_guard lock(groupMutex_);
    group->parent = *parent;
  }
  access.txn_ = *parent;
  access.group_ = group;
  access.leads_ = true;
  return access;
}

void Service::passLead(const std::shared_ptr<CommitGroup>& group) {
  std::lock_guard lock(groupMutex_);
  --group->writers;
  if (group->line.empty()) {
    group->open = false;
    if (forming_ == group) forming_.reset();
    return;
  }
  GroupWaiter* next = group->line.front();
  group->line.pop_front();
  next->call = GroupWaiter::Call::kLead;
  next->wake.notify_one();
}

Result<TransactionAccess> Service::takeTurn(const std::shared_ptr<CommitGroup>& group) {
  auto nested = graph_->beginNestedWrite(group->parent);
  if (!nested) {
    returnTurn(*group);
    return fail(nested.error());
  }
  TransactionAccess access(*this, *nested, true);
  access.group_ = group;
  return access;
}

void Service::returnTurn(CommitGroup& group) {
  std::lock_guard lock(groupMutex_);
  // The turn goes straight on to the next in line: one wake-up per writer, not two.
  if (!group.line.empty() && graph_->recordedBytes() < kMaxGroupBytes) {
    handTurn(group);
    return;
  }
  group.turnOut = false;
  group.turnBack.notify_one();
}

void Service::handTurn(CommitGroup& group) {
  GroupWaiter* next = group.line.front();
  group.line.pop_front();
  next->call = GroupWaiter::Call::kTurn;
  group.turnOut = true;
  next->wake.notify_one();
}

Result<void> Service::awaitGroupEnd(CommitGroup& group) {
  std::unique_lock lock(groupMutex_);
  group.endedCv.wait(lock, [&] { return group.ended; });
  return group.result;
}

Result<void> Service::finishGroup(CommitGroup& group, bool leaderWrote) {
  std::unique_lock lock(groupMutex_);
  // A leader that gave up has aborted the shared transaction: its line goes on to
  // a group of its own.
  while (leaderWrote && !group.line.empty() && graph_->recordedBytes() < kMaxGroupBytes) {
    handTurn(group);
    group.turnBack.wait(lock, [&] { return !group.turnOut; });
  }
  group.open = false;
  if (forming_.get() == &group) forming_.reset();
  if (!group.line.empty()) {
    // The group is full (or its leader gave up): the writers still in line form the
    // next one, led by the oldest of them.
    auto next = std::make_shared<CommitGroup>();
    next->line = std::move(group.line);
    group.line.clear();
    next->writers = static_cast<std::uint32_t>(next->line.size());
    for (GroupWaiter* waiter : next->line) waiter->group = next;
    GroupWaiter* leader = next->line.front();
    next->line.pop_front();
    leader->call = GroupWaiter::Call::kLead;
    leader->wake.notify_one();
    if (!forming_) forming_ = std::move(next);
  }
  Transaction parent = std::exchange(group.parent, nullptr);
  lock.unlock();

  Result<void> result;
  if (leaderWrote) result = graph_->commit(parent);

  lock.lock();
  group.ended = true;
  group.result = result;
  group.endedCv.notify_all();
  return result;
}

}  // namespace korvane::storage
