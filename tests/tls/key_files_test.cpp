// Certificate and key files: PEM and base64, the certificates kept, the key formats
// and kinds accepted, and the scheme each key signs with.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <sstream>

#include "support/openssl_tool.h"
#include "support/temp_dir.h"
#include "tls/certificate_bundle.h"
#include "tls/pem.h"
#include "tls/private_key.h"

namespace korvane::tls {
namespace {

using korvane::testing::runOpenssl;
using korvane::testing::TempDir;
using korvane::testing::TestPki;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), 0600);
}

std::int64_t now() { return static_cast<std::int64_t>(std::time(nullptr)); }

TEST(PemTest, Base64) {
  struct Case {
    const char* text;
    Result<std::string> expected;
  };
  const Case cases[] = {
      {"aGVsbG8=", std::string("hello")},          {" aGVs\r\nbG8=\t\n", std::string("hello")},
      {"aGVsbA==", std::string("hell")},           {"", std::string()},
      {"aGV$bG8=", fail(Error::InvalidCharacter)}, {"aG=sbG8=", fail(Error::InvalidCharacter)},
      {"aGVsbG8", fail(Error::InvalidPadding)},    {"aGVsb===", fail(Error::InvalidPadding)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decodeBase64(c.text, 100), c.expected) << c.text;
  }
  EXPECT_EQ(decodeBase64("aGVsbG8=", 4), fail(Error::NoSpaceLeft));
  EXPECT_EQ(decodeBase64("aGVsbG8=", 5), std::string("hello"));
}

TEST(PemTest, BlocksAreFoundByTheirExactLabels) {
  bool endMissing = false;
  std::string text = "x\n-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----\n";
  EXPECT_FALSE(findPemBlock(text, "PRIVATE KEY", 0, endMissing));
  EXPECT_FALSE(endMissing);
  auto block = findPemBlock(text, "EC PRIVATE KEY", 0, endMissing);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->body, "\nAAAA\n");
  EXPECT_FALSE(findPemBlock(text, "EC PRIVATE KEY", block->next, endMissing));
  EXPECT_FALSE(findPemBlock("-----BEGIN CERTIFICATE-----\nAAAA\n", "CERTIFICATE", 0, endMissing));
  EXPECT_TRUE(endMissing);
}

TEST(CertificateFileTest, CertificatesInFileOrderWithoutTheExpiredOnes) {
  const TestPki& pki = TestPki::shared();
  TempDir dir;
  std::string file = (dir / "bundle.pem").string();
  writeText(file, "comment before\n" + readText(pki.cert("ca")) + "between\n" +
                      readText(pki.cert("expired-client")) + readText(pki.cert("server")) +
                      "after\n");
  auto bundle = readCertificateFile(file, now());
  ASSERT_TRUE(bundle) << errorName(bundle.error());
  ASSERT_EQ(bundle->size(), 2u);
  char subject[128];
  X509_NAME_oneline(X509_get_subject_name(bundle->at(0)), subject, sizeof subject);
  EXPECT_STREQ(subject, "/CN=KorvaneDB Test CA");

  writeText(file, readText(pki.cert("expired-server")));
  auto onlyExpired = readCertificateFile(file, now());
  ASSERT_TRUE(onlyExpired);
  EXPECT_TRUE(onlyExpired->empty());
  // Nothing has expired before the epoch.
  EXPECT_EQ(readCertificateFile(file, 0)->size(), 1u);
}

TEST(CertificateFileTest, Errors) {
  TempDir dir;
  std::string file = (dir / "c.pem").string();
  const std::pair<std::string, Error> cases[] = {
      {"-----BEGIN CERTIFICATE-----\nMIIB\n", Error::MissingEndCertificateMarker},
      {"-----BEGIN CERTIFICATE-----\nMI*B\n-----END CERTIFICATE-----\n", Error::InvalidCharacter},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n",
       Error::MalformedCertificate},
  };
  for (const auto& [text, error] : cases) {
    writeText(file, text);
    EXPECT_EQ(readCertificateFile(file, now()).error(), error) << text;
  }
  EXPECT_EQ(readCertificateFile((dir / "missing.pem").string(), now()).error(),
            Error::FileNotFound);
  EXPECT_EQ(readCertificateFile(dir.str(), now()).error(), Error::IsDir);
}

