// Loading the client TLS material from a certificate folder: which part loads when,
// and that loading never fails.

#include "mcp/federation/client_tls_material.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/openssl_tool.h"
#include "support/temp_dir.h"

namespace korvane::mcp::federation {
namespace {

namespace fs = std::filesystem;
using korvane::testing::TempDir;
using korvane::testing::TestPki;

class ClientTlsMaterialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (korvane::testing::opensslProgram().empty()) GTEST_SKIP() << "no openssl program";
  }

  // The folder with the CA file, and the own certificate and key of `own` (empty:
  // none).
  void fill(const std::string& ca = "ca", const std::string& own = "client") {
    const TestPki& pki = TestPki::shared();
    if (!ca.empty()) fs::copy_file(pki.cert(ca), dir_ / "ostrel-ca.crt");
    if (!own.empty()) {
      fs::copy_file(pki.cert(own), dir_ / "mcp_client.crt");
      fs::copy_file(pki.key(own), dir_ / "mcp_client.key");
    }
  }

  void write(const std::string& file, const std::string& text) {
    std::ofstream(dir_ / file, std::ios::trunc) << text;
  }

  ClientTlsMaterial load() {
    ClientTlsMaterial material;
    loadClientTlsMaterial(dir_.str(), material);
    return material;
  }

  TempDir dir_;
};

TEST_F(ClientTlsMaterialTest, TheWholeSetLoadsOnceAndStays) {
  fill();
  ClientTlsMaterial material = load();
  ASSERT_TRUE(material.ca);
  EXPECT_EQ(material.ca->size(), 1u);
  ASSERT_TRUE(material.identity);
  EXPECT_EQ(material.identity->chain.size(), 1u);
  EXPECT_EQ(material.identity->key.scheme, tls::SignatureScheme::kEcdsaSecp256r1Sha256);
  EXPECT_FALSE(material.caError);
  // A second call reads nothing: the files may be gone by then.
  fs::remove_all(dir_.path());
  loadClientTlsMaterial(dir_.str(), material);
  EXPECT_TRUE(material.ca && material.identity);
}

TEST_F(ClientTlsMaterialTest, WithoutTheCaBundleNothingElseIsRead) {
  fill("", "client");
  ClientTlsMaterial material = load();
  EXPECT_FALSE(material.ca);
  EXPECT_FALSE(material.identity);
  EXPECT_EQ(material.caError, Error::FileNotFound);

  // A damaged bundle is told apart from a missing one.
  write("ostrel-ca.crt", "-----BEGIN CERTIFICATE-----\nAAAA\n");
  material = load();
  EXPECT_FALSE(material.ca);
  EXPECT_FALSE(material.identity);
  EXPECT_EQ(material.caError, Error::MissingEndCertificateMarker);

  // Nothing at all in a folder that does not exist, and no failure.
  ClientTlsMaterial none;
  loadClientTlsMaterial((dir_ / "absent").string(), none);
  EXPECT_FALSE(none.ca || none.identity);
}

TEST_F(ClientTlsMaterialTest, PartsThatDoNotLoadStayAbsent) {
  // The CA alone.
  fill("ca", "");
  ClientTlsMaterial material = load();
  EXPECT_TRUE(material.ca);
  EXPECT_FALSE(material.identity);

  // A key this system does not sign with.
  fs::copy_file(TestPki::shared().cert("client"), dir_ / "mcp_client.crt");
  korvane::testing::runOpenssl({"genpkey", "-algorithm", "ED25519", "-out", "mcp_client.key"},
                               dir_.path());
  loadClientTlsMaterial(dir_.str(), material);
  EXPECT_TRUE(material.ca);
  EXPECT_FALSE(material.identity);
}

TEST_F(ClientTlsMaterialTest, ExpiredAndEmptyFilesStillCountAsLoaded) {
  // A CA file whose only certificate has expired gives an empty bundle, and a chain
  // file without certificates an empty chain: the users of the material refuse those.
  fill("", "");
  fs::copy_file(TestPki::shared().cert("expired-client"), dir_ / "ostrel-ca.crt");
  write("mcp_client.crt", "no certificate here\n");
  fs::copy_file(TestPki::shared().key("client"), dir_ / "mcp_client.key");
  ClientTlsMaterial material = load();
  ASSERT_TRUE(material.ca);
  EXPECT_TRUE(material.ca->empty());
  ASSERT_TRUE(material.identity);
  EXPECT_TRUE(material.identity->chain.empty());
}

}  // namespace
}  // namespace korvane::mcp::federation
