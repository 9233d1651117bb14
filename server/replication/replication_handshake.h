#pragma once
// The first bytes of every replication connection: both sides prove they hold the
// fleet's replication secret before anything else is sent, and tell each other their
// term. The secret itself never crosses the network: each side answers the other's
// random challenge with HMAC-SHA256 under the secret.
//
//   leader  -> "KRPL", version 1, 32-byte challenge, term (8 bytes LE)
//   standby -> 32-byte challenge, HMAC(secret, "standby" | leader's | own challenge),
//              term (8 bytes LE)
//   leader  -> HMAC(secret, "leader" | standby's | own challenge)
//
// There is no link without a secret, on loopback neither: either side refuses.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "server/replication/replication_channel.h"

namespace korvane::server::replication {

struct ReplicationTrust {
  // Empty: no secret, and no link.
  std::string secret;
};

// The leader's half. Returns the standby's term. ReplicationRefused when the standby's
// proof is wrong or there is no secret; the channel's errors.
Result<std::uint64_t> leaderHandshake(ReplicationChannel& channel, const ReplicationTrust& trust,
                                      std::uint64_t ownTerm);
// The standby's half. Returns the leader's term. ReplicationRefused when the leader's
// proof is wrong, its greeting is not one, or there is no secret.
Result<std::uint64_t> standbyHandshake(ReplicationChannel& channel, const ReplicationTrust& trust,
                                       std::uint64_t ownTerm);

}  // namespace korvane::server::replication
