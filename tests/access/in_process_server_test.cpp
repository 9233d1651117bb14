// The in-process graph server over an embedded engine: its start codes and
// refusals, the login it requires once the database has users, stops that do not
// hang, and the remote backend answering through it exactly as the local backend
// answers on the same engine.

#include "access/in_process_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>

#include "access/access_fixture.h"
#include "access/local_backend.h"
#include "access/remote_backend.h"
#include "base/token_file.h"
#include "client/deadline_stream.h"
#include "client/tcp_stream.h"
#include "engine/storage/registry.h"
#include "engine/storage/storage_backend.h"
#include "support/log_capture.h"
#include "support/loopback.h"
#include "wire/tesk_client.h"

namespace korvane::access {
namespace {

using namespace std::chrono_literals;
using korvane::testing::LogCapture;

// The server is one per process while each test brings its own engine, so every test must leave
// none running. Tests start it through serve() or directly, then talk to it over raw streams or a
// remote backend on loopback.
class InProcessServerTest : public testing::AccessTest {
 protected:
  // A stop with no server running just answers kNoneRunning, so this is harmless after tests that
  // stopped it themselves. A server left behind would make the next test's start fail as already
  // running.
  void TearDown() override { stopServing(&registry()); }

  std::uint16_t serve(std::string_view database = "default") {
    // The port is picked before the start because serveEnvironment returns only a code and takes
    // no port 0.
    const std::uint16_t port = korvane::testing::freeLoopbackPort();
    // EXPECT and not ASSERT: a fatal GoogleTest assertion returns without a value, which a
    // function returning the port cannot do.
    EXPECT_EQ(serveEnvironment(&registry(), database, "127.0.0.1", port, std::nullopt),
              ServeCode::kListening);
    return port;
  }

