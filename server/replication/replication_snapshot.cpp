/*
 * Copies one open database and sends the copy over a channel. sendSnapshot() first asks
 * committedLogEnd() where the log stands, then has a background task make the copy while its own
 * thread sends heartbeats, and last streams the resulting file. The offset in the begin message is
 * also the one returned, so the caller can go on with the log from exactly there.
 */
#include "server/replication/replication_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "base/log.h"
#include "engine/storage/service.h"
#include "engine/storage/user_records.h"
#include "engine/storage/wal.h"
#include "server/replication/replication_channel.h"
#include "server/replication/replication_messages.h"

namespace korvane::server::replication {

namespace {

constexpr std::string_view kScope = "replication";

storage::Deadline after(int millis) {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(millis);
}

// Removes the folder with what it holds when it goes out of scope.
class FolderRemover {
 public:
  explicit FolderRemover(std::string path) : path_(std::move(path)) {}
  // The error_code overload keeps a failed removal from throwing out of the destructor; what can't
  // be removed stays on disk.
  ~FolderRemover() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }

 private:
  std::string path_;
};

Result<void> streamFile(ReplicationChannel& channel, int fd, std::uint64_t size) {
  std::string chunk;
  std::uint64_t position = 0;
  while (position < size) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(size - position, kMaxSnapshotChunkBytes));
    // Room for the header is kept in front of the data, so both go out in one send. The header is
    // filled in after the read, because a short read makes the chunk smaller than `want`. With
    // full reads, 150,000 bytes go as 65,536, 65,536 and 18,928.
    chunk.resize(kReplicationHeaderSize + want);
    ssize_t got =
        ::pread(fd, chunk.data() + kReplicationHeaderSize, want, static_cast<off_t>(position));
    if (got < 0) return fail(Error::ReadFailed);
    if (got == 0) break;
    std::string header;
    appendReplicationHeader(header, ReplicationMessageType::kSnapshotChunk,
                            static_cast<std::uint32_t>(got));
    chunk.replace(0, kReplicationHeaderSize, header);
    KORVANE_TRY_VOID(channel.send(
        std::string_view(chunk).substr(0, kReplicationHeaderSize + static_cast<std::size_t>(got))));
    position += static_cast<std::uint64_t>(got);
  }
  return {};
}

}  // namespace

Result<LogPosition> committedLogEnd(storage::Service& service, int waitMillis) {
  if (service.wal() == nullptr) return fail(Error::Unsupported);
  // The hold lasts until the return, so end and generation belong together. Writers may move the
  // log on as soon as the caller has the result.
  auto hold = service.holdForWriting(after(waitMillis));
  if (!hold) return fail(hold.error());
  auto [end, generation] = service.wal()->endAndGeneration();
  return LogPosition{end, generation};
}

Result<LogPosition> sendSnapshot(ReplicationChannel& channel, storage::Service& service,
                                 std::string_view name, const std::string& databaseFolder,
                                 std::atomic<std::uint64_t>& snapshotCounter,
                                 std::string_view heartbeat, int heartbeatMillis) {
  // The position is taken before the copy, so a commit in between is in the copy and also in the
  // log after the offset. In the reverse order it could lie below the offset and yet be missing
  // from the copy.
  auto position = committedLogEnd(service, 60000);
  if (!position) return fail(position.error());
  // Two sessions that copy the same database at once get different numbers, and so different
  // folders.
  const std::uint64_t number = snapshotCounter.fetch_add(1);
  const std::string folder = databaseFolder + "/snap_" + std::to_string(number);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(Error::WriteFailed);
  FolderRemover remover(folder);
  log::info(kScope, "HA: starting compact snapshot of '", name, "' (WAL offset=", position->offset,
            ")");
  {
    // This hold covers the copy only. It ends before the file is sent, so a slow standby doesn't
    // prolong it.
    auto hold = service.hold(after(60000));
    if (!hold) return fail(hold.error());
    // A large copy takes a while, and so does taking the accounts out of it on a busy
    // disk: heartbeats all the way keep the standby from taking the silence for a
    // dead leader.
    auto copy = std::async(std::launch::async, [&service, &folder]() -> Result<void> {
      KORVANE_TRY_VOID(service.graph().compactCopy(folder));
      // Accounts never leave this server: the copy that goes out holds none, not even
      // in the pages they were freed from.
      const std::string outgoing = folder + "/out";
      if (::mkdir(outgoing.c_str(), 0700) != 0) return fail(Error::WriteFailed);
      return storage::copyWithoutUsers(folder + "/data.mdb", outgoing);
    });
    while (copy.wait_for(std::chrono::milliseconds(heartbeatMillis)) != std::future_status::ready) {
      // When the send fails, the copy is still waited for: its task uses `service` and `folder` by
      // reference, and `remover` deletes the folder on return.
      if (auto beat = channel.send(heartbeat); !beat) {
        (void)copy.get();
        return fail(beat.error());
      }
    }
    KORVANE_TRY_VOID(copy.get());
  }
  const std::string file = folder + "/out/data.mdb";
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::ReadFailed);
  struct stat info{};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    return fail(Error::ReadFailed);
  }
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  log::info(kScope, "HA: sending snapshot of '", name, "' (", size, " bytes)");
  // The lambda gathers the send errors, so the descriptor is closed whether or not the sending
  // worked.
  auto sent = [&]() -> Result<void> {
    KORVANE_TRY_VOID(channel.send(encodeSnapshotBegin(name, position->offset)));
    KORVANE_TRY_VOID(streamFile(channel, fd, size));
    return channel.send(encodeReplicationMessage(ReplicationMessageType::kSnapshotEnd));
  }();
  ::close(fd);
  if (!sent) return fail(sent.error());
  log::info(kScope, "HA: snapshot of '", name,
            "' sent, follower will resume at WAL offset=", position->offset);
  return *position;
}

}  // namespace korvane::server::replication
