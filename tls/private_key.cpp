/*
 * Turns PEM text or a key file into a checked private key with its one signature scheme. The
 * block's label selects the PKCS#8 or SEC 1 decoder, then the type of the decoded key selects the
 * EC or RSA checks, which both validate the key and choose the scheme. Buffers holding the file
 * text and the decoded DER are wiped once the step that needs them is over, whether it succeeded
 * or not.
 */
#include "tls/private_key.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "base/file_read.h"
#include "tls/pem.h"

namespace korvane::tls {
namespace {

// Wipes the number before freeing it, because one of those held here is the private exponent.
struct BnFree {
  void operator()(BIGNUM* p) const { BN_clear_free(p); }
};
using BnPtr = std::unique_ptr<BIGNUM, BnFree>;

struct Pkcs8Free {
  void operator()(PKCS8_PRIV_KEY_INFO* p) const { PKCS8_PRIV_KEY_INFO_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};

// Every failure below leaves OpenSSL's error queue clean for the next caller.
std::unexpected<Error> failClean(Error error) {
  ERR_clear_error();
  return fail(error);
}

Result<EvpPkeyPtr> decodePkcs8(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  std::unique_ptr<PKCS8_PRIV_KEY_INFO, Pkcs8Free> info(
      d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size())));
  // The decoder moves p past what it consumed, so p short of end means bytes trail the key
  // structure.
  if (!info || p != end) return failClean(Error::MalformedPrivateKey);
  const ASN1_OBJECT* algorithm = nullptr;
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1) {
    return failClean(Error::MalformedPrivateKey);
  }
  // The algorithm is judged before the key is built, so that a known but unsupported kind and an
  // unknown one get different errors instead of MalformedPrivateKey.
  switch (OBJ_obj2nid(algorithm)) {
    case NID_X9_62_id_ecPublicKey:
    case NID_rsaEncryption: break;
    case NID_ED25519:
    case NID_rsassaPss: return failClean(Error::UnsupportedKeyAlgorithm);
    default: return failClean(Error::CertificateHasUnrecognizedObjectId);
  }
  EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) return failClean(Error::MalformedPrivateKey);
  return key;
}

Result<EvpPkeyPtr> decodeSec1(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = p + der.size();
  // SEC 1 carries no algorithm identifier, so the key type is given here.
  EvpPkeyPtr key(d2i_PrivateKey(EVP_PKEY_EC, nullptr, &p, static_cast<long>(der.size())));
  if (!key || p != end) return failClean(Error::MalformedPrivateKey);
  return key;
}

// Maps the curve to its scheme first, so an unsupported curve is reported as such before the
// costlier key checks run. The names compared are OpenSSL's own; "prime256v1" is P-256.
Result<SignatureScheme> checkEcKey(EVP_PKEY* key) {
  char group[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                     &length) != 1) {
    return failClean(Error::CertificateHasUnrecognizedObjectId);
  }
  std::string_view name(group, length);
  SignatureScheme scheme;
  if (name == "prime256v1") {
    scheme = SignatureScheme::kEcdsaSecp256r1Sha256;
  } else if (name == "secp384r1") {
    scheme = SignatureScheme::kEcdsaSecp384r1Sha384;
  } else if (name == "secp521r1") {
    scheme = SignatureScheme::kEcdsaSecp521r1Sha512;
  } else {
    return failClean(Error::CertificateHasUnrecognizedObjectId);
  }
  // The secret must be a scalar of the curve, and the public point (read from the
  // file or derived from the secret) must belong to it.
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (!ctx || EVP_PKEY_private_check(ctx.get()) != 1 || EVP_PKEY_pairwise_check(ctx.get()) != 1) {
    return failClean(Error::MalformedPrivateKey);
  }
  return scheme;
}

// With a null value OpenSSL allocates the number, and the returned pointer owns it; null means the
// key lacks that parameter.
BnPtr bnParam(EVP_PKEY* key, const char* name) {
  BIGNUM* value = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &value) != 1) return nullptr;
  return BnPtr(value);
}

