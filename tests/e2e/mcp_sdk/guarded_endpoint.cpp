// A guarded HTTP MCP endpoint over an embedded memory database, as the C library's
// hosted endpoint starts one, for the SDK test of guarded mode.
//
//   korvane_guarded_endpoint <data folder> <token>
//
// Prints "listening on 127.0.0.1:<port>" once it listens, and serves until its
// standard input ends.

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "access/local_backend.h"
#include "access/local_engine.h"
#include "mcp/http/http_transport.h"

int main(int argc, char** argv) {
  using namespace korvane;
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane_guarded_endpoint <data folder> <token>\n");
    return 2;
  }
  auto engine = access::LocalEngine::open(argv[1], 1ull << 30);
  if (!engine) {
    std::fprintf(stderr, "error: %s\n", std::string(errorName(engine.error())).c_str());
    return 1;
  }
  access::LocalBackend backend((*engine)->registry());
  std::atomic<bool> stop{false};
  mcp::HttpStartReport report;
  mcp::HttpTransportOptions options;
  options.backend = &backend;
  options.database = "default";
  options.stop = &stop;
  options.startReport = &report;
  options.token = argv[2];
  options.guarded = true;
  std::thread thread([&] { mcp::serveHttp(options); });
  while (!report.listening.load() && !report.failed.load()) std::this_thread::yield();
  if (report.failed.load()) {
    thread.join();
    std::fprintf(stderr, "error: %s\n", report.error);
    return 1;
  }
  std::printf("listening on 127.0.0.1:%u\n", static_cast<unsigned>(report.port.load()));
  std::fflush(stdout);
  char buffer[256];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
  stop.store(true);
  thread.join();
  return 0;
}
