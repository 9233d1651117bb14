#pragma once
// Sending one database to a standby: a compact copy made in a numbered folder inside
// the database's folder, without the database's user records, streamed in chunks and
// removed afterwards, whether it was sent or not.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::storage {
class Service;
}

namespace korvane::server::replication {

class ReplicationChannel;

// Where a standby's copy of a database starts in the leader's log.
struct LogPosition {
  std::uint64_t offset = 0;
  std::uint64_t generation = 0;
};

// The log's end and generation while no writer is inside a transaction. Unsupported
// when the database has no log; the Service's errors (EnvClosed, TraversalTimeout).
Result<LogPosition> committedLogEnd(storage::Service& service, int waitMillis);

// Sends database `name` (folder `databaseFolder`) as MSG_SNAPSHOT_BEGIN, chunks and
// MSG_SNAPSHOT_END; the position the WAL stream continues from. While the copy is
// made, `heartbeat` is sent every `heartbeatMillis`.
Result<LogPosition> sendSnapshot(ReplicationChannel& channel, storage::Service& service,
                                 std::string_view name, const std::string& databaseFolder,
                                 std::atomic<std::uint64_t>& snapshotCounter,
                                 std::string_view heartbeat, int heartbeatMillis);

}  // namespace korvane::server::replication
