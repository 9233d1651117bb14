/*
 * Feeds fleet configuration text to the parser and checks the defaults, instances and errors that
 * come back. Most tests hand a string to parseFleetText, some drive parseInstanceKey one line at a
 * time on a bare config, and the disk test goes through loadFleetFile with files it writes to a
 * temporary folder. Values build up in layers: built-in values first, then the defaults section,
 * then the keys of the instance itself. A result is asserted before its fleet is read, since a
 * failed load holds an error instead.
 */
#include "server/settings/fleet_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace korvane::server::settings {
namespace {

// Neither instance sets map_size or data_dir, and standby sets no port, so inherited values can be
// checked beside explicit ones. Quoted and bare values are mixed, as are the spellings of the log
// level and of true.
constexpr const char* kTwoInstances =
    "# fleet of two\n"
    "defaults:\n"
    "  map_size: 4GB\n"
    "  data_dir: /srv/korvane\n"
    "instances:\n"
    "  primary:\n"
    "    bind_address: 10.0.0.1\n"
    "    port: 8181\n"
    "    role: leader\n"
    "    replication_port: 9191\n"
    "    log_level: TRACE\n"
    "    auth_enabled: true\n"
    "    tls_enabled: true\n"
    "    uds_mask: \"0660\"\n"
    "  standby:\n"
    "    # comments may sit anywhere\n"
    "    role: follower\n"
    "    leader_addr: 10.0.0.1:9191\n"
    "    on_promote: /usr/local/bin/promoted --now\n"
    "    uds_path: \"/run/korvane/standby.sock\"\n"
    "    log_level: info\n"
    "    auth_enabled: True\n";

// All three layers meet in primary: port 8181 is its own, mapSize "4GB" comes from the defaults
// section, and udsPath is built in because neither place names it.
TEST(FleetFile, ReadsDefaultsAndInstances) {
  auto fleet = settings::parseFleetText(kTwoInstances);
  ASSERT_TRUE(fleet) << errorName(fleet.error());
  EXPECT_EQ(fleet->defaults.mapSize, "4GB");
  // The defaults section has no port line, so the built-in value shows through.
  EXPECT_EQ(fleet->defaults.port, 8080);
  ASSERT_EQ(fleet->instances.size(), 2u);
  // Instances keep the order of their headers in the text, which is what makes indexing them
  // meaningful.
  EXPECT_EQ(fleet->instances[0].instance, "primary");
  EXPECT_EQ(fleet->instances[1].instance, "standby");

  const settings::InstanceConfig* primary = fleet->find("primary");
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->bindAddress, "10.0.0.1");
  EXPECT_EQ(primary->port, 8181);
  EXPECT_EQ(primary->role, "leader");
  EXPECT_EQ(primary->replicationPort, 9191);
  // The text says "TRACE" and standby says "info": level words match without regard to case.
  EXPECT_EQ(primary->logLevel, settings::LogMode::kTrace);
  EXPECT_TRUE(primary->authEnabled);
  EXPECT_TRUE(primary->tlsEnabled);
  // The surrounding quotes are gone, but the mask is still text at this stage and not yet a
  // number.
  EXPECT_EQ(primary->udsMask, "0660");
  // Inherited from the defaults section and from the built-in values.
  EXPECT_EQ(primary->mapSize, "4GB");
  EXPECT_EQ(primary->dataDir, "/srv/korvane");
  EXPECT_EQ(primary->udsPath, "/tmp/korvanedb.sock");
  EXPECT_FALSE(primary->leaderAddr);