class PrivateKeyTest : public ::testing::Test {
 protected:
  // A key made by `openssl genpkey` with `args`, PKCS#8 PEM.
  std::string generate(const std::string& name, const std::vector<std::string>& args) {
    std::string path = (dir_ / name).string();
    std::vector<std::string> all = {"genpkey", "-out", path};
    all.insert(all.end(), args.begin(), args.end());
    runOpenssl(all, dir_.path());
    ::chmod(path.c_str(), 0600);
    return path;
  }
  std::string ec(const std::string& curve) {
    return generate(curve + ".key", {"-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + curve});
  }
  std::string rsa(int bits) {
    return generate("rsa" + std::to_string(bits) + ".key",
                    {"-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits)});
  }
  // The same key converted by `openssl <tool>` with `args`.
  std::string convert(const std::string& from, const std::string& tool,
                      const std::vector<std::string>& args) {
    std::string path = from + "." + tool;
    std::vector<std::string> all = {tool, "-in", from, "-out", path};
    all.insert(all.end(), args.begin(), args.end());
    runOpenssl(all, dir_.path());
    ::chmod(path.c_str(), 0600);
    return path;
  }
  Result<SignatureScheme> schemeOf(const std::string& path) {
    auto key = readPrivateKeyFile(path);
    if (!key) return fail(key.error());
    return key->key.scheme;
  }

  TempDir dir_;
};

TEST_F(PrivateKeyTest, SchemesFollowTheCurveOrTheModulus) {
  std::string p256 = ec("P-256");
  EXPECT_EQ(schemeOf(p256), SignatureScheme::kEcdsaSecp256r1Sha256);
  std::string sec1 = convert(p256, "ec", {});
  ASSERT_NE(readText(sec1).find("-----BEGIN EC PRIVATE KEY-----"), std::string::npos);
  EXPECT_EQ(schemeOf(sec1), SignatureScheme::kEcdsaSecp256r1Sha256);
  EXPECT_EQ(schemeOf(ec("P-384")), SignatureScheme::kEcdsaSecp384r1Sha384);
  EXPECT_EQ(schemeOf(ec("P-521")), SignatureScheme::kEcdsaSecp521r1Sha512);
  EXPECT_EQ(schemeOf(rsa(2048)), SignatureScheme::kRsaPssRsaeSha256);
  EXPECT_EQ(schemeOf(rsa(3072)), SignatureScheme::kRsaPssRsaeSha384);
  EXPECT_EQ(schemeOf(rsa(4096)), SignatureScheme::kRsaPssRsaeSha512);
}

TEST_F(PrivateKeyTest, RefusedKinds) {
  EXPECT_EQ(schemeOf(generate("ed.key", {"-algorithm", "ED25519"})),
            fail(Error::UnsupportedKeyAlgorithm));
  EXPECT_EQ(schemeOf(generate("pss.key", {"-algorithm", "RSA-PSS"})),
            fail(Error::UnsupportedKeyAlgorithm));
  EXPECT_EQ(schemeOf(ec("secp256k1")), fail(Error::CertificateHasUnrecognizedObjectId));
  std::string small = rsa(512);
  EXPECT_EQ(schemeOf(small), fail(Error::InsecureBitCount));
  // PKCS#1 and encrypted keys have other labels.
  EXPECT_EQ(schemeOf(convert(rsa(2048), "rsa", {"-traditional"})), fail(Error::MissingEndMarker));
  EXPECT_EQ(schemeOf(convert(ec("P-256"), "pkcs8",
                             {"-topk8", "-passout", "pass:secret", "-v2", "aes-128-cbc"})),
            fail(Error::MissingEndMarker));
}

TEST_F(PrivateKeyTest, WhichBlockIsRead) {
  std::string p384 = readText(ec("P-384"));
  std::string sec1 = readText(convert(ec("P-256"), "ec", {}));
  std::string both = (dir_ / "both.key").string();
  // PKCS#8 wins wherever it stands.
  writeText(both, sec1 + p384);
  EXPECT_EQ(schemeOf(both), SignatureScheme::kEcdsaSecp384r1Sha384);
  // A PKCS#8 block without its end line gives way to a complete SEC 1 block.
  std::string cut = p384.substr(0, p384.find("-----END"));
  writeText(both, cut + sec1);
  EXPECT_EQ(schemeOf(both), SignatureScheme::kEcdsaSecp256r1Sha256);
  writeText(both, cut);
  EXPECT_EQ(schemeOf(both), fail(Error::MissingEndMarker));
}

TEST_F(PrivateKeyTest, MalformedAndOversizedFiles) {
  std::string path = (dir_ / "bad.key").string();
  const std::pair<std::string, Error> cases[] = {
      {"-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n",
       Error::MalformedPrivateKey},
      {"-----BEGIN PRIVATE KEY-----\nMI!B\n-----END PRIVATE KEY-----\n", Error::InvalidCharacter},
      {"-----BEGIN PRIVATE KEY-----\nMIIB\n=\n-----END PRIVATE KEY-----\n", Error::InvalidPadding},
      {"-----BEGIN PRIVATE KEY-----\n" + std::string(5464, 'A') + "\n-----END PRIVATE KEY-----\n",
       Error::NoSpaceLeft},
  };
  for (const auto& [text, error] : cases) {
    writeText(path, text);
    EXPECT_EQ(schemeOf(path), fail(error)) << text.substr(0, 40);
  }
  writeText(path, std::string(kMaxKeyFile - 1, '\n'));
  EXPECT_EQ(schemeOf(path), fail(Error::MissingEndMarker));
  writeText(path, std::string(kMaxKeyFile, '\n'));
  EXPECT_EQ(schemeOf(path), fail(Error::StreamTooLong));
  EXPECT_EQ(schemeOf((dir_ / "none.key").string()), fail(Error::FileNotFound));
}

TEST_F(PrivateKeyTest, KeysOthersMayReadAreFlagged) {
  std::string path = ec("P-256");
  EXPECT_FALSE(readPrivateKeyFile(path)->readableByOthers);
  ::chmod(path.c_str(), 0640);
  EXPECT_TRUE(readPrivateKeyFile(path)->readableByOthers);
  ::chmod(path.c_str(), 0604);
  EXPECT_TRUE(readPrivateKeyFile(path)->readableByOthers);
}

}  // namespace
}  // namespace korvane::tls
