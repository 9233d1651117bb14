// The tesk command line as a user meets it: help, version, usage errors, how the
// target is chosen, connection failures and one script run against a fake server.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/console/console_harness.h"
#include "tests/console/fake_peer.h"

namespace korvane::console::testing {
namespace {

using values::GremlinValue;

// The tests compare this text byte for byte, so a change to the help output has to be made here as
// well. Neighbouring literals are joined by the language: the --remote and --tls-ca entries are
// split in the source but print as one line each, because their first halves have no newline.
constexpr const char* kHelp =
    "tesk: interactive Gremlin REPL and one-shot script runner\n"
    "\n"
    "Usage: tesk [flags] [script]\n"
    "\n"
    "Arguments:\n"
    "  <script>  Gremlin script to run non-interactively and exit\n"
    "\n"
    "Flags:\n"
    "  --socket <path>     Unix domain socket (default: /tmp/korvanedb.sock)\n"
    "  --remote <addr>     tcp://host:port, ws://host:port[/path] or wss://host:port[/path] "
    "instead of a local socket\n"
    "  --tls-ca <file>     CA certificate for mTLS (give --tls-ca, --tls-cert and --tls-key "
    "together)\n"
    "  --tls-cert <file>   Client certificate for mTLS\n"
    "  --tls-key <file>    Client private key for mTLS\n"
    "  -d, --db <name>     Target database (default: the server's default)\n"
    "  --profile <name>    Use a named entry from ~/.korvane/console.yaml\n"
    "  --user <name>       Log in as this user (asks for the password on a terminal)\n"
    "  --server-uid <uid>  Also trust a local socket whose server runs as this user id "
    "(default: only your own user and root)\n"
    "  -v, --version       Print the version\n"
    "  -h, --help          Show this help\n"
    "\n"
    "Examples:\n"
    "  tesk --db mydb \"g.V().count()\"\n"
    "  tesk --remote tcp://127.0.0.1:8080 --db mydb\n"
    "  tesk --user ann\n"
    "\n"
    "Environment:\n"
    "  KORVANEDB_PASSWORD  password for --user when standard input is not a terminal\n"
    "\n"
    "Inside the REPL: \\q quit, \\use <db> switch database, \\connect <profile> switch server, "
    "\\? help.\n";

// Answers every query with the long 0 and the end frame.
FakeTeskServer::Reply countReply() {
  // The end frame is needed even after a single result: without it the client reports EndOfStream
  // instead of success.
  return [](const QueryFrame&) { return resultFrame(GremlinValue::ofLong(0)) + endFrame(); };
}

TEST(CommandLineTest, HelpAndVersionGoToStandardOutput) {
  ConsoleHarness console;
  // Help wins wherever it stands, even after an unknown flag, and nothing connects to the given
  // target. Only the first element names its type, because the compiler deduces the list's element
  // type from it and converts the other braces to match.
  for (std::vector<std::string> args : {std::vector<std::string>{"-h"},
                                        {"--help"},
                                        {"script", "-h"},
                                        {"--bogus", "--help"},
                                        {"--remote", "tcp://127.0.0.1:1", "x", "--help"}}) {
    ConsoleRun run = console.run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, kHelp);
    EXPECT_EQ(run.err, "");
  }
  // Text attached to the flag is ignored, as in --version=x and -vanything. Unlike help, version
  // depends on order: here -v comes before --unknown and wins, while in the usage errors below
  // --unknown comes first and is reported.
  for (std::vector<std::string> args : {std::vector<std::string>{"-v"},
                                        {"--version"},
                                        {"--version=x"},
                                        {"-vanything"},
                                        {"a", "-v", "--unknown"}}) {
    ConsoleRun run = console.run(args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "tesk 3.0.2\n");
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLineTest, UsageErrorsExitTwoWithTheRunLine) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // Messages repeat the flag as typed, so -d and --db are named differently, but leave out an
  // attached value: --frobnicate=3 is reported as --frobnicate. A suggestion appears only for near
  // misses such as --dbb or the swapped letters in --sokcet.
  const Case cases[] = {
      {{"--dbb", "x"}, "unknown flag --dbb (did you mean --db?)"},
      {{"--sokcet", "/x"}, "unknown flag --sokcet (did you mean --socket?)"},
      {{"--frobnicate=3"}, "unknown flag --frobnicate"},
      {{"-x"}, "unknown flag -x"},
      {{"--db"}, "--db needs a value <name>"},
      {{"-d"}, "-d needs a value <name>"},
      {{"a", "b"}, "unexpected argument 'b'"},
      {{"--unknown", "-v"}, "unknown flag --unknown"},
  };
  ConsoleHarness console;
  for (const Case& c : cases) {
    ConsoleRun run = console.run(c.args);
    // Status 2 is for a command line that can't be used; connection and script failures further
    // down exit with 1.
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("error: ") + c.message + "\nRun 'tesk --help' for usage.\n");
  }
}

