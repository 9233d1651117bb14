#pragma once
// A Gremlin client over WebSocket for the benchmarks, as the official drivers speak to
// the server: one upgraded loopback connection, GraphBinary `eval` requests naming the
// database through the `g` alias, and the response messages read up to the final one.
// One request in flight.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/byte_order.h"
#include "bench_support.h"
#include "buffered_socket_reader.h"
#include "tesk_bench_client.h"

namespace korvane::bench {

class WebSocketGremlinClient {
 public:
  WebSocketGremlinClient(std::uint16_t port, std::string database)
      : fd_(connectLoopback(port)), database_(std::move(database)) {
    const std::string upgrade = "GET /gremlin HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                                "Sec-WebSocket-Version: 13\r\n\r\n";
    sendAll(upgrade);
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
      char byte = 0;
      readExactly(&byte, 1);
      head.push_back(byte);
    }
    check(head.starts_with("HTTP/1.1 101"), "WebSocket upgrade");
  }
  ~WebSocketGremlinClient() { ::close(fd_); }
  WebSocketGremlinClient(const WebSocketGremlinClient&) = delete;
  WebSocketGremlinClient& operator=(const WebSocketGremlinClient&) = delete;

  // Sends `script` as an eval request and reads every response message of it; the
  // bytes of result data received (the response headers left out).
  std::size_t eval(std::string_view script) {
    std::string message(
        "\x20"
        "application/vnd.graphbinary-v1.0",
        33);
    message.push_back('\x81');
    message.append(16, '\0');
    message[34] = static_cast<char>(++requests_);
    appendText(message, "eval");
    appendText(message, "");
    appendBe32(message, 2);
    appendQualifiedText(message, "gremlin");
    appendQualifiedText(message, script);
    appendQualifiedText(message, "aliases");
    message.append("\x0a\x00", 2);
    appendBe32(message, 1);
    appendQualifiedText(message, "g");
    appendQualifiedText(message, database_);
    sendFrame(message);
    std::size_t data = 0;
    for (;;) {
      const std::string& payload = readMessage();
      // Version, a non-null request id, the id, then the status code.
      check(payload.size() >= 22, "response header");
      const std::uint32_t status = loadBe32(payload.data() + 18);
      check(status == 200 || status == 204 || status == 206, "eval (error status)");
      data += payload.size() - 22;
      if (status != 206) return data;
    }
  }

 private:
  static void check(bool ok, const char* what) { checkOrExit("websocket client", ok, what); }

  static void appendText(std::string& out, std::string_view text) {
    appendBe32(out, static_cast<std::uint32_t>(text.size()));
    out += text;
  }
  // A fully qualified GraphBinary string: type code, null flag, length, bytes.
  static void appendQualifiedText(std::string& out, std::string_view text) {
    out.append("\x03\x00", 2);
    appendText(out, text);
  }

  // One binary frame, masked as a client's frames must be (the zero key leaves the
  // bytes as they are).
  void sendFrame(std::string_view payload) {
    frame_.assign(1, '\x82');
    if (payload.size() < 126) {
      frame_.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
      frame_.push_back(static_cast<char>(0x80 | 126));
      appendBe16(frame_, static_cast<std::uint16_t>(payload.size()));
    } else {
      frame_.push_back(static_cast<char>(0x80 | 127));
      appendBe64(frame_, payload.size());
    }
    frame_.append(4, '\0');
    frame_.append(payload);
    sendAll(frame_);
  }

  // One whole server message (the server sends each in one binary frame).
  const std::string& readMessage() {
    char header[2];
    readExactly(header, 2);
    check(static_cast<unsigned char>(header[0]) == 0x82, "binary frame");
    std::uint64_t length = static_cast<unsigned char>(header[1]) & 0x7f;
    if (length == 126) {
      char extended[2];
      readExactly(extended, 2);
      length = loadBe16(extended);
    } else if (length == 127) {
      char extended[8];
      readExactly(extended, 8);
      length = loadBe64(extended);
    }
    message_.resize(length);
    readExactly(message_.data(), length);
    return message_;
  }

  void sendAll(std::string_view bytes) {
    check(
        ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()),
        "send");
  }
  void readExactly(char* into, std::size_t count) { reader_.readExactly(fd_, into, count); }

  int fd_ = -1;
  BufferedSocketReader reader_{"websocket client"};
  std::string database_;
  std::uint8_t requests_ = 0;
  std::string frame_;
  std::string message_;
};

}  // namespace korvane::bench
