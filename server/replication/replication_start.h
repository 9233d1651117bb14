#pragma once
// The server's replication role, started after the Registry and before the listener:
// `leader` serves standbys, `follower` follows the leader address, `standalone` (or
// an unknown role, with a warning) does neither.
//
// Settings beyond the fleet file's keys: the secret comes from the instance's
// replication_secret_file or KORVANEDB_REPLICATION_SECRET; the intervals from
// KORVANEDB_REPLICATION_HEARTBEAT_MS, KORVANEDB_FAILOVER_TIMEOUT_MS,
// KORVANEDB_FAILOVER_RANK_MS and KORVANEDB_REPLICATION_RETRY_MS (defaults 5,000,
// 15,000, 10,000 and 3,000).

#include <memory>
#include <optional>

#include "base/error.h"
#include "server/replication/replication_config.h"
#include "server/settings/fleet_file.h"
#include "server/settings/settings.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::server::replication {

class ReplicationRole {
 public:
  virtual ~ReplicationRole() = default;
  // Stops replication: no more sessions, no more following.
  virtual void stop() = 0;
};

// The replication configuration of this instance. Errors: the secret file's
// (read failures, an empty file: MissingReplicationSecret).
Result<ReplicationConfig> replicationConfigFor(const settings::ServerSettings& settings,
                                               const std::optional<settings::Fleet>& fleet);

// Starts the role. None for standalone. Errors: MissingReplicationPort,
// MissingLeaderAddr, the leader address's, MissingReplicationSecret, the
// listener's.
Result<std::unique_ptr<ReplicationRole>> startReplication(
    storage::Registry& registry, const settings::ServerSettings& settings,
    const std::optional<settings::Fleet>& fleet);

}  // namespace korvane::server::replication
