// The local socket: its path rules, its permission bits, and that the server only
// ever removes the socket file it created.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/net/local_socket.h"
#include "support/temp_dir.h"

namespace korvane::server::net {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// when the file is gone.
std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A socket file nobody listens on, as a server that died leaves it.
void leaveStaleSocket(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  // The address starts zeroed, which supplies the NUL after the copied path. The path must
  // therefore be shorter than sun_path.
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  // bind creates the file and closing the descriptor does not remove it. As listen is never
  // called, connecting to it is refused.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// lstat looks at the entry itself and does not follow a symbolic link. A missing path gives 0,
// which S_ISSOCK rejects.
mode_t modeOf(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode;
}

// Each test gets its own fixture object and with it its own TempDir, so socket paths do not clash
// between tests.
class LocalSocketTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name = "k.sock") const { return (dir / name).string(); }
  korvane::testing::TempDir dir;
};

TEST_F(LocalSocketTest, CreatesTheSocketWithTheMaskAndRemovesItWhenDone) {
  // The rounds share one path, so each must have removed its file before the next. 0660 includes
  // group write, which a common umask of 022 would clear if the requested mode were not enforced.
  for (std::uint32_t mode : {0600u, 0660u, 0700u}) {
    SCOPED_TRACE(mode);
    {
      auto socket = net::LocalSocket::listenAt(path(), mode, 16);
      ASSERT_TRUE(socket.has_value());
      mode_t found = modeOf(path());
      EXPECT_TRUE(S_ISSOCK(found));
      EXPECT_EQ(found & 0777, mode);
      EXPECT_TRUE(net::localSocketAnswers(path()));
    }
    EXPECT_FALSE(fs::exists(path()));
  }
}

TEST_F(LocalSocketTest, PathRules) {
  EXPECT_EQ(net::LocalSocket::listenAt("", 0600, 16).error(), Error::BadPathName);
  std::string base = dir.str() + "/";
  // sun_path holds 107 bytes and its NUL.
  std::string longest = base + std::string(107 - base.size(), 'a');
  // Guards the boundary itself: one byte more, as in tooLong, must be refused rather than cut
  // short.
  ASSERT_EQ(longest.size(), 107u);
  {
    auto socket = net::LocalSocket::listenAt(longest, 0600, 16);
    EXPECT_TRUE(socket.has_value());
  }
  EXPECT_FALSE(fs::exists(longest));
  std::string tooLong = longest + "b";
  EXPECT_EQ(net::LocalSocket::listenAt(tooLong, 0600, 16).error(), Error::SocketPathTooLong);
  EXPECT_FALSE(fs::exists(tooLong));
  EXPECT_EQ(net::LocalSocket::listenAt(path("missing/k.sock"), 0600, 16).error(),
            Error::FileNotFound);
}

TEST_F(LocalSocketTest, ALiveServerKeepsItsSocketAndAStaleFileIsReplaced) {
  auto first = net::LocalSocket::listenAt(path(), 0600, 16);
  ASSERT_TRUE(first.has_value());
  auto second = net::LocalSocket::listenAt(path(), 0600, 16);
  ASSERT_FALSE(second.has_value());
  // The refused attempt must also leave the first server reachable, which the next check confirms.
  EXPECT_EQ(second.error(), Error::SocketPathInUse);
  EXPECT_TRUE(net::localSocketAnswers(path()));
  // The path has to be free here, because the bind in leaveStaleSocket fails on an existing file.
  first->close();
  first->removeFile();

  leaveStaleSocket(path());
  ASSERT_TRUE(fs::exists(path()));
  // The file exists in both situations; whether something answers on it tells a live server from a
  // stale file.
  EXPECT_FALSE(net::localSocketAnswers(path()));
  auto third = net::LocalSocket::listenAt(path(), 0600, 16);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(net::localSocketAnswers(path()));
}

TEST_F(LocalSocketTest, NeverRemovesAFileItDidNotCreate) {
  // Something else at the path is refused and left as it is.
  {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // listenAt looks at the path.
    std::ofstream(path()) << "not a socket";
    auto socket = net::LocalSocket::listenAt(path(), 0600, 16);
    ASSERT_FALSE(socket.has_value());
    EXPECT_EQ(socket.error(), Error::PathAlreadyExists);
    EXPECT_EQ(readFile(path()), "not a socket");
    fs::remove(path());
  }
  // Replaced while the server ran: the newcomer's file stays.
  {
    auto socket = net::LocalSocket::listenAt(path(), 0600, 16);
    ASSERT_TRUE(socket.has_value());
    fs::remove(path());
    // The newcomer is a socket too, at the same path, so neither the name nor the file type shows
    // whose it is when the LocalSocket is destroyed at the end of the block.
    leaveStaleSocket(path());
  }
  EXPECT_TRUE(S_ISSOCK(modeOf(path())));
  fs::remove(path());
  {
    auto socket = net::LocalSocket::listenAt(path(), 0600, 16);
    ASSERT_TRUE(socket.has_value());
    fs::remove(path());
    // The same swap with a regular file, whose content must survive the destructor.
    std::ofstream(path()) << "someone else's";
  }
  EXPECT_EQ(readFile(path()), "someone else's");
}

}  // namespace
}  // namespace korvane::server::net
