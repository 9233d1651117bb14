// The profiles file: its YAML subset, the errors of loading a profile, and how a
// profile takes over the connection flags.

#include "console/profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cli/io.h"
#include "tests/console/console_harness.h"
#include "tests/console/fake_peer.h"

namespace korvane::console::testing {
namespace {

// One text packs in all the rules, and the assertions tell them apart by which profile a key lands
// in. A profile header sits at indentation two and needs its colon, keys count from indentation
// four on (the six of tls_ca is fine), and a line at three or without a colon is skipped.
TEST(ProfilesTest, FileRules) {
  auto profiles = parseProfiles(
      "# settings\n"
      "profiles:\n"
      "  local:\n"
      "    socket: /tmp/korvanedb.sock\n"
      "# a comment at indentation 0 does not close the section\n"
      "\n"
      "  prod:   # the rest of a header is ignored\n"
      "    remote: \"tcp://127.0.0.1:8080\"\n"
      "    db: graph # not a comment\n"
      "      tls_ca:   'ca.pem'  \n"
      "   ignored: indentation three\n"
      "    no colon here\n"
      "  header without colon\n"
      "    tls_cert: kept in prod\n"
      "  local:\n"
      "    db: merged\n"
      "    socket: /replaced.sock\n"
      "  Prod:\n"
      "    remote:\n"
      "    unknown: key\n"
      "\tdev:\n"
      "    remote: tcp://ignored:1\n"
      "  after: tab closed the section\n"
      "profiles: again\n"
      "  q:\n"
      "    remote: \"a:b\"\n"
      "    db: \"\n");
  // The four are local, prod, Prod and q: names differ by case, and the second `local` header adds
  // to the first instead of making a fifth entry.
  ASSERT_EQ(profiles.size(), 4u);
  const ConsoleProfile& local = profiles.at("local");
  // When a key comes twice for one profile the later value wins, while db, given just once, is
  // merged in beside it.
  EXPECT_EQ(local.socket, "/replaced.sock");
  EXPECT_EQ(local.db, "merged");
  // A key that was not written stays nullopt. The remote of Prod below is written without a value
  // and reads as an empty string, and loading a profile depends on that difference.
  EXPECT_EQ(local.remote, std::nullopt);
  const ConsoleProfile& prod = profiles.at("prod");
  EXPECT_EQ(prod.remote, "tcp://127.0.0.1:8080");
  // After a value a # is plain text, unlike after a header. Outer spaces are trimmed, but just a
  // pair of double quotes is stripped, so the single quotes of tls_ca stay.
  EXPECT_EQ(prod.db, "graph # not a comment");
  EXPECT_EQ(prod.tlsCa, "'ca.pem'");
  // The header without a colon opens no profile, so the key after it still belongs to prod.
  EXPECT_EQ(prod.tlsCert, "kept in prod");
  EXPECT_EQ(profiles.at("Prod").remote, "");
  // The section opens again although text follows the colon of `profiles:`, so q is read.
  EXPECT_EQ(profiles.at("q").remote, "a:b");
  // One double quote has no partner to be stripped with, so it is the value itself.
  EXPECT_EQ(profiles.at("q").db, "\"");
  // A tab does not count as indentation. The dev line therefore stands at indentation 0 and closes
  // the section, which also drops `after`.
  EXPECT_EQ(profiles.count("dev"), 0u);
  EXPECT_EQ(profiles.count("after"), 0u);
}

TEST(ProfilesTest, CrLfLineEndsReadLikeLf) {
  std::string lf =
      "profiles:\n  prod:\n    remote: \"tcp://127.0.0.1:8080\"\n    db: graph\n\n  x:\n"
      "    socket: /s\n";
  std::string crlf;
  // The empty line in the middle turns into a lone \r. It must still read as empty, or the section
  // would close there and x would be lost.
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  auto a = parseProfiles(lf);
  auto b = parseProfiles(crlf);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b.at("prod").remote, "tcp://127.0.0.1:8080");
  EXPECT_EQ(b.at("prod").db, "graph");
  EXPECT_EQ(b.at("x").socket, a.at("x").socket);
}

TEST(ProfilesTest, LoadingErrors) {
  ConsoleHarness console;
  std::string path = console.home().string() + "/.korvane/console.yaml";
  // Each load gets a fresh StringIo, so err holds the messages of that call alone, and an
  // environment in which just HOME is set.
  auto load = [&](std::string_view name, std::string& err) {
    cli::StringIo io;
    ConsoleEnvironment env;
    env.getEnv = [&](std::string_view var) -> std::optional<std::string> {
      if (var == "HOME") return console.home().string();
      return std::nullopt;
    };
    auto result = loadProfile(io, env, name);
    err = io.err;
    return result;
  };
  std::string err;
  auto missing = load("prod", err);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), Error::ProfilesFileNotFound);
  EXPECT_EQ(err, "error(console): no profiles file at " + path + "\n");

  // This makes a directory where the file belongs. It is an error of its own, not a missing file,
  // and the loader prints nothing for it.
  std::filesystem::create_directories(path);
  auto directory = load("prod", err);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error(), Error::IsDir);
  EXPECT_EQ(err, "");
  // The empty directory has to go before a file can be written at the same path.
  std::filesystem::remove(path);

  console.writeProfiles(
      "profiles:\n  prod:\n    remote: tcp://127.0.0.1:1\n    db: g\n  none:\n    db: x\n"
      "  half:\n    socket: /s\n    tls_ca: a\n    tls_cert: b\n"
      "  full:\n    socket: /s\n    tls_ca: a\n    tls_cert: b\n    tls_key: c\n");
  auto prod = load("prod", err);
  ASSERT_TRUE(prod);
  EXPECT_EQ(prod->target, "tcp://127.0.0.1:1");
  EXPECT_EQ(prod->db, "g");
  EXPECT_EQ(prod->label, "prod");
  EXPECT_FALSE(prod->mtls);

  // Lookup by name is exact, in line with prod and Prod being two profiles above.
  auto wrongCase = load("PROD", err);
  ASSERT_FALSE(wrongCase);
  EXPECT_EQ(wrongCase.error(), Error::ProfileNotFound);
  EXPECT_EQ(err, "error(console): no profile named 'PROD' in " + path + "\n");

  // A profile with neither remote nor socket loads as an error without a message, so telling the
  // user is left to the caller.
  auto none = load("none", err);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), Error::ProfileMissingTarget);
  EXPECT_EQ(err, "");

  // One or two TLS keys are ignored; all three ask for TLS.
  auto half = load("half", err);
  ASSERT_TRUE(half);
  EXPECT_FALSE(half->mtls);
  EXPECT_EQ(half->db, "");
  auto full = load("full", err);
  // The files a, b and c do not exist. The error shows that with all three keys set the loader
  // goes to the files, while half names two missing files and still loads.
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), Error::FileNotFound);
}