// Checks run from size to exponents to modulus parity, and the first that fails names the error.
// The modulus's exact bit length then picks the hash: 3072 gives SHA-384 and 4096 SHA-512, while
// 2048 or 3071 falls through to SHA-256.
Result<SignatureScheme> checkRsaKey(EVP_PKEY* key) {
  BnPtr n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
  BnPtr e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
  BnPtr d = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
  if (!n || !e || !d) return failClean(Error::MalformedPrivateKey);
  int bits = BN_num_bits(n.get());
  if (bits <= 512) return failClean(Error::InsecureBitCount);
  if (bits > 4096) return failClean(Error::UnsupportedKeySize);
  // Odd and above 2 makes 3 the smallest public exponent. The 32-bit limit is tested before
  // BN_get_word, so the value fits the word it returns.
  bool exponentOk = BN_is_odd(e.get()) && BN_num_bits(e.get()) <= 32 && BN_get_word(e.get()) > 2 &&
                    BN_cmp(e.get(), n.get()) < 0 && BN_cmp(d.get(), n.get()) < 0;
  if (!exponentOk) return failClean(Error::Exponent);
  if (!BN_is_odd(n.get())) return failClean(Error::EvenModulus);
  if (bits == 4096) return SignatureScheme::kRsaPssRsaeSha512;
  if (bits == 3072) return SignatureScheme::kRsaPssRsaeSha384;
  return SignatureScheme::kRsaPssRsaeSha256;
}

}  // namespace

std::string_view signatureSchemeName(SignatureScheme scheme) {
  switch (scheme) {
    case SignatureScheme::kEcdsaSecp256r1Sha256: return "ECDSA+SHA256";
    case SignatureScheme::kEcdsaSecp384r1Sha384: return "ECDSA+SHA384";
    case SignatureScheme::kEcdsaSecp521r1Sha512: return "ECDSA+SHA512";
    case SignatureScheme::kRsaPssRsaeSha256: return "rsa_pss_rsae_sha256";
    case SignatureScheme::kRsaPssRsaeSha384: return "rsa_pss_rsae_sha384";
    case SignatureScheme::kRsaPssRsaeSha512: return "rsa_pss_rsae_sha512";
  }
  return "";
}

// A PKCS#8 block wins even when an EC block stands earlier in the text; the second search runs
// only if the first finds no complete block.
Result<PrivateKey> parsePrivateKey(std::string_view pemText) {
  bool endMissing = false;
  bool pkcs8 = true;
  auto block = findPemBlock(pemText, "PRIVATE KEY", 0, endMissing);
  if (!block) {
    pkcs8 = false;
    block = findPemBlock(pemText, "EC PRIVATE KEY", 0, endMissing);
  }
  if (!block) return fail(Error::MissingEndMarker);
  auto der = decodeBase64(block->body, kMaxKeyDer);
  if (!der) return fail(der.error());
  auto key = pkcs8 ? decodePkcs8(*der) : decodeSec1(*der);
  // Comes before the error check so that the decoded secret is wiped on failure too.
  OPENSSL_cleanse(der->data(), der->size());
  if (!key) return fail(key.error());

  PrivateKey result;
  // Starts as the error for key types that neither case below handles.
  Result<SignatureScheme> scheme = fail(Error::UnsupportedKeyAlgorithm);
  switch (EVP_PKEY_get_base_id(key->get())) {
    case EVP_PKEY_EC: scheme = checkEcKey(key->get()); break;
    case EVP_PKEY_RSA: scheme = checkRsaKey(key->get()); break;
    default: break;
  }
  if (!scheme) return fail(scheme.error());
  result.key = std::move(*key);
  result.scheme = *scheme;
  return result;
}

Result<KeyFile> readPrivateKeyFile(std::string_view path) {
  auto file = readFileBelow(path, kMaxKeyFile);
  if (!file) return fail(file.error());
  auto key = parsePrivateKey(file->text);
  // The parsed key holds no view into the text, so the text can be wiped here, ahead of the error
  // check.
  OPENSSL_cleanse(file->text.data(), file->text.size());
  if (!key) return fail(key.error());
  // Mode 0640 sets the flag through the group read bit; 0600 leaves it clear.
  return KeyFile{std::move(*key), (file->mode & (S_IRGRP | S_IROTH)) != 0};
}

}  // namespace korvane::tls
