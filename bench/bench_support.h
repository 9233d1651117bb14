#pragma once
// Set-up helpers the benchmark programs share. A benchmark cannot go on after a
// failed set-up step, so failures end the program.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace korvane::bench {

// Ends the program with "<who>: <what> failed" unless `ok`.
inline void checkOrExit(const std::string& who, bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s: %s failed\n", who.c_str(), what);
    std::exit(1);
  }
}

// A socket (close-on-exec) connected to 127.0.0.1:`port`; -1 when that fails.
inline int tryConnectLoopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A folder "korvane_bench_<name>_XXXXXX" under the temporary directory, removed
// with its contents when destroyed.
class Scratch {
 public:
  explicit Scratch(const std::string& name) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("korvane_bench_" + name + "_XXXXXX")).string();
    checkOrExit(name + " bench", mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::bench
