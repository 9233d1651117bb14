// The document service of a real korvanedb server, driven over TCP by a plain socket
// client that writes JSON lines and reads reply lines.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e/program_runner.h"
#include "e2e/server_process.h"
#include "engine/storage/registry.h"
#include "support/loopback.h"
#include "support/temp_dir.h"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

// One JSON-line connection. Receives time out after 60 s, so a silent server fails
// the test instead of hanging it.
class LineClient {
 public:
  // Gives the caller a connected client, or null when the socket or the connection fails, so tests
  // check the pointer before using it.
  static std::unique_ptr<LineClient> connect(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    testing::guardReceives(fd);
    // Requests are short lines that each wait for a reply; without this option the kernel may hold
    // a small packet back to join it with later data.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Until a LineClient exists nothing else owns the descriptor, so a failed connect has to close
    // it here.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd);
      return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<LineClient>(new LineClient(fd));
  }
  ~LineClient() { ::close(fd_); }

  // One send may take only part of the bytes, so the loop drops what was taken and goes on with
  // the rest. MSG_NOSIGNAL turns a write to a closed connection into a false result; otherwise
  // SIGPIPE would end the whole test program.
  bool sendRaw(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // The next reply line without its newline; nullopt when the server closed.
  std::optional<std::string> readLine() {
    // The buffer is searched before receiving, because one recv may bring half a line or several.
    // If "a\nb" arrives, "a" is returned and "b" waits in buffer_ for the next call.
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      // Zero means the peer closed and a negative value an error, the receive timeout included;
      // both end in nullopt.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Sends one line and waits for one reply, so replies pair with requests by order alone. The two
  // placeholder texts are not JSON, so a comparison fails and shows which half of the exchange
  // broke.
  std::string request(std::string_view line) {
    if (!sendRaw(std::string(line) + "\n")) return "<send failed>";
    return readLine().value_or("<closed>");
  }

 private:
  explicit LineClient(int fd) : fd_(fd) {}
  int fd_;
  std::string buffer_;
};

bool isOk(const std::string& reply) { return reply.starts_with(R"({"status":"ok","message":)"); }

// The counter of a reply {"status":"ok","message":{"_label":"L","_id":N}}.
std::string documentId(const std::string& reply) {
  const std::string prefix = R"({"status":"ok","message":)";
  if (!reply.starts_with(prefix)) return "<" + reply + ">";
  // Cuts off the prefix and the reply's last brace:
  // {"status":"ok","message":{"_label":"p","_id":1}} becomes {"_label":"p","_id":1}, ready to
  // paste into a later request as its id.
  return reply.substr(prefix.size(), reply.size() - prefix.size() - 1);
}

// A test calls addUsers() first if it needs logins, then start(), then opens as many clients as it
// wants. Each test has its own directory and server, so document counters and vertex counts start
// afresh.
class DocumentServiceE2e : public ::testing::Test {
 protected:
  void start() {
    server_ = std::make_unique<ServerProcess>(
        programPath("korvanedb"),
        std::vector<std::string>{"--data-dir", (dir_ / "data").string(), "--port", "0",
                                 "--no-socket"},
        dir_.path());
    // Port 0 lets the system pick a free port, so the real one is learned from the server; 0 here
    // means it never came up.
    port_ = server_->waitListening();
    ASSERT_NE(port_, 0) << server_->err();
  }
  void TearDown() override {
    if (server_) {
      // Every test that started a server also checks that it ends with status 0 on SIGTERM.
      server_->signal(SIGTERM);
      EXPECT_EQ(server_->waitExit(), 0) << server_->err();
    }
  }
  std::unique_ptr<LineClient> client() {
    auto made = LineClient::connect(port_);
    EXPECT_TRUE(made);
    return made;
  }
  std::int64_t vertexCount() {
    auto tesk = TeskClient::connectTcp(port_);
    // Counting goes through a Gremlin query and not the document service, so it checks what was
    // really stored. Failures give -1, which no test expects as a count.
    if (!tesk) return -1;
    auto replies = tesk->query("g.V().count()");
    return replies.empty() ? -1 : longValue(replies[0]).value_or(-1);
  }
  // Users are written with the storage API before the server starts.
  void addUsers(const std::vector<std::tuple<std::string, std::string, std::uint32_t>>& users) {
    // The registry is local to this function and is gone when it returns, before start() opens the
    // same directory from another process.
    auto registry =
        storage::Registry::init((dir_ / "data").string(), std::uint64_t{1} << 30, std::nullopt);
    ASSERT_TRUE(registry.has_value());
    auto service = (*registry)->initDatabase("local");
    ASSERT_TRUE(service.has_value());
    for (const auto& [name, password, mask] : users) {
      ASSERT_TRUE((*service)->backend().addUser(name, password, mask).has_value());
    }
  }

  // Members are destroyed in reverse order, so the server object goes before the directory its
  // data lies in.
  testing::TempDir dir_;
  std::unique_ptr<ServerProcess> server_;
  std::uint16_t port_ = 0;
};

TEST_F(DocumentServiceE2e, StoresRetrievesUpdatesAndDeletesDocuments) {
  start();
  auto c = client();
  ASSERT_TRUE(c);
  // The reply is compared as a whole, so a new version or feature, or another order of features,
  // has to be changed here too.
  EXPECT_EQ(c->request(R"({"op":"server_info"})"),
            R"({"status":"ok","message":{"version":"3.0.2","features":["register_index_backfill",)"
            R"("register_index_optin_backfill","is_index_registered","index_numeric_normalized",)"
            R"("traversal_cancel_on_disconnect","store_many","document_label_counter_id",)"
            R"("database_info"]}})");

  const std::string order = c->request(
      R"({"op":"store","label":"order","entity":{"_key":"ref","ref":"o-1","customer":{"name":"ann"},)"
      R"("lines":[{"_key":"sku","sku":"a","qty":1},{"_key":"sku","sku":"b","qty":2},)"
      R"({"_key":"sku","sku":"c","qty":3}],"tags":[{"_class":"tag","_key":"word","word":"rush"}]}})");
  ASSERT_TRUE(isOk(order)) << order;
  const std::string id = documentId(order);
  // Each nested object is a vertex of its own: the order, the customer, three lines and one tag
  // make 6.
  EXPECT_EQ(vertexCount(), 6);

  const std::string stored = c->request(R"({"op":"retrieve","id":)" + id + "}");
  EXPECT_NE(stored.find(R"("customer":{)"), std::string::npos) << stored;
  EXPECT_NE(stored.find(R"("name":"ann")"), std::string::npos) << stored;
  const std::size_t a = stored.find(R"("sku":"a")");
  const std::size_t b = stored.find(R"("sku":"b")");
  const std::size_t cc = stored.find(R"("sku":"c")");
  EXPECT_TRUE(a < b && b < cc) << stored;

  // Lines a and b go, c moves to the front, d is new: the dropped lines are deleted,
  // the rest re-sequenced.
  const std::string updated = c->request(
      R"({"op":"store","id":)" + id +
      R"(,"entity":{"lines":[{"_key":"sku","sku":"c","qty":30},{"_key":"sku","sku":"d","qty":4}]}})");
  // The same id comes back, which shows the order was updated in place and not stored a second
  // time.
  EXPECT_EQ(updated, R"({"status":"ok","message":)" + id + "}");
  // From 6, lines a and b go and d is added, which leaves 5. The customer and the tag are absent
  // from the update and stay.
  EXPECT_EQ(vertexCount(), 5);
  const std::string after = c->request(R"({"op":"retrieve","key":"ref","value":"o-1"})");
  EXPECT_EQ(after.find(R"("sku":"a")"), std::string::npos) << after;
  EXPECT_EQ(after.find(R"("sku":"b")"), std::string::npos) << after;
  const std::size_t c2 = after.find(R"("qty":30)");
  const std::size_t d2 = after.find(R"("sku":"d")");
  EXPECT_TRUE(c2 != std::string::npos && c2 < d2) << after;

  // Deleting the order takes its own children; the related tag stays.
  EXPECT_EQ(c->request(R"({"op":"delete","id":)" + id + "}"),
            R"({"status":"ok","message":"Vertex deleted"})");
  // The order, its customer and lines c and d are gone, which leaves 1 of 5.
  EXPECT_EQ(vertexCount(), 1);
  const std::string tag = c->request(R"({"op":"query","query":"GET tag WHERE word = 'rush'"})");
  EXPECT_NE(tag.find(R"("_label":"tag")"), std::string::npos) << tag;
  EXPECT_EQ(c->request(R"({"op":"retrieve","key":"ref","value":"o-1"})"),
            R"({"status":"ok","message":null})");
}

TEST_F(DocumentServiceE2e, StoreManyWithOneBadElementStoresNothing) {
  start();
  auto c = client();
  ASSERT_TRUE(c);
  // The third element is a number and not an object; the two good ones before it must not be kept.
  EXPECT_EQ(c->request(R"({"op":"store_many","label":"p","entities":[{"n":1},{"n":2},5,{"n":4}]})"),
            R"({"status":"error","code":"InvalidRequest","message":"InvalidRequest"})");
  EXPECT_EQ(c->request(R"({"op":"store_many","label":"p","entities":[{"n":1},{"t":[{"a":1},2]}]})"),
            R"({"status":"error","code":"MixedArrayItems","message":"MixedArrayItems"})");
  EXPECT_EQ(vertexCount(), 0);
  // Ids 1 and 2 also show that the refused batches used up no numbers of the label's counter.
  EXPECT_EQ(c->request(R"({"op":"store_many","label":"p","entities":[{"n":1},{"n":2}]})"),
            R"({"status":"ok","message":[{"_label":"p","_id":1},{"_label":"p","_id":2}]})");
  EXPECT_EQ(vertexCount(), 2);
}

TEST_F(DocumentServiceE2e, CqlGetAndUpsert) {
  start();
  auto c = client();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->request(R"({"op":"query","query":"UPSERT {\"_class\":\"Person\",\"AGE\":42}"})"),
            R"({"status":"ok","message":{}})");
  // The keywords are in lower case here and still work, while Person and AGE keep their case. The
  // label comes from the _class given in the upsert.
  const std::string found = c->request(R"({"op":"query","query":"get Person where AGE = 42"})");
  EXPECT_NE(found.find(R"("AGE":42)"), std::string::npos) << found;
  EXPECT_NE(found.find(R"("_label":"Person")"), std::string::npos) << found;
  EXPECT_EQ(c->request(R"({"op":"query","query":"GET p WHERE a = 1 WITH"})"),
            R"({"status":"error","code":"SyntaxError","message":"SyntaxError"})");
  EXPECT_EQ(c->request(R"({"op":"query","query":"UPSERT 5"})"),
            R"({"status":"error","code":"InvalidEntity","message":"InvalidEntity"})");
  EXPECT_EQ(c->request(R"({"op":"query","query":"   "})"),
            R"({"status":"error","code":"EmptyQuery","message":"EmptyQuery"})");
  // The connection stays usable after every failure.
  EXPECT_TRUE(isOk(c->request(R"({"op":"query","query":"GET x WHERE AGE = 42 WITH CHILDREN"})")));
  // Tokens are traced only at debug level.
  EXPECT_EQ(server_->err().find("[CQL]"), std::string::npos);
}

TEST_F(DocumentServiceE2e, AReadUsersWritesAreRefused) {
  // The last value is the user's permission mask: with 1 the reader can retrieve but not store,
  // with 3 the writer can store.
  addUsers({{"reader", "reader-pw", 1}, {"writer", "writer-pw", 3}});
  start();
  auto anonymous = client();
  ASSERT_TRUE(anonymous);
  const std::string unauthorized =
      R"({"status":"error","code":"Unauthorized","message":"Unauthorized"})";
  // Once users exist, a connection that has not logged in is refused; the other tests add none and
  // need no login.
  EXPECT_EQ(anonymous->request(R"({"op":"ls"})"), unauthorized);

  auto writer = client();
  ASSERT_TRUE(writer);
  EXPECT_EQ(writer->request(R"({"op":"auth","user":"writer","password":"writer-pw"})"),
            R"({"status":"ok","message":"Authenticated"})");
  EXPECT_TRUE(isOk(writer->request(R"({"op":"store","label":"p","entity":{"n":1}})")));

  auto reader = client();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->request(R"({"op":"auth","user":"reader","password":"reader-pw"})"),
            R"({"status":"ok","message":"Authenticated"})");
  EXPECT_EQ(reader->request(R"({"op":"store","label":"p","entity":{"n":2}})"), unauthorized);
  EXPECT_EQ(reader->request(R"({"op":"store_many","entities":[{"n":2}]})"), unauthorized);
  // The query op carries reads as well as writes, so the refusal has to depend on the statement
  // and not on the op's name.
  EXPECT_EQ(reader->request(R"({"op":"query","query":"UPSERT {\"n\":2}"})"), unauthorized);
  EXPECT_EQ(reader->request(R"({"op":"delete","id":{"_label":"p","_id":1}})"), unauthorized);
  EXPECT_EQ(reader->request(R"({"op":"register_index","property_key":"n"})"), unauthorized);
  // The writer's document is still found, so the refused delete of id 1 changed nothing and the
  // connection still serves reads.
  const std::string read = reader->request(R"({"op":"retrieve","key":"n","value":1})");
  EXPECT_NE(read.find(R"("n":1)"), std::string::npos) << read;
  // The server's log reaches this process through a pipe a reader thread drains, so
  // the line is waited for rather than looked up at once.
  EXPECT_TRUE(server_->waitForLine("document service auth success: user=reader"));
  // This comes after the wait above, so the login's log line has already arrived when the password
  // is searched for.
  EXPECT_EQ(server_->err().find("reader-pw"), std::string::npos);
}

TEST_F(DocumentServiceE2e, AnHttpRequestIsRefusedAndClosed) {
  start();
  auto browser = client();
  ASSERT_TRUE(browser);
  // The body holds a valid store line after the headers. The server has to close at the HTTP
  // request without answering or running that line, hence no reply and a count of 0.
  ASSERT_TRUE(
      browser->sendRaw("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/plain\r\n\r\n"
                       R"({"op":"store","label":"p","entity":{"n":1}})"
                       "\n"));
  EXPECT_EQ(browser->readLine(), std::nullopt);
  EXPECT_EQ(vertexCount(), 0);
}

TEST_F(DocumentServiceE2e, FiftyConcurrentClientsLoseNothing) {
  start();
  constexpr int kClients = 50;
  constexpr int kDocuments = 20;
  // The threads only count successes, and the main thread compares the totals after joining them.
  // A client that cannot connect returns early and leaves the totals short, which fails the test.
  std::atomic<int> stored{0};
  std::atomic<int> readBack{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      auto c = LineClient::connect(port_);
      if (!c) return;
      for (int j = 0; j < kDocuments; ++j) {
        // An owner such as "3-7" belongs to one client and one document, so looking it up later
        // cannot find another thread's work.
        const std::string owner = std::to_string(i) + "-" + std::to_string(j);
        // Even j uses store and odd j store_many with a single entity, so both ways of writing run
        // side by side.
        const std::string reply =
            j % 2 == 0 ? c->request(R"({"op":"store","label":"note","entity":{"owner":")" + owner +
                                    R"(","body":{"text":"note )" + owner + R"("},"n":)" +
                                    std::to_string(j) + "}}")
                       : c->request(R"({"op":"store_many","label":"note","entities":[{"owner":")" +
                                    owner + R"(","body":{"text":"note )" + owner + R"("},"n":)" +
                                    std::to_string(j) + "}]}");
        if (isOk(reply)) ++stored;
      }
      for (int j = 0; j < kDocuments; ++j) {
        const std::string owner = std::to_string(i) + "-" + std::to_string(j);
        const std::string reply =
            c->request(R"({"op":"retrieve","key":"owner","value":")" + owner + "\"}");
        // The closing quote and the comma end the values, so "note 1-1" does not match "note 1-10"
        // and n 1 does not match 19.
        if (reply.find(R"("text":"note )" + owner + "\"") != std::string::npos &&
            reply.find(R"("n":)" + std::to_string(j) + ",") != std::string::npos) {
          ++readBack;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(stored.load(), kClients * kDocuments);
  EXPECT_EQ(readBack.load(), kClients * kDocuments);
  // Each note has a nested body that is a vertex too, so 50 clients with 20 documents each leave 2
  // * 50 * 20 = 2000 vertices.
  EXPECT_EQ(vertexCount(), 2 * kClients * kDocuments);
}

}  // namespace
}  // namespace korvane::e2e
