// The embedding library's hosted MCP endpoint in a host program of its own, for the
// SDK test of guarded mode: it opens an environment, starts the endpoint through the
// C entries and stops it when its standard input ends.
//
//   korvane_guarded_endpoint <data folder> <token>
//
// Prints "listening on 127.0.0.1:<port>" once the endpoint listens and, after the
// stop, "stopped in <milliseconds> ms".

#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "access/korvanedb.h"
#include "support/loopback.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane_guarded_endpoint <data folder> <token>\n");
    return 2;
  }
  korvanedb_env* env = korvanedb_open(argv[1], 1ull << 30);
  if (env == nullptr) return 1;
  int code = 3;
  std::uint16_t port = 0;
  for (int attempt = 0; attempt < 3 && code == 3; ++attempt) {
    port = korvane::testing::freeLoopbackPort();
    code = korvanedb_mcp_start(env, "default", "default\nother", "", port, argv[2]);
  }
  if (code != 0) {
    std::fprintf(stderr, "error: korvanedb_mcp_start returned %d (%s)\n", code,
                 korvanedb_mcp_last_error());
    korvanedb_close(env);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  const auto before = std::chrono::steady_clock::now();
  const bool stopped = korvanedb_mcp_stop(env) == 1;
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - before);
  std::printf("stopped in %lld ms\n", static_cast<long long>(took.count()));
  std::fflush(stdout);
  korvanedb_close(env);
  return stopped ? 0 : 1;
}