  const settings::InstanceConfig* standby = fleet->find("standby");
  ASSERT_NE(standby, nullptr);
  EXPECT_EQ(standby->role, "follower");
  EXPECT_EQ(standby->leaderAddr, "10.0.0.1:9191");
  EXPECT_EQ(standby->onPromote, "/usr/local/bin/promoted --now");
  EXPECT_EQ(standby->udsPath, "/run/korvane/standby.sock");
  EXPECT_EQ(standby->logLevel, settings::LogMode::kInfo);
  EXPECT_FALSE(standby->authEnabled);  // only the exact "true" counts
  EXPECT_EQ(standby->port, 8080);
  // A name without a header gives a null pointer, so a caller has to test the result of find
  // before using it.
  EXPECT_EQ(fleet->find("missing"), nullptr);
}

// Rewrites the sample with a '\r' before each '\n'. A '\r' left on a value would make "8181"
// unreadable as a port and would stop the closing quote of "0660" from being the last character.
TEST(FleetFile, CrlfLineEndsReadLikeLf) {
  std::string text = kTwoInstances;
  std::string crlf;
  for (char c : text) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  auto fleet = settings::parseFleetText(crlf);
  ASSERT_TRUE(fleet) << errorName(fleet.error());
  const settings::InstanceConfig* primary = fleet->find("primary");
  ASSERT_NE(primary, nullptr);
  EXPECT_EQ(primary->port, 8181);
  EXPECT_EQ(primary->bindAddress, "10.0.0.1");
  EXPECT_EQ(primary->mapSize, "4GB");
  EXPECT_EQ(primary->udsMask, "0660");
  ASSERT_NE(fleet->find("standby"), nullptr);
  EXPECT_EQ(fleet->find("standby")->leaderAddr, "10.0.0.1:9191");
}

// Text that is not a plain run of digits gives InvalidCharacter, and digits beyond 65535 give
// Overflow. A '#' after a value does not start a comment, so "8080 # main port" is read whole and
// refused, and an empty value is refused too.
TEST(FleetFile, BadPortValuesFailWithTheirError) {
  struct Case {
    const char* line;
    Error error;
  };
  const Case cases[] = {
      {"port: 80a", Error::InvalidCharacter},
      {"port: 8080 # main port", Error::InvalidCharacter},
      {"port:", Error::InvalidCharacter},
      {"port: -1", Error::InvalidCharacter},
      {"port: 65536", Error::Overflow},
      {"port: 123456789012345678901234567890", Error::Overflow},
      {"replication_port: x", Error::InvalidCharacter},
      {"replication_port: 70000", Error::Overflow},
  };
  // Each line goes in three ways: straight to parseInstanceKey, under an instance, and under
  // defaults. The error must come out the same from each.
  for (const auto& c : cases) {
    settings::InstanceConfig config;
    EXPECT_EQ(settings::parseInstanceKey(config, c.line), fail(c.error)) << c.line;
    // A failure in either section ends the whole load.
    EXPECT_EQ(
        settings::parseFleetText(std::string("instances:\n  a:\n    ") + c.line + "\n").error(),
        c.error)
        << c.line;
    EXPECT_EQ(settings::parseFleetText(std::string("defaults:\n  ") + c.line + "\n").error(),
              c.error)
        << c.line;
  }
  // The accepted ends of the range are 65535 and 0. The quoted "0" shows that quotes come off
  // before the number is read.
  settings::InstanceConfig config;
  ASSERT_TRUE(settings::parseInstanceKey(config, "port: 65535"));
  EXPECT_EQ(config.port, 65535);
  ASSERT_TRUE(settings::parseInstanceKey(config, "port: \"0\""));
  EXPECT_EQ(config.port, 0);
}

