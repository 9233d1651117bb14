#pragma once
// Own private keys: the PEM formats accepted, the checks made at load, and the one
// signature scheme each key signs with (fixed at load, as TLS 1.3 names schemes).

#include <sys/types.h>

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "tls/certificate_bundle.h"
#include "tls/openssl_ptr.h"

namespace korvane::tls {

enum class SignatureScheme : std::uint16_t {
  kEcdsaSecp256r1Sha256 = 0x0403,
  kEcdsaSecp384r1Sha384 = 0x0503,
  kEcdsaSecp521r1Sha512 = 0x0603,
  kRsaPssRsaeSha256 = 0x0804,
  kRsaPssRsaeSha384 = 0x0805,
  kRsaPssRsaeSha512 = 0x0806,
};

// The scheme's name in OpenSSL's signature-algorithm lists.
std::string_view signatureSchemeName(SignatureScheme scheme);

struct PrivateKey {
  EvpPkeyPtr key;
  SignatureScheme scheme = SignatureScheme::kEcdsaSecp256r1Sha256;
};

// Key files of this many bytes or more are refused with StreamTooLong.
inline constexpr std::size_t kMaxKeyFile = 1024 * 1024;
// The decoded key must fit in this many bytes.
inline constexpr std::size_t kMaxKeyDer = 4096;

// Reads the first complete PKCS#8 "PRIVATE KEY" block, else the first complete SEC 1
// "EC PRIVATE KEY" block (no PKCS#1 RSA keys, no encrypted keys). Accepted: EC keys
// on P-256 (scheme 0x0403), P-384 (0x0503) and P-521 (0x0603); RSA keys of 513 to
// 4,096 bits with an odd public exponent of 3 to 32 bits (4,096 bits: 0x0806, 3,072:
// 0x0805, any other size: 0x0804). Errors: MissingEndMarker, InvalidCharacter,
// InvalidPadding, NoSpaceLeft (over 4,096 decoded bytes), MalformedPrivateKey,
// CertificateHasUnrecognizedObjectId (an unknown algorithm or curve),
// UnsupportedKeyAlgorithm (Ed25519, RSASSA-PSS and other known kinds),
// InsecureBitCount (RSA of 512 bits or less), UnsupportedKeySize (RSA over 4,096
// bits), Exponent, EvenModulus.
Result<PrivateKey> parsePrivateKey(std::string_view pemText);

struct KeyFile {
  PrivateKey key;
  // Group or other users may read the file: the caller warns about it.
  bool readableByOthers = false;
};

// parsePrivateKey over the file at `path` (exactly that path), plus the file's own
// errors (FileNotFound, AccessDenied, IsDir, InputOutput, StreamTooLong).
Result<KeyFile> readPrivateKeyFile(std::string_view path);

// Own credentials: the certificate chain (leaf first; may be empty when every
// certificate of the file had expired) and the private key of its leaf.
struct CertKeyPair {
  CertificateBundle chain;
  PrivateKey key;
};

}  // namespace korvane::tls
