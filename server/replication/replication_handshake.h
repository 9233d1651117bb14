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

#include <array>
#include <cstddef>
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

inline constexpr std::size_t kLeaderGreetingBytes = 4 + 1 + 32 + 8;
inline constexpr std::size_t kStandbyAnswerBytes = 32 + 32 + 8;

// The leader's half, in steps, for a leader that moves many handshakes on from one
// thread (replication_gate.h): the greeting to send, then the check of the standby's
// answer, which gives the proof to send back.
struct LeaderGreeting {
  std::string bytes;
  std::array<unsigned char, 32> challenge{};
};
// ReplicationRefused when there is no secret; Unexpected when no random bytes came.
Result<LeaderGreeting> greetStandby(const ReplicationTrust& trust, std::uint64_t ownTerm);

struct StandbyAnswer {
  std::uint64_t term = 0;
  // The leader's proof, to send.
  std::string proof;
};
// The standby's answer (kStandbyAnswerBytes) to `greeting`. ReplicationRefused when its
// proof is wrong or there is no secret.
Result<StandbyAnswer> checkStandbyAnswer(const ReplicationTrust& trust,
                                         const LeaderGreeting& greeting, std::string_view answer);
// The standby's half. Returns the leader's term. ReplicationRefused when the leader's
// proof is wrong, its greeting is not one, or there is no secret.
Result<std::uint64_t> standbyHandshake(ReplicationChannel& channel, const ReplicationTrust& trust,
                                       std::uint64_t ownTerm);

}  // namespace korvane::server::replication
