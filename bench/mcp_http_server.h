#pragma once
// The MCP HTTP transport served in-process on a thread of its own, for the benches that
// measure it: started on a free port, stopped and joined when it goes.

#include <atomic>
#include <cstdint>
#include <thread>

#include "bench_support.h"
#include "mcp/http/http_transport.h"

namespace korvane::bench {

struct McpHttpServer {
  std::atomic<bool> stop{false};
  mcp::http::HttpStartReport report;
  mcp::http::HttpTransportOptions options;
  std::thread thread;

  void start() {
    options.stop = &stop;
    options.startReport = &report;
    thread = std::thread([this] { mcp::http::serveHttp(options); });
    while (!report.listening.load() && !report.failed.load()) std::this_thread::yield();
    checkOrExit("mcp http server", report.listening.load(), "listen");
  }
  ~McpHttpServer() {
    stop.store(true);
    if (thread.joinable()) thread.join();
  }
  std::uint16_t port() const { return report.port.load(); }
};

}  // namespace korvane::bench
