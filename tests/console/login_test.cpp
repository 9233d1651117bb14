// Logging in with --user or a profile's user: where the password comes from, the
// auth frame sent before the first query and after \connect, what a refusal prints,
// and that the password is shown, kept and logged nowhere.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "support/foreign_listener.h"
#include "support/temp_dir.h"
#include "tests/console/console_harness.h"
#include "tests/console/fake_peer.h"

namespace korvane::console::testing {
namespace {

using values::GremlinValue;

constexpr std::uint8_t kAuthType = 10;

std::uint8_t typeOf(const QueryFrame& frame) { return static_cast<std::uint8_t>(frame.header[5]); }

std::string plain(std::string_view user, std::string_view password) {
  std::string out(1, '\0');
  out.append(user);
  out.push_back('\0');
  out.append(password);
  return out;
}

// A server with one account, ann / s3cret: a good auth gets an empty result and end, a
// bad one the error alone; queries are echoed back.
FakeTeskServer::Reply accountReply() {
  return [](const QueryFrame& frame) -> std::string {
    if (typeOf(frame) == kAuthType) {
      if (frame.script == plain("ann", "s3cret")) return teskFrame(5, "") + endFrame();
      return errorFrame("Unauthorized");
    }
    return resultFrame(GremlinValue::ofString(frame.script)) + endFrame();
  };
}

TEST(LoginTest, PasswordFromTheEnvironmentWhenInputIsNotATerminal) {
  FakeTeskServer server(accountReply());
  ConsoleHarness console;
  console.setEnv("KORVANEDB_PASSWORD", "s3cret");
  ConsoleRun run = console.run({"--remote", server.target(), "--user", "ann", "g.V()"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "[0] \"g.V()\"\n");
  auto frames = server.queries();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(typeOf(frames[0]), kAuthType);
  // The user is checked by the server's own database: the frame names none.
  EXPECT_EQ(frames[0].db, "");
  EXPECT_EQ(frames[0].script, plain("ann", "s3cret"));
  EXPECT_EQ(typeOf(frames[1]), 0);
  EXPECT_TRUE(console.secretPrompts().empty());
}

TEST(LoginTest, ARefusedLoginSaysSoAndSendsNoQuery) {
  FakeTeskServer server(accountReply());
  ConsoleHarness console;
  console.setEnv("KORVANEDB_PASSWORD", "wrong");
  ConsoleRun run = console.run({"--remote", server.target(), "--user", "ann", "g.V()"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ERROR: Unauthorized\nerror(console): login as 'ann' failed: Unauthorized\n");
  ASSERT_EQ(server.queries().size(), 1u);
  EXPECT_EQ(run.err.find("wrong"), std::string::npos);
}

TEST(LoginTest, WithoutATerminalOrTheVariableNothingIsSent) {
  FakeTeskServer server(accountReply());
  ConsoleHarness console;
  ConsoleRun run = console.run({"--remote", server.target(), "--user", "ann", "g.V()"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "error(console): --user needs a password: standard input is not a terminal to type it "
            "at, so set KORVANEDB_PASSWORD\nerror: PasswordRequired\n");
  EXPECT_EQ(server.queries().size(), 0u);

  // At a terminal the prompt asks; end of input there is no password either.
  console.typeSecrets({});
  console.setEnv("KORVANEDB_PASSWORD", "s3cret");
  run = console.run({"--remote", server.target(), "--user", "ann", "g.V()"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "error(console): no password was typed\nerror: PasswordRequired\n");
  EXPECT_EQ(console.secretPrompts(), std::vector<std::string>{"Password for ann: "});
  EXPECT_EQ(server.queries().size(), 0u);
}

TEST(LoginTest, AtATerminalThePromptIsAskedAndTheVariableIgnored) {
  FakeTeskServer server(accountReply());
  ConsoleHarness console;
  console.setEnv("KORVANEDB_PASSWORD", "wrong");
  console.typeSecrets({"s3cret"});
  ConsoleRun run = console.run({"--remote", server.target(), "--user", "ann", "g.V()"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(console.secretPrompts(), std::vector<std::string>{"Password for ann: "});
  EXPECT_EQ(server.queries()[0].script, plain("ann", "s3cret"));
}

TEST(LoginTest, ProfilesCarryTheUserAndReconnectsLogInAgain) {
  // One server for each profile: a fake server serves one connection at a time.
  FakeTeskServer first(accountReply());
  FakeTeskServer second(accountReply());
  FakeTeskServer third(accountReply());
  ConsoleHarness console;
  console.writeProfiles(
      "profiles:\n"
      "  one:\n"
      "    remote: " +
      first.target() +
      "\n"
      "    user: ann\n"
      "  two:\n"
      "    remote: " +
      second.target() +
      "\n"
      "  bob:\n"
      "    remote: " +
      third.target() +
      "\n"
      "    user: bob\n");
  console.typeSecrets({"s3cret", "bobpw"});
  console.editor()->lines = {"g.V()", "\\connect two", "g.E()", "\\connect bob", "g.E()", "\\q"};
  ConsoleRun run = console.run({"--profile", "one"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The same user is logged in again without a second prompt; another user is asked for.
  EXPECT_EQ(console.secretPrompts(),
            (std::vector<std::string>{"Password for ann: ", "Password for bob: "}));
  auto atFirst = first.queries();
  ASSERT_EQ(atFirst.size(), 2u);
  EXPECT_EQ(atFirst[0].script, plain("ann", "s3cret"));
  auto atSecond = second.queries();
  ASSERT_EQ(atSecond.size(), 3u);
  EXPECT_EQ(atSecond[0].script, plain("ann", "s3cret"));
  EXPECT_EQ(atSecond[1].script, "g.E()\n");
  ASSERT_EQ(third.queries().size(), 1u);
  EXPECT_EQ(third.queries()[0].script, plain("bob", "bobpw"));
  EXPECT_NE(run.err.find("ERROR: Unauthorized\n-- connect to profile 'bob' failed: "
                         "error.Unauthorized\n"),
            std::string::npos)
      << run.err;
  // After the refused switch the loop goes on with the connection it had.
  EXPECT_EQ(atSecond[2].script, "g.E()\n");
  for (const std::string& entry : console.editor()->history) {
    EXPECT_EQ(entry.find("s3cret"), std::string::npos) << entry;
  }
  EXPECT_EQ(run.err.find("s3cret"), std::string::npos);

  // --user names the account whatever the profile says.
  ConsoleHarness other;
  other.writeProfiles("profiles:\n  one:\n    remote: " + first.target() + "\n    user: bob\n");
  other.setEnv("KORVANEDB_PASSWORD", "s3cret");
  run = other.run({"--profile", "one", "--user", "ann", "g"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(first.queries()[2].script, plain("ann", "s3cret"));
}

// Whoever took the socket path while no server held it is another user: the login is
// never sent to it, from the flags or from a profile. Its user id, once named, is
// trusted.
TEST(LoginTest, ALocalSocketOfAnotherUserGetsNoPassword) {
  korvane::testing::TempDir dir;
  const std::string path = (dir / "squatted.sock").string();
  {
    korvane::testing::ForeignListener squatter(path);
    if (!squatter.started()) GTEST_SKIP() << squatter.whyNot();
    ConsoleHarness console;
    console.setEnv("KORVANEDB_PASSWORD", "s3cret");
    ConsoleRun run = console.run({"--socket", path, "--user", "admin", "g.V()"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "error(console): failed to connect to " + path +
                           ": UntrustedSocketOwner\nerror(console): the process listening on " +
                           path +
                           " runs as another user; nothing was sent. If it is the server, name "
                           "its account with --server-uid <uid>\n");
    EXPECT_EQ(squatter.bytesReceived(), 0u);
  }
  const std::string nobody = std::to_string(korvane::testing::ForeignListener::kNobody);
  {
    const std::string second = (dir / "profile.sock").string();
    korvane::testing::ForeignListener squatter(second);
    ASSERT_TRUE(squatter.started()) << squatter.whyNot();
    ConsoleHarness console;
    console.writeProfiles("profiles:\n  local:\n    socket: " + second + "\n    user: admin\n");
    console.setEnv("KORVANEDB_PASSWORD", "s3cret");
    ConsoleRun run = console.run({"--profile", "local", "g.V()"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("UntrustedSocketOwner"), std::string::npos) << run.err;
    EXPECT_EQ(squatter.bytesReceived(), 0u);
  }
  for (const bool fromProfile : {false, true}) {
    SCOPED_TRACE(fromProfile ? "server_uid" : "--server-uid");
    const std::string named = (dir / (fromProfile ? "named-p.sock" : "named-f.sock")).string();
    korvane::testing::ForeignListener server(named);
    ASSERT_TRUE(server.started()) << server.whyNot();
    ConsoleHarness console;
    console.setEnv("KORVANEDB_PASSWORD", "s3cret");
    ConsoleRun run;
    if (fromProfile) {
      console.writeProfiles("profiles:\n  svc:\n    socket: " + named +
                            "\n    server_uid: " + nobody + "\n");
      run = console.run({"--profile", "svc", "--user", "admin", "g.V()"});
    } else {
      run = console.run({"--socket", named, "--server-uid", nobody, "--user", "admin", "g.V()"});
    }
    // The listener took the login and hung up without answering it.
    EXPECT_EQ(server.bytesReceived(), 28u + plain("admin", "s3cret").size());
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err.find("UntrustedSocketOwner"), std::string::npos) << run.err;
  }
  ConsoleHarness console;
  ConsoleRun run = console.run({"--server-uid", "nobody", "g.V()"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err,
            "error(console): invalid --server-uid 'nobody': a user id is decimal digits\n"
            "error: InvalidServerUid\n");
}

}  // namespace
}  // namespace korvane::console::testing