  // A plain TESK stream to the server, without a login.
  std::unique_ptr<wire::TeskStream> connect(std::uint16_t port) {
    auto fd = client::connectTcp(*client::parseTcpAddress("127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(fd);
    return client::makeSocketStream(*fd, korvane::testing::kHangGuard);
  }
  // A stream as the remote backend reads it.
  std::unique_ptr<client::DeadlineSocketStream> connectForBackend(std::uint16_t port) {
    auto fd = client::connectTcp(*client::parseTcpAddress("127.0.0.1:" + std::to_string(port)));
    EXPECT_TRUE(fd);
    return client::makeDeadlineSocketStream(*fd);
  }
};

TEST_F(InProcessServerTest, StartCodesAndOneServerPerProcess) {
  // Must exist before the start, since the test looks for the start's own log line.
  LogCapture log(log::Style::kPlain);
  // A missing registry and a zero port are turned down as arguments, and neither leaves a server
  // behind, as the check after them shows.
  EXPECT_EQ(serveEnvironment(nullptr, "default", "127.0.0.1", 1, std::nullopt),
            ServeCode::kInvalidArguments);
  EXPECT_EQ(serveEnvironment(&registry(), "default", "127.0.0.1", 0, std::nullopt),
            ServeCode::kInvalidArguments);
  EXPECT_FALSE(serveRunning(&registry()));

  const std::uint16_t port = serve();
  EXPECT_TRUE(serveRunning(&registry()));
  EXPECT_TRUE(
      log.contains("info(ffi): korvanedb_serve: listening on 127.0.0.1:" + std::to_string(port)));
  // Another port is asked for, so the refusal can only come from the server already running and
  // not from a port in use. The code tells whether that server belongs to the same registry or to
  // a different one.
  EXPECT_EQ(serveEnvironment(&registry(), "default", "127.0.0.1", port + 1, std::nullopt),
            ServeCode::kRunningHere);
  korvane::testing::TempDir otherDir;
  auto other = storage::Registry::init(otherDir.str(), 64ull << 20, std::nullopt);
  ASSERT_TRUE(other);
  EXPECT_EQ(serveEnvironment(other->get(), "default", "127.0.0.1", port + 1, std::nullopt),
            ServeCode::kRunningElsewhere);
  // Only the registry that started the server can stop it; for any other the call finds nothing
  // and the server keeps running.
  EXPECT_EQ(stopServing(other->get()), StopOutcome::kNoneRunning);
  EXPECT_TRUE(serveRunning(&registry()));

  EXPECT_EQ(stopServing(&registry()), StopOutcome::kClean);
  EXPECT_FALSE(serveRunning(&registry()));
  EXPECT_TRUE(log.contains("info(ffi): korvanedb_stop_serving: stopped (clean=true)"));
  EXPECT_EQ(stopServing(&registry()), StopOutcome::kNoneRunning);
  // The stop also gave up the port: a new connection to it fails.
  EXPECT_EQ(korvane::testing::connectLoopback(port), -1);
}

TEST_F(InProcessServerTest, HostsOutsideIpv4LoopbackAreRefusedByName) {
  struct Case {
    const char* host;
    const char* lastError;
  };
  const Case cases[] = {
      {"::1", "WindowsIpv4Only"},
      {"localhost", "ParseFailed"},
      {"0.0.0.0", "LoopbackOnly"},
      {"192.168.1.1", "LoopbackOnly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // One capture per case, so a line logged for an earlier host cannot satisfy this one.
    LogCapture log(log::Style::kPlain);
    EXPECT_EQ(serveEnvironment(&registry(), "default", c.host, korvane::testing::freeLoopbackPort(),
                               std::nullopt),
              ServeCode::kNotStarted);
    EXPECT_STREQ(serveLastError(), c.lastError);
    EXPECT_TRUE(log.contains(std::string("error(ffi): korvanedb_serve: server stopped with ") +
                             c.lastError));
    EXPECT_FALSE(serveRunning(&registry()));
  }
  // A database name that could not be a folder is refused the same way.
  EXPECT_EQ(serveEnvironment(&registry(), "..", "127.0.0.1", korvane::testing::freeLoopbackPort(),
                             std::nullopt),
            ServeCode::kNotStarted);
  EXPECT_STREQ(serveLastError(), "BadPathName");

  // A port that is taken: the listener logs why, the last error stays empty.
  const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
  // The test takes this port itself and listens on it, so the server's own bind has to fail.
  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  EXPECT_EQ(serveEnvironment(&registry(), "default", "127.0.0.1", port, std::nullopt),
            ServeCode::kNotStarted);
  // The start before this one left "BadPathName", so the empty text also shows that the last error
  // is reset by each start.
  EXPECT_STREQ(serveLastError(), "");
  ::close(taken);
  // Nothing stayed behind: the next start works.
  serve();
}

// Neither client ever closes: the stop returns while both are connected, and it is
// the server that closes them.
TEST_F(InProcessServerTest, StopsWhileClientsStayConnected) {
  const std::uint16_t port = serve();
  const int idle = korvane::testing::connectLoopback(port);
  const int busy = korvane::testing::connectLoopback(port);
  ASSERT_GE(idle, 0);
  ASSERT_GE(busy, 0);
  // One client sits in the middle of a frame, one has said nothing at all.
  ASSERT_EQ(::send(busy, "TESK\x03\x00", 6, MSG_NOSIGNAL), 6);
  // Connections are accepted in the order they came: once a later one is answered,
  // the server has taken both into service.
  RemoteBackend later(connectForBackend(port), "");
  EXPECT_TRUE(later.query("", "g.V().count()"));
  // The outcome is not checked, as this test is about the stop returning and the sockets being
  // closed.
  stopServing(&registry());
  // Looked at before the test closes its own ends, so the close seen here must be the server's.
  EXPECT_TRUE(korvane::testing::closedByPeer(idle));
  EXPECT_TRUE(korvane::testing::closedByPeer(busy));
  ::close(idle);
  ::close(busy);
}

TEST_F(InProcessServerTest, ADatabaseWithUsersRequiresALogin) {
  // The account goes into the store of the registry the server will use, and before the start, so
  // it is in place when the first client connects.
  auto store = registry().getStore(registry().folderFor("default"));
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->addUser("ann", "secret-pass", storage::kCapabilityAdmin));
  const std::uint16_t port = serve();

  RemoteBackend anonymous(connectForBackend(port), "");
  // The refusal comes back as the query's answer and not as a failed call, which is why the result
  // can be read directly.
  EXPECT_EQ(*anonymous.query("", "g.V().count()"), R"(["ERROR:Unauthorized"])");

  auto wrong = connect(port);
  ASSERT_TRUE(wrong->writeAll(*wire::encodeAuthRequest("ann", "nope")));
  // Two layers: the outer result says whether an answer could be read at all, the inner optional
  // holds the refusal's text and is empty when the login was accepted.
  auto refused = wire::readAuthAnswer(*wrong);
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "Unauthorized");

  auto stream = connectForBackend(port);
  ASSERT_TRUE(stream->writeAll(*wire::encodeAuthRequest("ann", "secret-pass")));
  auto accepted = wire::readAuthAnswer(*stream);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, std::nullopt);
  // The login belongs to the connection, so the backend must take over the very stream that logged
  // in. A new stream would be anonymous again.
  RemoteBackend loggedIn(std::move(stream), "");
  ASSERT_TRUE(loggedIn.execute("", "g.addV('Root')"));
  // The remote backend keeps the array around a count, so one vertex reads "[1]".
  EXPECT_EQ(*loggedIn.query("", "g.V().count()"), "[1]");
}

// The guarded start asks for a token only where no account guards the database, and
// makes no token file for a start it refuses anyway.
TEST_F(InProcessServerTest, TheGuardedStartMakesATokenOnlyForADatabaseWithoutUsers) {
  const std::string tokenPath = serveTokenPath(registry().dataFolder());
  struct Case {
    const char* database;
    const char* host;
    const char* lastError;
  };
  // These starts fail on the host or the database name, though the database has no users yet and
  // would otherwise need a token.
  const Case refused[] = {
      {"default", "10.1.2.3", "LoopbackOnly"},
      {"default", "localhost", "ParseFailed"},
      {"..", "127.0.0.1", "BadPathName"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(std::string(c.database) + "@" + c.host);
    EXPECT_EQ(serveGuarded(&registry(), c.database, c.host, korvane::testing::freeLoopbackPort(),
                           std::nullopt),
              ServeCode::kNotStarted);
    EXPECT_STREQ(serveLastError(), c.lastError);
    // access() gives 0 only for an existing file, so this checks that the refused start left no
    // token behind.
    EXPECT_NE(::access(tokenPath.c_str(), F_OK), 0);
  }

  auto store = registry().getStore(registry().folderFor("default"));
  ASSERT_TRUE(store);
  ASSERT_TRUE((*store)->addUser("ann", "secret-pass", storage::kCapabilityAdmin));
  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  ASSERT_EQ(serveGuarded(&registry(), "default", "127.0.0.1", port, std::nullopt),
            ServeCode::kListening);
  // The start succeeded, and still no token file was made, because the database now has an
  // account.
  EXPECT_NE(::access(tokenPath.c_str(), F_OK), 0);
  // The account is the way in; user "token" is no account here.
  auto stream = connect(port);
  ASSERT_TRUE(stream->writeAll(*wire::encodeAuthRequest("token", "0123456789abcdef")));
  auto answer = wire::readAuthAnswer(*stream);
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "Unauthorized");
}

TEST_F(InProcessServerTest, TheGuardedStartOfADatabaseWithoutUsersAsksForTheFolderToken) {
  const std::uint16_t port = korvane::testing::freeLoopbackPort();
  ASSERT_EQ(serveGuarded(&registry(), "default", "127.0.0.1", port, std::nullopt),
            ServeCode::kListening);
  // The file is ready once the start returns, so a client can read it straight away.
  auto token = readTokenFile(serveTokenPath(registry().dataFolder()));
  ASSERT_TRUE(token);

  RemoteBackend anonymous(connectForBackend(port), "");
  EXPECT_EQ(*anonymous.query("", "g.V().count()"), R"(["ERROR:Unauthorized"])");
  auto stream = connectForBackend(port);
  // The login uses the fixed user name "token" with the file's token as its password.
  ASSERT_TRUE(stream->writeAll(*wire::encodeAuthRequest("token", *token)));
  auto accepted = wire::readAuthAnswer(*stream);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(*accepted, std::nullopt);
  RemoteBackend loggedIn(std::move(stream), "");
  EXPECT_EQ(*loggedIn.query("", "g.V().count()"), "[0]");

  // A restart keeps the token its clients already read.
  ASSERT_EQ(stopServing(&registry()), StopOutcome::kClean);
  // The same folder is started again after a clean stop. A fresh token here would lock out clients
  // holding the old one.
  ASSERT_EQ(serveGuarded(&registry(), "default", "127.0.0.1", port, std::nullopt),
            ServeCode::kListening);
  EXPECT_EQ(*readTokenFile(serveTokenPath(registry().dataFolder())), *token);
}

TEST_F(InProcessServerTest, TheRemoteBackendAnswersAsTheLocalOneOnTheSameEngine) {
  // Works on the same registry the server will use, so both backends see one set of data and any
  // difference comes from the path the answer took.
  LocalBackend local(registry());
  // Two vertices and one edge. The body holds a two-byte UTF-8 letter and quotes, which must
  // survive both the wire and the JSON. The space after \xA9 also ends the escape, which would
  // otherwise swallow any hex digits following it.
  ASSERT_TRUE(local.execute(
      "default",
      "g.addV('Root').property('name','Ada').property('type','person').as('a')"
      ".addV('Root').property('name','Bob').property('body','caf\xC3\xA9 \"q\"').as('b')"
      ".addE('knows').from('a').to('b').property('since',2020)"));
  const std::uint16_t port = serve();
  auto remote = RemoteBackend::open("tcp://127.0.0.1:" + std::to_string(port));
  ASSERT_TRUE(remote);

  // The mix covers bare and wrapped values, empty results, maps, whole elements, paths, and whole,
  // fractional and negative numbers. The last two queries are an unknown step and broken syntax:
  // their errors must come back as answers too, with the same text from both sides.
  const char* queries[] = {
      "g.V().count()",
      "g.V().has('name','Nobody')",
      "g.V().has('name','Ada').valueMap()",
      "g.V().has('name','Bob').values('body')",
      "g.V().hasLabel('Root').values('name').fold()",
      "g.E().hasLabel('knows')",
      "g.E().project('since','label').by('since').by(label())",
      "g.V().has('name','Ada').elementMap()",
      "g.V().has('name','Ada')",
      "g.V().hasLabel('Root').fold()",
      "g.V().group().by('name')",
      "g.inject(1.5, 2.0, -3, 'a\\\\b')",
      "g.V().outE().inV().path()",
      "g.V().has('name','Ada').out('knows').values('name')",
      "g.V().groupCount().by('type')",
      "g.V().nosuchstep()",
      "g.V(",
  };
  for (const char* text : queries) {
    SCOPED_TRACE(text);
    auto expected = local.query("default", text);
    auto got = (*remote)->query("default", text);
    ASSERT_TRUE(expected);
    ASSERT_TRUE(got) << errorName(got.error());
    // Compares the JSON text itself, so key order, number format and escaping have to agree as
    // well as the values.
    EXPECT_EQ(*got, *expected);
  }
  // The connection's default database is the served one.
  EXPECT_EQ(*(*remote)->query("", "g.V().count()"), "[2]");
}

TEST_F(InProcessServerTest, TheRemoteBackendReconnectsOnceAfterARestart) {
  LocalBackend local(registry());
  ASSERT_TRUE(local.execute("default", "g.addV('Root')"));
  const std::uint16_t port = serve();
  const std::string address = "tcp://127.0.0.1:" + std::to_string(port);
  auto remote = RemoteBackend::open(address);
  ASSERT_TRUE(remote);
  EXPECT_EQ(*(*remote)->query("", "g.V().count()"), "[1]");

  // Started after the first query, so the lines checked below belong to the restart.
  LogCapture log(log::Style::kPlain);
  ASSERT_EQ(stopServing(&registry()), StopOutcome::kClean);
  // The same port again, because the backend reconnects to the address it was opened with.
  ASSERT_EQ(serveEnvironment(&registry(), "default", "127.0.0.1", port, std::nullopt),
            ServeCode::kListening);
  // The old connection died with the first server, yet the caller sees no error: the backend
  // notices the loss, connects anew and answers the query.
  auto again = (*remote)->query("", "g.V().count()");
  ASSERT_TRUE(again) << errorName(again.error());
  EXPECT_EQ(*again, "[1]");
  // Only the text up to the bracket is matched, leaving the cause of the loss open.
  EXPECT_TRUE(log.contains("warning(mcp): --remote: connection lost ("));
  EXPECT_TRUE(log.contains("info(mcp): --remote: reconnected to " + address));

  // With nothing listening any more, the one reconnect fails and says why.
  stopServing(&registry());
  auto gone = (*remote)->query("", "g.V().count()");
  ASSERT_FALSE(gone);
  // The caller gets the reason the reconnect failed and not the earlier loss of the connection.
  EXPECT_EQ(gone.error(), Error::ConnectionRefused);
}

}  // namespace
}  // namespace korvane::access