TEST(ProfilesTest, ProfileTakesOverTheConnectionFlags) {
  FakeTeskServer server(
      [](const QueryFrame&) { return resultFrame(values::GremlinValue::ofLong(0)) + endFrame(); });
  ConsoleHarness console;
  console.writeProfiles("profiles:\n  prod:\n    remote: " + server.target() +
                        "\n    db: graph\n  bare:\n    remote: " + server.target() +
                        "\n  empty:\n    remote:\n    socket: /unused\n");
  // The flags on the command line all point elsewhere: port 1, another database, a CA file named
  // x. The run succeeds just because the profile replaces them.
  ConsoleRun run = console.run({"--profile", "prod", "--db", "other", "--remote",
                                "tcp://127.0.0.1:1", "--tls-ca", "x", "g"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "[0] 0\n");
  EXPECT_EQ(server.queries().back().db, "graph");

  run = console.run({"--profile", "bare", "-d", "other", "g"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The profile replaces the database even when it names none: -d is no fallback, and the query
  // goes out with an empty name.
  EXPECT_EQ(server.queries().back().db, "");

  // A remote that is present but empty still wins over the socket, so the connection is tried with
  // an empty target and fails under the profile's name.
  run = console.run({"--profile", "empty", "g"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error(console): failed to connect to empty: UnsupportedPlatform\n");

  run = console.run({"--profile", "nope", "g"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error(console): no profile named 'nope' in " + console.home().string() +
                         "/.korvane/console.yaml\nerror: ProfileNotFound\n");

  // Without a home there is no path to look in, so the run ends before any profile is looked up.
  console.setEnv("HOME", std::nullopt);
  run = console.run({"--profile", "prod", "g"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error: NoHomeDir\n");
}

}  // namespace
}  // namespace korvane::console::testing
