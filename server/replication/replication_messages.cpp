/*
 * Builds and takes apart the messages that a leader and a standby exchange. The encoders put a
 * five-byte header, with the body's size as its length, in front of the body. The parsers take a
 * body without its header and check the lengths found inside it against the size received before
 * they read names or data. No state is kept between calls.
 */
#include "server/replication/replication_messages.h"

#include <algorithm>

#include "base/byte_order.h"

namespace korvane::server::replication {

namespace {

void appendLe64(std::string& out, std::uint64_t value) {
  char bytes[8];
  storeLe<std::uint64_t>(bytes, value);
  out.append(bytes, sizeof bytes);
}

}  // namespace

// The type is passed on unchecked, so a caller must be ready for values outside the enum. Bytes 02
// 00 01 00 00 give type 2 and length 256.
ReplicationHeader decodeReplicationHeader(const char bytes[kReplicationHeaderSize]) {
  return ReplicationHeader{static_cast<std::uint8_t>(bytes[0]), loadLe32(bytes + 1)};
}

void appendReplicationHeader(std::string& out, ReplicationMessageType type, std::uint32_t length) {
  char header[kReplicationHeaderSize];
  header[0] = static_cast<char>(type);
  storeLe<std::uint32_t>(header + 1, length);
  out.append(header, sizeof header);
}

std::string encodeReplicationMessage(ReplicationMessageType type, std::string_view body) {
  std::string out;
  out.reserve(kReplicationHeaderSize + body.size());
  appendReplicationHeader(out, type, static_cast<std::uint32_t>(body.size()));
  out.append(body);
  return out;
}

std::string encodeNamedMessage(ReplicationMessageType type, std::string_view name,
                               std::string_view data) {
  std::string out;
  out.reserve(kReplicationHeaderSize + 1 + name.size() + data.size());
  appendReplicationHeader(out, type, static_cast<std::uint32_t>(1 + name.size() + data.size()));
  out.push_back(static_cast<char>(name.size()));
  out.append(name);
  out.append(data);
  return out;
}

// The name "db1" becomes the body 02 03 and then its three letters, the form that
// parseRegisterBody() insists on.
std::string encodeRegister(std::string_view instanceName) {
  std::string_view name = instanceName.substr(0, kMaxInstanceNameBytes);
  std::string body;
  body.push_back(0x02);
  body.push_back(static_cast<char>(name.size()));
  body.append(name);
  return encodeReplicationMessage(ReplicationMessageType::kRegister, body);
}

std::string encodeSuccession(const std::vector<std::string>& members, std::uint64_t term) {
  // The count travels in one byte, so names past the 255th are left out. The order is kept, since
  // a standby takes its failover rank from its index in the list.
  const std::size_t count = std::min<std::size_t>(members.size(), 255);
  std::string body;
  body.push_back(static_cast<char>(count));
  for (std::size_t i = 0; i < count; ++i) {
    std::string_view name = std::string_view(members[i]).substr(0, kMaxInstanceNameBytes);
    body.push_back(static_cast<char>(name.size()));
    body.append(name);
  }
  appendLe64(body, term);
  return encodeReplicationMessage(ReplicationMessageType::kSuccession, body);
}

std::string encodeHeartbeat(std::uint64_t term) {
  std::string body;
  appendLe64(body, term);
  return encodeReplicationMessage(ReplicationMessageType::kHeartbeat, body);
}

std::string encodeSnapshotBegin(std::string_view database, std::uint64_t walOffset) {
  std::string offset;
  appendLe64(offset, walOffset);
  return encodeNamedMessage(ReplicationMessageType::kSnapshotBegin, database, offset);
}

Result<std::string> parseRegisterBody(std::string_view body) {
  if (body.size() < 2 || body.size() > 2 + kMaxInstanceNameBytes) {
    return fail(Error::BadTaggedMessage);
  }
  if (static_cast<std::uint8_t>(body[0]) != 0x02) return fail(Error::BadTaggedMessage);
  const std::size_t length = static_cast<std::uint8_t>(body[1]);
  if (body.size() != length + 2) return fail(Error::BadTaggedMessage);
  return std::string(body.substr(2));
}

// The length byte must leave the whole name inside the body: in 5 bytes, a length of 4 passes with
// empty data and 5 is refused. The name is copied, but `data` points into `body`, which must
// outlive it.
Result<NamedBody> parseNamedBody(std::string_view body) {
  if (body.empty()) return fail(Error::BadTaggedMessage);
  const std::size_t length = static_cast<std::uint8_t>(body[0]);
  if (length >= body.size()) return fail(Error::BadTaggedMessage);
  return NamedBody{std::string(body.substr(1, length)), body.substr(1 + length)};
}

Result<Succession> parseSuccession(std::string_view body) {
  if (body.empty()) return fail(Error::BadSuccessionPayload);
  Succession succession;
  const std::size_t count = static_cast<std::uint8_t>(body[0]);
  std::size_t at = 1;
  for (std::size_t i = 0; i < count; ++i) {
    if (at >= body.size()) return fail(Error::BadSuccessionPayload);
    const std::size_t length = static_cast<std::uint8_t>(body[at]);
    if (at + 1 + length > body.size()) return fail(Error::BadSuccessionPayload);
    succession.members.emplace_back(body.substr(at + 1, length));
    at += 1 + length;
  }
  // With one member "ab" the list takes 4 of 12 bytes, so `at` ends at 4 and the 8 bytes left are
  // the term.
  if (body.size() - at == 8) succession.term = loadLe64(body.data() + at);
  return succession;
}

// A body of 1 to 7 bytes also reads as term 0.
std::uint64_t parseHeartbeatTerm(std::string_view body) {
  return body.size() >= 8 ? loadLe64(body.data()) : 0;
}

// The name picks the database's folder, so a separator or a dot name would refer to some other
// folder.
bool isPlainDatabaseName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("/\\") == std::string_view::npos;
}

}  // namespace korvane::server::replication