// The result has two layers: an error means a known key had a bad value, while success holding
// false means the line named no known key. That is why the loop asserts the result first and then
// tests the bool inside it.
TEST(FleetFile, KeyLinesAreTrimmedAndUnknownKeysIgnored) {
  settings::InstanceConfig config;
  // Baseline for the near misses: "Port: 9" and "bind-address: x" would alter these two fields if
  // case or the dash were forgiven.
  const settings::InstanceConfig untouched;
  for (const char* line :
       {"colour: blue", "Port: 9", "no colon here", "bind-address: x", "  : nothing"}) {
    auto known = settings::parseInstanceKey(config, line);
    ASSERT_TRUE(known) << line;
    EXPECT_FALSE(*known) << line;
  }
  EXPECT_EQ(config.port, untouched.port);
  EXPECT_EQ(config.bindAddress, untouched.bindAddress);

  // Blanks around the key and the value go, but the one inside "/a b/c" belongs to the path.
  ASSERT_TRUE(settings::parseInstanceKey(config, "data_dir  :   /a b/c  "));
  EXPECT_EQ(config.dataDir, "/a b/c");
  ASSERT_TRUE(
      settings::parseInstanceKey(config, "leader_addr: 10.1.1.1:7000"));  // only the first ':'
  EXPECT_EQ(config.leaderAddr, "10.1.1.1:7000");
  // Quotes come off only as a pair, and a single character cannot be both the opening and the
  // closing one.
  ASSERT_TRUE(settings::parseInstanceKey(config, "role: \""));  // one quote is kept
  EXPECT_EQ(config.role, "\"");
  ASSERT_TRUE(settings::parseInstanceKey(config, "role: \"\""));
  EXPECT_EQ(config.role, "");
  ASSERT_TRUE(settings::parseInstanceKey(config, "on_promote: \"say \\\"hi\\\"\""));  // no escapes
  EXPECT_EQ(config.onPromote, "say \\\"hi\\\"");
  ASSERT_TRUE(settings::parseInstanceKey(config, "map_size: lots"));  // parsed only when used
  EXPECT_EQ(config.mapSize, "lots");
  // An empty text value is stored and replaces the built-in socket path, whereas an empty port is
  // an error.
  ASSERT_TRUE(settings::parseInstanceKey(config, "uds_path:"));
  EXPECT_EQ(config.udsPath, "");
}

// Indentation is exact: 0 opens a section, 2 names an instance and 4 holds its keys. An instance
// takes the defaults as they stand when its header is first met, so the order of sections in the
// file matters.
TEST(FleetFile, IndentationAndSectionRules) {
  auto fleet = settings::parseFleetText(
      "instances:\n"
      "  first:\n"
      "     port: 1111\n"  // 5 spaces: ignored
      "   port: 2222\n"    // 3 spaces: ignored
      "\tport: 3333\n"     // a tab is text, and indentation 0 ends the section
      "instances:\n"
      "  first:\n"
      "    port: 4444\n"    // a repeated header continues the first instance
      "  port: 5555\n"      // indentation 2 under instances: an instance named "port"
      "  no header here\n"  // no ':' : ignored
      "other:\n"
      "  second:\n"  // unknown section: ignored
      "    port: 6666\n"
      "defaults:\n"
      "  map_size: 8G\n"  // defaults after an instance do not reach it
      "    port: 7777\n"  // indentation 4 under defaults: ignored
      "instances:\n"
      "  third:\n"
      "    bind_address: 0.0.0.0\n");
  ASSERT_TRUE(fleet) << errorName(fleet.error());
  ASSERT_EQ(fleet->instances.size(), 3u);
  EXPECT_EQ(fleet->instances[0].instance, "first");
  // Of the port lines meant for "first", only the one with exactly four spaces counts, so 1111,
  // 2222 and 3333 leave no trace.
  EXPECT_EQ(fleet->instances[0].port, 4444);
  // Still the built-in size, because "8G" was read after this instance had been created; "third"
  // comes later and gets "8G".
  EXPECT_EQ(fleet->instances[0].mapSize, "2GB");
  EXPECT_EQ(fleet->instances[1].instance, "port");
  EXPECT_EQ(fleet->instances[1].port, 8080);
  EXPECT_EQ(fleet->instances[2].instance, "third");
  EXPECT_EQ(fleet->instances[2].mapSize, "8G");
  EXPECT_EQ(fleet->instances[2].bindAddress, "0.0.0.0");
  EXPECT_EQ(fleet->defaults.mapSize, "8G");
  EXPECT_EQ(fleet->defaults.port, 8080);
  EXPECT_EQ(fleet->find("second"), nullptr);
}

