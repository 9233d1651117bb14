#pragma once
// The messages between a replication leader and its standbys: a 1-byte type, a 4-byte
// little-endian body length, then the body. Encoding here is pure (bytes in, bytes
// out); reading from a connection is replication_channel.h.
//
// Beyond the first design, two messages carry the leader's term (the number of the
// leadership, raised at every promotion): a heartbeat's body is the term as 8 bytes,
// and a succession list has the term after its last entry. A reader that meets the
// older forms (an empty heartbeat, a list without the term) reads term 0.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace korvane::server::replication {

enum class ReplicationMessageType : std::uint8_t {
  kRegister = 1,
  kWal = 2,
  kHeartbeat = 3,
  kHeartbeatReply = 4,
  kSnapshotBegin = 6,
  kSnapshotChunk = 7,
  kSnapshotEnd = 8,
  kSuccession = 9,
};

inline constexpr std::size_t kReplicationHeaderSize = 5;
inline constexpr std::size_t kMaxInstanceNameBytes = 64;
inline constexpr std::size_t kMaxWalPieceBytes = 32768;
inline constexpr std::size_t kMaxSnapshotChunkBytes = 65536;
// No message of the protocol is longer: a named WAL piece is 1 + 255 + 32,768 bytes,
// a chunk 65,536, a succession list 16,576 + 8. A longer length ends the connection.
inline constexpr std::uint32_t kMaxReplicationBody = 65536;

struct ReplicationHeader {
  std::uint8_t type = 0;
  std::uint32_t length = 0;
};

ReplicationHeader decodeReplicationHeader(const char bytes[kReplicationHeaderSize]);
void appendReplicationHeader(std::string& out, ReplicationMessageType type, std::uint32_t length);

// A message with a body as given.
std::string encodeReplicationMessage(ReplicationMessageType type, std::string_view body = {});
// A named body: the name's length byte, the name, the data. The name must be at most
// 255 bytes (database names are shorter).
std::string encodeNamedMessage(ReplicationMessageType type, std::string_view name,
                               std::string_view data);
// MSG_REGISTER with the first 64 bytes of `instanceName`.
std::string encodeRegister(std::string_view instanceName);
// MSG_SUCCESSION: the count, the entries in order, then the term. At most 255 names
// are listed.
std::string encodeSuccession(const std::vector<std::string>& members, std::uint64_t term);
// MSG_HEARTBEAT carrying the term.
std::string encodeHeartbeat(std::uint64_t term);
// MSG_SNAPSHOT_BEGIN: the database and the log offset the WAL stream resumes at.
std::string encodeSnapshotBegin(std::string_view database, std::uint64_t walOffset);

// The instance name of a MSG_REGISTER body; BadTaggedMessage unless the body is
// 0x02, a length n of at most 64, and exactly n name bytes.
Result<std::string> parseRegisterBody(std::string_view body);

struct NamedBody {
  std::string name;
  std::string_view data;
};
// BadTaggedMessage when the body is empty or the name does not end before it does.
Result<NamedBody> parseNamedBody(std::string_view body);

struct Succession {
  std::vector<std::string> members;
  std::uint64_t term = 0;
};
// BadSuccessionPayload for an empty body or an entry that runs past the end. Bytes
// after the last entry are the term when there are 8 of them, else ignored.
Result<Succession> parseSuccession(std::string_view body);

// The term of a heartbeat body: 0 when empty, else the first 8 bytes.
std::uint64_t parseHeartbeatTerm(std::string_view body);

// A name the leader may send and the standby may open: not empty, no '/' or '\\',
// not "." or "..".
bool isPlainDatabaseName(std::string_view name);

}  // namespace korvane::server::replication
