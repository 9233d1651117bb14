#pragma once
// The leader side of replication: a listener on the instance's bind address and
// replication port, and a session per standby that sends the succession list, a
// compact snapshot of every open database, then what each database's write-ahead log
// gains, with heartbeats while idle.
//
// Only committed records leave: a session reads the log's end while no writer is
// inside a transaction (the database's write mutex), so a record whose commit fails
// and is cut back is never shipped. A snapshot starts at such an end too: every
// record below it is in the copy, and records above it that the copy also holds are
// skipped by the standby's applied id.

#include <atomic>
#include <cstdint>
#include <functional>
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
class Service;
}  // namespace korvane::storage

namespace korvane::server::replication {

class ReplicationChannel;
struct RegisteredStandby;

class ReplicationLeader {
 public:
  // Listens (port 0: any free port) and starts accepting; tracks every open database
  // and installs the Registry's open hook for the ones opened later. The listener's
  // errors (AddressInUse, BindFailed, ...); MissingReplicationSecret when the bind
  // address is not loopback and there is no secret.
  static Result<std::unique_ptr<ReplicationLeader>> start(storage::Registry& registry,
                                                          ReplicationConfig config,
                                                          std::shared_ptr<ReplicationTerm> term);
  ~ReplicationLeader();
  ReplicationLeader(const ReplicationLeader&) = delete;
  ReplicationLeader& operator=(const ReplicationLeader&) = delete;

  // Stops accepting, ends every session and waits for their threads.
  void stop();

  std::uint16_t port() const { return port_; }
  void trackDatabase(std::string_view name, storage::Service& service);

  // Called (once, from a session thread) when a standby shows a higher term than
  // this leader's: another server was promoted, and this one must stop writing.
  std::function<void(std::uint64_t higherTerm)> onFenced;

 private:
  struct Session;
  // What one session sends its standby, pass by pass.
  struct StandbyStream;
  ReplicationLeader(storage::Registry& registry, ReplicationConfig config,
                    std::shared_ptr<ReplicationTerm> term);

  // Accepts connections and moves their handshakes on (replication_gate.h); only a
  // standby that registered gets a session and a thread of its own.
  void acceptLoop();
  void startSession(RegisteredStandby standby);
  void runSession(Session& session);
  void reapSessions(bool all);
  std::vector<std::string> membersSnapshot();
  std::vector<std::string> trackedSnapshot();
  void fence(std::uint64_t higherTerm);

  storage::Registry& registry_;
  ReplicationConfig config_;
  std::shared_ptr<ReplicationTerm> term_;
  int listenFd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> running_{true};
  std::atomic<bool> fenced_{false};
  std::atomic<bool> hookInstalled_{false};
  std::thread acceptThread_;

  std::mutex membersMutex_;
  std::vector<std::string> members_;
  std::atomic<std::uint64_t> membersVersion_{1};

  std::mutex trackedMutex_;
  std::vector<std::string> tracked_;
  std::atomic<std::uint64_t> trackedVersion_{1};

  std::atomic<std::uint64_t> snapshotCounter_{0};

  std::mutex sessionsMutex_;
  std::vector<std::unique_ptr<Session>> sessions_;
};

}  // namespace korvane::server::replication
