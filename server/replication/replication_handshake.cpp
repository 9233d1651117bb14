/*
 * Builds and checks the proofs with which a leader and a standby show that they hold the same
 * secret. The leader calls greetStandby, keeps the result, and gives it to checkStandbyAnswer with
 * the reply; the standby runs its whole half in standbyHandshake. Both sides get equal proofs only
 * if they pass prove the same role and order of challenges: the checking side's challenge comes
 * first.
 */
#include "server/replication/replication_handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <array>
#include <cstring>

#include "base/byte_order.h"

namespace korvane::server::replication {

namespace {

constexpr std::string_view kMagic = "KRPL";
constexpr char kVersion = 1;
constexpr std::size_t kChallengeBytes = 32;
constexpr std::size_t kProofBytes = 32;

using Challenge = std::array<unsigned char, kChallengeBytes>;
// The header writes these sizes as plain numbers; the asserts tie them to the constants used here:
// 4 + 1 + 32 + 8 = 45 bytes, and 72 for the answer.
static_assert(kLeaderGreetingBytes == 4 + 1 + kChallengeBytes + 8);
static_assert(kStandbyAnswerBytes == kChallengeBytes + kProofBytes + 8);
using Proof = std::array<unsigned char, kProofBytes>;

Result<Challenge> newChallenge() {
  Challenge challenge{};
  // Fresh bytes keep a proof recorded on one connection from fitting another, so a failure ends
  // the handshake rather than going on with the zeroed array.
  if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) {
    return fail(Error::Unexpected);
  }
  return challenge;
}

// The role word makes the two directions differ, so a proof cannot be sent back as the answer to
// itself. HMAC-SHA256 gives 32 bytes, which fill the Proof exactly.
Proof prove(const ReplicationTrust& trust, std::string_view role, const Challenge& theirs,
            const Challenge& ours) {
  Proof proof{};
  std::string message(role);
  message.append(reinterpret_cast<const char*>(theirs.data()), theirs.size());
  message.append(reinterpret_cast<const char*>(ours.data()), ours.size());
  unsigned int length = 0;
  HMAC(EVP_sha256(), trust.secret.data(), static_cast<int>(trust.secret.size()),
       reinterpret_cast<const unsigned char*>(message.data()), message.size(), proof.data(),
       &length);
  return proof;
}

bool sameProof(const Proof& a, const char* b) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not show how much
  // of a guess was right. `b` must point to 32 bytes.
  return CRYPTO_memcmp(a.data(), b, kProofBytes) == 0;
}

void appendBytes(std::string& out, const unsigned char* bytes, std::size_t count) {
  out.append(reinterpret_cast<const char*>(bytes), count);
}

void appendTerm(std::string& out, std::uint64_t term) {
  char bytes[8];
  // Fixed byte order whatever the machine: term 1 goes out as 01 and seven zero bytes.
  storeLe<std::uint64_t>(bytes, term);
  out.append(bytes, sizeof bytes);
}

}  // namespace

Result<LeaderGreeting> greetStandby(const ReplicationTrust& trust, std::uint64_t ownTerm) {
  if (trust.secret.empty()) return fail(Error::ReplicationRefused);
  auto ours = newChallenge();
  if (!ours) return fail(ours.error());
  LeaderGreeting greeting;
  greeting.challenge = *ours;
  greeting.bytes.assign(kMagic);
  greeting.bytes.push_back(kVersion);
  appendBytes(greeting.bytes, ours->data(), ours->size());
  appendTerm(greeting.bytes, ownTerm);
  return greeting;
}

Result<StandbyAnswer> checkStandbyAnswer(const ReplicationTrust& trust,
                                         const LeaderGreeting& greeting, std::string_view answer) {
  // The exact size makes the fixed offsets below valid: challenge at 0, proof at 32, term at 64.
  if (trust.secret.empty() || answer.size() != kStandbyAnswerBytes) {
    return fail(Error::ReplicationRefused);
  }
  Challenge theirs{};
  std::memcpy(theirs.data(), answer.data(), kChallengeBytes);
  if (!sameProof(prove(trust, "standby", greeting.challenge, theirs),
                 answer.data() + kChallengeBytes)) {
    return fail(Error::ReplicationRefused);
  }
  StandbyAnswer checked;
  checked.term = loadLe64(answer.data() + kChallengeBytes + kProofBytes);
  // Made only after the standby's proof held, so a peer without the secret gets no proof back.
  Proof proof = prove(trust, "leader", theirs, greeting.challenge);
  appendBytes(checked.proof, proof.data(), proof.size());
  return checked;
}

Result<std::uint64_t> standbyHandshake(ReplicationChannel& channel, const ReplicationTrust& trust,
                                       std::uint64_t ownTerm) {
  if (trust.secret.empty()) return fail(Error::ReplicationRefused);
  char greeting[kLeaderGreetingBytes];
  KORVANE_TRY_VOID(channel.readExact(greeting, sizeof greeting));
  // Byte 4 is the version, the challenge starts at 5 and the term at 37.
  if (std::string_view(greeting, 4) != kMagic || greeting[4] != kVersion) {
    return fail(Error::ReplicationRefused);
  }
  Challenge theirs{};
  std::memcpy(theirs.data(), greeting + 5, kChallengeBytes);
  const std::uint64_t leaderTerm = loadLe64(greeting + 5 + kChallengeBytes);
  // The standby's own challenge makes the leader prove itself anew too.
  auto ours = newChallenge();
  if (!ours) return fail(ours.error());
  std::string reply;
  appendBytes(reply, ours->data(), ours->size());
  Proof proof = prove(trust, "standby", theirs, *ours);
  appendBytes(reply, proof.data(), proof.size());
  appendTerm(reply, ownTerm);
  KORVANE_TRY_VOID(channel.send(reply));

  char answer[kProofBytes];
  KORVANE_TRY_VOID(channel.readExact(answer, sizeof answer));
  // The term read from the greeting is returned only once this proof matches.
  if (!sameProof(prove(trust, "leader", *ours, theirs), answer)) {
    return fail(Error::ReplicationRefused);
  }
  return leaderTerm;
}

}  // namespace korvane::server::replication
