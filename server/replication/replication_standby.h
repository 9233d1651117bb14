#pragma once
// The standby side of replication: one connection to the leader at a time, applying
// the snapshots and log records it sends to read-only copies of its databases; a
// watchdog that ends a connection gone silent; and failover, which either follows an
// earlier-ranked standby that took over or promotes this server.
//
// A standby follows only a leader that proves it holds the fleet's secret and whose
// term is not below the one this server last knew. Promotion raises the term, so the
// old leader, once it meets the new term, stops taking writes.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "server/replication/replication_config.h"
#include "server/replication/replication_term.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::server::replication {

class ReplicationChannel;

struct LeaderAddress {
  std::string host;
  std::uint16_t port = 0;
};

// "host:port", split at the last ':'. InvalidLeaderAddr without a ':'; the port's
// errors (InvalidCharacter, Overflow).
Result<LeaderAddress> parseLeaderAddress(std::string_view text);

class ReplicationStandby {
 public:
  // Marks the Registry standby (every database read-only) and starts following.
  // Called on promotion, from the standby's thread, after the databases became
  // writable: the server starts its own leader there.
  using PromoteHandler = std::function<void()>;
  static Result<std::unique_ptr<ReplicationStandby>> start(storage::Registry& registry,
                                                           ReplicationConfig config,
                                                           std::string_view leaderAddress,
                                                           std::shared_ptr<ReplicationTerm> term,
                                                           PromoteHandler onPromoted);
  ~ReplicationStandby();
  ReplicationStandby(const ReplicationStandby&) = delete;
  ReplicationStandby& operator=(const ReplicationStandby&) = delete;

  void stop();
  bool promoted() const { return promoted_.load(); }
  std::uint32_t rank() const { return rank_.load(); }

 private:
  ReplicationStandby(storage::Registry& registry, ReplicationConfig config, LeaderAddress leader,
                     std::shared_ptr<ReplicationTerm> term, PromoteHandler onPromoted);

  void run();
  void stream();
  bool failover();
  void promote();
  void runOnPromote(const std::string& command);
  int failoverTimeoutMillis() const;
  void pause(int millis);

  struct Connection;
  Result<void> onMessage(Connection& connection, std::uint8_t type, std::uint32_t length);
  Result<void> applyWal(Connection& connection, std::string_view body);
  Result<void> receiveSnapshot(Connection& connection, std::string_view body);
  void watchdog(Connection& connection);
  // Marks a stretch where the standby works on what it received (writes a snapshot
  // chunk, installs a snapshot, applies the log). A slow disk there is the standby's
  // own delay, not the leader's silence: the watchdog leaves it out, and the silence
  // limit counts again from when the work ends.
  class OwnWork {
   public:
    explicit OwnWork(ReplicationStandby& standby) : standby_(standby) {
      standby_.ownWork_.fetch_add(1);
    }
    ~OwnWork();
    OwnWork(const OwnWork&) = delete;
    OwnWork& operator=(const OwnWork&) = delete;

   private:
    ReplicationStandby& standby_;
  };

  storage::Registry& registry_;
  ReplicationConfig config_;
  std::shared_ptr<ReplicationTerm> term_;
  PromoteHandler onPromoted_;

  std::mutex leaderMutex_;
  LeaderAddress leader_;

  // The silence clock's reading at the last message from the primary (or at the end
  // of our own slow work); 0 before the first.
  std::atomic<std::int64_t> lastHeard_{0};
  std::atomic<int> ownWork_{0};
  std::atomic<std::uint32_t> rank_{0};
  std::vector<std::string> succession_;
  std::atomic<bool> promoted_{false};
  std::atomic<bool> running_{true};

  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
  std::mutex connectionMutex_;
  ReplicationChannel* current_ = nullptr;
  std::thread thread_;
};

}  // namespace korvane::server::replication
