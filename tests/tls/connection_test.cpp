// Our client against our server: bulk data both ways, deadlines on handshakes, a
// peer that does not speak TLS, and credentials that do not fit together.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>

#include "base/clock.h"
#include "tests/tls/tls_peers.h"
#include "tls/tls_connection.h"

namespace korvane::tls {
namespace {

using namespace testing;

struct SocketPair {
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    client = Fd(fds[0]);
    server = Fd(fds[1]);
  }
  Fd client;
  Fd server;
};

std::string readExactly(TlsConnection& connection, std::size_t n) {
  std::string data(n, '\0');
  std::size_t done = 0;
  while (done < n) {
    auto got = connection.read({data.data() + done, n - done});
    if (!got || *got == 0) break;
    done += *got;
  }
  data.resize(done);
  return data;
}

TEST(ConnectionTest, MutualHandshakeAndBulkDataBothWays) {
  SocketPair pair;
  auto serverContext = testing::serverContext("server", "ca");
  auto accepted =
      std::async(std::launch::async, [&] { return tlsAccept(pair.server.get(), *serverContext); });
  auto client = tlsConnect(pair.client.get(), *clientContext("ca", "client"), "localhost");
  auto server = accepted.get();
  ASSERT_TRUE(client) << errorName(client.error());
  ASSERT_TRUE(server) << errorName(server.error());
  EXPECT_TRUE((*client)->peerCertified());
  EXPECT_TRUE((*server)->peerCertified());
  EXPECT_EQ((*server)->version(), "TLSv1.3");

  std::string payload(100'000, '\0');
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 7);
  auto echoed = std::async(std::launch::async, [&] {
    std::string got = readExactly(**server, payload.size());
    EXPECT_TRUE((*server)->writeAll(got));
    (*server)->close();
    return got;
  });
  ASSERT_TRUE((*client)->writeAll(payload));
  EXPECT_EQ(readExactly(**client, payload.size()), payload);
  EXPECT_EQ(echoed.get(), payload);
  char byte;
  EXPECT_EQ((*client)->read({&byte, 1}), 0u);
  EXPECT_TRUE((*client)->peerClosed());
}

TEST(ConnectionTest, SilentPeersRunIntoTheHandshakeDeadline) {
  {
    SocketPair pair;
    auto context = serverContext("server");
    // The deadline set here ends the wait, not the context's default one.
    const auto defaultTimeout = context->handshakeTimeout;
    context->handshakeTimeout = std::chrono::milliseconds(200);
    std::int64_t start = monotonicMillis();
    auto server = tlsAccept(pair.server.get(), *context);
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), Error::Timeout);
    EXPECT_GE(monotonicMillis() - start, 200);
    EXPECT_LT(monotonicMillis() - start, defaultTimeout.count());
  }
  {
    SocketPair pair;
    auto context = clientContext("ca");
    context->handshakeTimeout = std::chrono::milliseconds(200);
    auto client = tlsConnect(pair.client.get(), *context, "localhost");
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), Error::Timeout);
  }
}

TEST(ConnectionTest, APeerThatDoesNotSpeakTlsFailsCleanly) {
  for (std::string_view hello :
       {std::string_view("TESK\0\0\0\3\0\0\0\0", 12), std::string_view("GET / HTTP/1.1\r\n\r\n")}) {
    SocketPair pair;
    ASSERT_EQ(::send(pair.client.get(), hello.data(), hello.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(hello.size()));
    auto server = tlsAccept(pair.server.get(), *serverContext("server"));
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), Error::TlsBadVersion) << errorName(server.error());
  }
  // A server that answers in plain text fails the client's handshake the same way.
  SocketPair pair;
  auto answered = std::async(std::launch::async, [&] {
    char buffer[4096];
    (void)::recv(pair.server.get(), buffer, sizeof buffer, 0);
    std::string_view reply = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)::send(pair.server.get(), reply.data(), reply.size(), MSG_NOSIGNAL);
  });
  auto client = tlsConnect(pair.client.get(), *clientContext("ca"), "localhost");
  answered.get();
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), Error::TlsBadVersion) << errorName(client.error());
}

TEST(ConnectionTest, CredentialsThatDoNotFit) {
  CertKeyPair mismatched = loadPair("client");
  mismatched.key = loadPair("server").key;
  auto client = TlsClientContext::create(loadBundle("ca"), &mismatched);
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error(), Error::CertificateKeyMismatch);
  auto server = TlsServerContext::create(mismatched, nullptr);
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error(), Error::CertificateKeyMismatch);
  // Every certificate of the file had expired: nothing to present.
  auto expired = TlsServerContext::create(loadPair("expired-server"), nullptr);
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error(), Error::NoCertificate);
}

}  // namespace
}  // namespace korvane::tls
