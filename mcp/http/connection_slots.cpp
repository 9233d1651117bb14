#include "mcp/http/connection_slots.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <algorithm>
#include <new>

namespace korvane::mcp::http {

ConnectionSlots::ConnectionSlots(const HttpLimits& limits, HttpGauges* gauges)
    : limits_(limits),
      gauges_(gauges),
      maxUnproven_(std::clamp<std::size_t>(limits.maxConnectionsUnproven, 1,
                                           std::max<std::size_t>(limits.maxConnections, 1))) {}

bool ConnectionSlots::hasRoom() const {
  return connections_.size() < limits_.maxConnections && unproven_ < maxUnproven_;
}

void ConnectionSlots::publish() {
  if (gauges_ == nullptr) return;
  gauges_->connections.store(connections_.size());
  gauges_->beforeHead.store(beforeHead_);
  gauges_->unproven.store(unproven_);
}

void ConnectionSlots::tellToEnd(Entry& entry) {
  if (entry.ending->exchange(true)) return;
  ++ending_;
  ::shutdown(entry.socket.get(), SHUT_RDWR);
}

void ConnectionSlots::setStage(Entry& entry, Stage stage) {
  if (entry.stage == Stage::kBeforeHead) --beforeHead_;
  if (entry.stage != Stage::kProven) --unproven_;
  entry.stage = stage;
  if (stage == Stage::kBeforeHead) ++beforeHead_;
  if (stage != Stage::kProven) ++unproven_;
  publish();
}

bool ConnectionSlots::makeRoom(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  if (hasRoom()) return true;
  if (ending_ == 0) {
    for (auto& [order, entry] : connections_) {
      if (entry.stage == Stage::kProven || entry.ending->load()) continue;
      tellToEnd(entry);
      break;
    }
  }
  return freed_.wait_for(lock, wait, [&] { return hasRoom(); });
}

void ConnectionSlots::endUnproven() {
  std::lock_guard lock(mutex_);
  for (auto& [order, entry] : connections_) {
    if (entry.stage != Stage::kProven) tellToEnd(entry);
  }
}

std::optional<ConnectionSlots::Ticket> ConnectionSlots::take(const PeerAddress& peer, int fd) {
  UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!copy.valid()) return std::nullopt;
  std::lock_guard lock(mutex_);
  const std::uint64_t order = nextOrder_++;
  bool counted = false;
  try {
    auto ending = std::make_shared<std::atomic<bool>>(false);
    if (!peer.loopback) {
      std::size_t& count = perPeer_[peer.key];
      if (count >= limits_.maxConnectionsPerPeer) return std::nullopt;
      ++count;
      counted = true;
    }
    auto [entry, added] =
        connections_.emplace(order, Entry{std::move(copy), ending, Stage::kBeforeHead});
    (void)added;
    ++beforeHead_;
    ++unproven_;
    publish();
    return Ticket{order, std::move(ending)};
  } catch (const std::bad_alloc&) {
    if (counted) {
      auto found = perPeer_.find(peer.key);
      if (found != perPeer_.end() && --found->second == 0) perPeer_.erase(found);
    }
    return std::nullopt;
  }
}

bool ConnectionSlots::headArrived(std::uint64_t order) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(order);
  if (found == connections_.end() || found->second.ending->load()) return false;
  if (found->second.stage == Stage::kBeforeHead) setStage(found->second, Stage::kUnproven);
  return true;
}

bool ConnectionSlots::proven(std::uint64_t order) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(order);
  if (found == connections_.end() || found->second.ending->load()) return false;
  if (found->second.stage != Stage::kProven) {
    setStage(found->second, Stage::kProven);
    freed_.notify_all();
  }
  return true;
}

void ConnectionSlots::answered(std::uint64_t order) {
  std::lock_guard lock(mutex_);
  auto found = connections_.find(order);
  if (found != connections_.end() && found->second.stage == Stage::kProven) {
    setStage(found->second, Stage::kUnproven);
  }
}

void ConnectionSlots::release(const PeerAddress& peer, std::uint64_t order) {
  std::lock_guard lock(mutex_);
  if (auto found = connections_.find(order); found != connections_.end()) {
    Entry& entry = found->second;
    if (entry.stage == Stage::kBeforeHead) --beforeHead_;
    if (entry.stage != Stage::kProven) --unproven_;
    if (entry.ending->load()) --ending_;
    connections_.erase(found);
  }
  if (!peer.loopback) {
    auto found = perPeer_.find(peer.key);
    if (found != perPeer_.end() && --found->second == 0) perPeer_.erase(found);
  }
  publish();
  freed_.notify_all();
}

}  // namespace korvane::mcp::http