TEST(CommandLineTest, ScriptRunPrintsNumberedResultsAndSendsOneQueryFrame) {
  FakeTeskServer server([](const QueryFrame&) {
    values::ValueMap map;
    map.insert("a", GremlinValue::ofList({GremlinValue::ofString("x")}));
    return resultFrame(GremlinValue::ofInt(-1)) + resultFrame(GremlinValue(std::move(map))) +
           endFrame();
  });
  ConsoleHarness console;
  ConsoleRun run = console.run({"--remote", server.target(), "g.V().count()"});
  EXPECT_EQ(run.status, 0);
  // Results go to standard error together with their numbers, so standard output stays empty even
  // after a successful run.
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "[0] -1\n[1] {\n  \"a\": [\n    \"x\"\n  ]\n}\n");
  auto queries = server.queries();
  // The size is asserted first because the checks below index the first query.
  ASSERT_EQ(queries.size(), 1u);
  // The lengths are passed explicitly because these literals contain zero bytes, which would
  // otherwise end the string. The header ends in the script length as four bytes, highest first:
  // 0x0d is 13, the number of characters in "g.V().count()".
  std::string expected = std::string("TESK\x03\x00", 6) + std::string(16, '\0') +
                         std::string("\x00\x00\x00\x00\x00\x0d", 6) + "g.V().count()";
  EXPECT_EQ(queries[0].header + queries[0].db + queries[0].script, expected);
}

TEST(CommandLineTest, DatabaseFlagForms) {
  FakeTeskServer server(countReply());
  ConsoleHarness console;
  struct Case {
    std::vector<std::string> flags;
    std::string db;
  };
  // After -d the rest of the word is the value as it stands, so -d=x selects "=x", while --db=mydb
  // drops the equals sign. A repeated flag keeps its last value, and an empty name sends the same
  // as no flag at all.
  const Case cases[] = {
      {{"-dmydb"}, "mydb"},
      {{"--db=mydb"}, "mydb"},
      {{"--db", "mydb"}, "mydb"},
      {{"-d", "mydb"}, "mydb"},
      {{"-d=x"}, "=x"},
      {{"--db", "first", "--db", "second"}, "second"},
      {{"--db="}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"--remote", server.target(), "g"});
    ConsoleRun run = console.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    // One server answers all the cases, so the newest query is the one this run sent.
    EXPECT_EQ(server.queries().back().db, c.db);
  }
  // The word after --db is its value even when it looks like a flag.
  ConsoleRun run = console.run({"--remote", server.target(), "--db", "--remote", "g"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(server.queries().back().db, "--remote");
}

TEST(CommandLineTest, ScriptAfterDoubleDashAndEmptyScriptAreSent) {
  FakeTeskServer server(countReply());
  ConsoleHarness console;
  // After the double dash -h is no longer a flag, so it is sent as the script and no help is
  // printed.
  EXPECT_EQ(console.run({"--remote", server.target(), "--", "-h"}).status, 0);
  EXPECT_EQ(server.queries().back().script, "-h");
  // An empty argument still counts as a script: one query is sent and the program exits.
  ConsoleRun empty = console.run({"--remote", server.target(), ""});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(server.queries().back().script, "");
  // The script length takes the last four bytes of the 28-byte header, from offset 24, and is zero
  // for an empty script.
  EXPECT_EQ(server.queries().back().header.substr(24), std::string(4, '\0'));
}

TEST(CommandLineTest, TlsFlags) {
  ConsoleHarness console;
  const std::string incomplete =
      "error(console): --tls-ca, --tls-cert, and --tls-key must all be given together\n"
      "error: IncompleteTlsConfig\n";
  // Any one of the three flags asks for TLS, even --tls-key= with an empty value, so each of these
  // rows is an incomplete set and not a plain connection.
  for (std::vector<std::string> tls : {std::vector<std::string>{"--tls-ca", "ca.pem"},
                                       {"--tls-cert", "c.pem", "--tls-key", "k.pem"},
                                       {"--tls-key="}}) {
    std::vector<std::string> args = {"--remote", "tcp://127.0.0.1:9"};
    args.insert(args.end(), tls.begin(), tls.end());
    args.push_back("g");
    ConsoleRun run = console.run(args);
    EXPECT_EQ(run.status, 1);
    // The error is about the configuration and not about the target, so the flags are checked
    // before a connection is tried.
    EXPECT_EQ(run.err, incomplete);
  }
  // The full set loads the files before anything connects.
  ConsoleRun full = console.run(
      {"--remote", "tcp://127.0.0.1:9", "--tls-ca", "a", "--tls-cert", "b", "--tls-key", "c", "g"});
  // The names a, b and c are relative and must not exist in the directory the test runs in.
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err, "error: FileNotFound\n");

  // Without --remote they are ignored: the local socket is used, no file is opened.
  FakeTeskServer local(countReply(), FakePeer::Transport::kLocal,
                       (console.home() / "tesk.sock").string());
  ConsoleRun run =
      console.run({"--socket", local.target(), "--tls-ca", "/nonexistent/ca.pem", "g.V()"});
  EXPECT_EQ(run.status, 0) << run.err;
  // The long 0 from the local server is printed, so the run went through the socket although the
  // CA path doesn't exist.
  EXPECT_EQ(run.err, "[0] 0\n");
}