// Empty text is a valid fleet with no instances and built-in defaults, not an error.
TEST(FleetFile, EmptyTextAndKeysBeforeAnyHeader) {
  auto empty = settings::parseFleetText("");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->instances.empty());
  EXPECT_EQ(empty->defaults.role, "standalone");

  // Instance keys before any instance header have no instance to go to.
  auto orphan = settings::parseFleetText("instances:\n    port: 1\n  a:\n");
  ASSERT_TRUE(orphan);
  ASSERT_EQ(orphan->instances.size(), 1u);
  // The port 1 line came before the header of "a", so it is not held back and applied to it.
  EXPECT_EQ(orphan->instances[0].port, 8080);
}

TEST(FleetFile, LoadingFromDisk) {
  korvane::testing::TempDir dir;
  EXPECT_EQ(settings::loadFleetFile(dir / "absent.yaml").error(), Error::FileNotFound);
  EXPECT_EQ(settings::loadFleetFile(dir.path()).error(), Error::IsDir);

  {
    // The inner block closes the stream, so the bytes are on disk before the file is loaded.
    std::ofstream out(dir / "fleet.yaml");
    out << "instances:\n  a:\n    port: 9000\n";
  }
  auto fleet = settings::loadFleetFile(dir / "fleet.yaml");
  ASSERT_TRUE(fleet) << errorName(fleet.error());
  ASSERT_NE(fleet->find("a"), nullptr);
  EXPECT_EQ(fleet->find("a")->port, 9000);

  // Exactly the limit is read; one byte more is refused.
  std::string padding = "# " + std::string(settings::kFleetFileMaxBytes - 3, 'x') + "\n";
  // The "# " and the final newline take 3 bytes, hence the 3 subtracted above. The text is one
  // comment line, so its size alone decides the outcome.
  ASSERT_EQ(padding.size(), settings::kFleetFileMaxBytes);
  {
    std::ofstream out(dir / "big.yaml");
    out << padding;
  }
  EXPECT_TRUE(settings::loadFleetFile(dir / "big.yaml"));
  {
    // Append mode keeps the padding and adds a single byte, which puts the file at the limit plus
    // one.
    std::ofstream out(dir / "big.yaml", std::ios::app);
    out << "\n";
  }
  EXPECT_EQ(settings::loadFleetFile(dir / "big.yaml").error(), Error::FileTooBig);
}

// A misspelt key (a security setting among them) is not dropped in silence: each
// unknown key is named with its line, and the rest of the file still applies.
TEST(FleetFile, UnknownKeysAreNamedWithTheirLine) {
  // Has to exist before the parse, since the warnings are logged while the text is read.
  korvane::testing::LogCapture logs;
  auto fleet = settings::parseFleetText(
      "defaults:\n  mapsize: 4GB\ninstances:\n  a:\n    port: 9000\n"
      "    replication_secret: /etc/korvane/secret\n    # replication_secret: comment\n"
      "    role: leader\n");
  ASSERT_TRUE(fleet);
  EXPECT_TRUE(logs.contains("[warn] (main): fleet file line 2: unknown key 'mapsize' is ignored"));
  EXPECT_TRUE(logs.contains(
      "[warn] (main): fleet file line 6: unknown key 'replication_secret' is ignored"));
  EXPECT_EQ(logs.count("unknown key"), 2u);
  ASSERT_EQ(fleet->instances.size(), 1u);
  EXPECT_EQ(fleet->instances[0].port, 9000);
  EXPECT_EQ(fleet->instances[0].role, "leader");
  EXPECT_FALSE(fleet->instances[0].replicationSecretFile);
}

}  // namespace
}  // namespace korvane::server::settings
