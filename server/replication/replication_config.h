#pragma once
// What a leader and a standby need to know of the fleet and of their own instance.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "server/replication/replication_handshake.h"

namespace korvane::server::replication {

struct FleetMember {
  std::string name;
  std::string bindAddress;
  std::uint16_t replicationPort = 0;
};

struct ReplicationTimings {
  int heartbeatMillis = 5000;         // an idle session's heartbeat interval
  int idlePassMillis = 50;            // an idle session's sleep between passes
  int failoverBaseMillis = 15000;     // a standby's silence limit at rank 0
  int failoverPerRankMillis = 10000;  // added per rank
  int reconnectPauseMillis = 3000;    // between connection attempts
  int watchdogTickMillis = 1000;
};

// A clock in milliseconds: only differences between its readings count. A standby
// takes 0 for "nothing heard yet", so a clock that reads 0 makes it count no silence.
using ReplicationClock = std::function<std::int64_t()>;

struct ReplicationConfig {
  std::string instanceName = "default";
  // The leader's listening address: the instance's bind address.
  std::string bindAddress = "127.0.0.1";
  std::uint16_t replicationPort = 0;
  ReplicationTrust trust;
  // The fleet file's instances; empty without a fleet file (then any registered name
  // is taken, and a standby cannot adopt another standby).
  std::vector<FleetMember> fleet;
  std::optional<std::string> onPromote;
  ReplicationTimings timings;
  // What a standby measures its leader's silence on: the monotonic clock when empty.
  // A test gives one that moves only when the test moves it, so that no load can make
  // a live leader look silent.
  ReplicationClock silenceClock;
  // What a leader spaces its heartbeats on: the monotonic clock when empty. A test
  // gives one it moves itself, so that what it sees of the spacing does not depend on
  // when a loaded machine lets it read.
  ReplicationClock heartbeatClock;

  std::int64_t silenceNow() const { return silenceClock ? silenceClock() : monotonicMillis(); }
  std::int64_t heartbeatNow() const {
    return heartbeatClock ? heartbeatClock() : monotonicMillis();
  }

  // The member of that name (a registered name of 64 bytes matches a longer
  // instance name on its first 64 bytes), or nullptr.
  const FleetMember* member(std::string_view name) const {
    for (const FleetMember& m : fleet) {
      if (m.name == name || (name.size() == 64 && m.name.size() > 64 && m.name.starts_with(name))) {
        return &m;
      }
    }
    return nullptr;
  }
};

}  // namespace korvane::server::replication