TEST(CommandLineTest, ConnectionFailuresNameTheLabelAndTheError) {
  ConsoleHarness console;
  // The path lies in the harness's own home directory and nothing creates it, so the connection
  // has no socket file to find.
  std::string missingSocket = (console.home() / "absent.sock").string();
  struct Case {
    std::vector<std::string> args;
    std::string label;
    const char* error;
  };
  // The label is the target exactly as typed, even when it is empty. Schemes are matched in lower
  // case only, host names such as db.example are not looked up, and 65536 is one more than a port
  // can hold. The wss row has a valid address and fails earlier, for want of certificates.
  const std::vector<Case> cases = {
      {{"--remote", ""}, "", "UnsupportedPlatform"},
      {{"--remote", "TCP://127.0.0.1:1"}, "TCP://127.0.0.1:1", "UnsupportedPlatform"},
      {{"--remote", "http://127.0.0.1:1"}, "http://127.0.0.1:1", "UnsupportedPlatform"},
      {{"--remote", "wss://127.0.0.1:1"}, "wss://127.0.0.1:1", "IncompleteTlsConfig"},
      {{"--remote", "tcp://localhost:65536"}, "tcp://localhost:65536", "InvalidPort"},
      {{"--remote", "tcp://127.0.0.1"}, "tcp://127.0.0.1", "InvalidAddress"},
      {{"--remote", "tcp://db.example:80"}, "tcp://db.example:80", "InvalidAddress"},
      {{"--remote", "ws://[::1]:80/"}, "ws://[::1]:80/", "InvalidAddress"},
      {{"--socket", missingSocket}, missingSocket, "FileNotFound"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("g.V()");
    ConsoleRun run = console.run(args);
    EXPECT_EQ(run.status, 1) << c.label;
    EXPECT_EQ(run.err, "error(console): failed to connect to " + c.label + ": " + c.error + "\n");
  }
  // A port bound but not listening refuses.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed struct leaves the port at 0, which makes bind choose a free one; getsockname then
  // reads back which port it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  std::string target = "tcp://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The descriptor stays open during the run, so no other program can take the port and start
  // listening on it.
  ConsoleRun refused = console.run({"--remote", target, "g"});
  ::close(fd);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "error(console): failed to connect to " + target + ": ConnectionRefused\n");
}

TEST(CommandLineTest, FailedScriptExitsOneWithItsErrorName) {
  struct Case {
    std::string reply;
    std::string err;
  };
  // Results that came before a failure are still printed, so the expected text holds both. In the
  // first row the server's own message is shown and the run then ends as RemoteQueryFailed. The
  // HTTP reply fails on its first bytes, which are not the expected magic. In the last row 0xFE is
  // no known value kind, and the end frame after it doesn't rescue the run.
  const Case cases[] = {
      {errorFrame("Unauthorized") + endFrame(),
       "ERROR: Unauthorized\nerror(console): script execution failed: RemoteQueryFailed\n"},
      // A pause that is followed by nothing more: the second page never comes.
      {resultFrame(GremlinValue::ofInt(1)) + resultFrame(GremlinValue::ofInt(2)) +
           resultFrame(GremlinValue::ofInt(3)) + teskFrame(7, "bookmark"),
       "[0] 1\n[1] 2\n[2] 3\nerror(console): script execution failed: EndOfStream\n"},
      {"HTTP/1.1 400 Bad Request\r\n\r\n" + std::string(40, ' '),
       "error(console): script execution failed: BadMagic\n"},
      {resultFrame(GremlinValue::ofInt(1)),
       "[0] 1\nerror(console): script execution failed: EndOfStream\n"},
      {teskFrame(5, std::string("\xfe", 1)) + endFrame(),
       "error(console): script execution failed: InvalidType\n"},
  };
  for (const Case& c : cases) {
    std::string reply = c.reply;
    FakePeer peer(FakePeer::Transport::kTcp, [&](PeerSocket& socket) {
      // The query is read before the reply is written. Closing a TCP socket with unread input can
      // reset the connection, and the client might then lose the reply.
      readQueryFrame(socket);
      socket.write(reply);
    });
    ConsoleHarness console;
    ConsoleRun run = console.run({"--remote", peer.target(), "g.V()"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, c.err);
  }
}

}  // namespace
}  // namespace korvane::console::testing
