/*
 * Asks running servers to stop or to act on a control frame, over one of two routes. On the local
 * socket, sendControlFrame connects, logs in if it has credentials, writes a header-only frame and
 * reads the answer, all on one connection, so the login covers the frame that follows. On loopback
 * TCP, stopListener writes an HTTP request and keeps just the first line of the reply. The run
 * functions supply the credentials and turn errors into log lines. Both routes treat a peer that
 * falls silent after the request as one that did not refuse it.
 */
#include "admin/server_signal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "admin/admin_commands.h"
#include "admin/admin_context.h"
#include "admin/backup_set.h"
#include "admin/command_runners.h"
#include "base/log.h"
#include "base/posix.h"
#include "base/str_cat.h"
#include "wire/socket_stream.h"
#include "wire/tesk_client.h"

namespace korvane::admin {
namespace {

// Connect failures keep the names the socket layer gives them.
Error socketError(int err) { return errorFromSocketErrno(err, Error::InputOutput); }

// Replies are read with a time limit so a server that never answers cannot hang the tool.
constexpr wire::SocketTimeouts kReplyTimeouts{.read = std::chrono::seconds(5),
                                              .write = std::chrono::seconds(5)};
constexpr std::size_t kReplyLineLimit = 256;

// Answers to these requests are an empty result or an error name, then an end frame.
constexpr std::uint32_t kMaxAnswerPayload = 4096;

// Reads a server's answer up to its `end` frame: the error it names, if any. A
// connection that closes first (a server that stops) or stays silent has refused
// nothing.
Result<void> readAnswer(wire::TeskStream& stream) {
  for (;;) {
    auto reply = wire::readReply(stream, kMaxAnswerPayload);
    if (!reply) {
      const Error error = reply.error();
      // These three mean that the peer sent something other than an acceptable frame, so they
      // count as failures. Any other read error, such as a timeout or a close, leaves the loop and
      // returns success.
      if (error == Error::BadMagic || error == Error::UnsupportedFrameVersion ||
          error == Error::MessageTooLarge) {
        return fail(error);
      }
      break;
    }
    if (reply->is(wire::TeskMessageType::kError)) {
      // A refused login is answered by the error frame alone.
      auto text = wire::errorFrameText(reply->payload);
      // A text that is missing or names no known error falls back to Unauthorized, so an error
      // frame still ends in a failure.
      return fail(errorFromName(text.value_or("")).value_or(Error::Unauthorized));
    }
    if (reply->is(wire::TeskMessageType::kEnd)) break;
  }
  return {};
}

// Sends SASL PLAIN credentials and reads the answer.
Result<void> logIn(wire::TeskStream& stream, const ServerLogin& login) {
  auto frame = wire::encodeAuthRequest(login.user, login.password);
  if (!frame) return fail(frame.error());
  auto sent = stream.writeAll(*frame);
  // Wiped before the write's result is examined, so the encoded password is cleared on the failure
  // path too.
  OPENSSL_cleanse(frame->data(), frame->size());
  KORVANE_TRY_VOID(sent);
  return readAnswer(stream);
}

}  // namespace

std::string controlFrame(std::uint8_t messageType) {
  std::string frame;
  wire::TeskFrameHeader header;
  header.messageType = messageType;
  wire::appendTeskHeader(frame, header);
  return frame;
}

// An empty token leaves out the Authorization line. The token is inserted as it stands, so it must
// hold no line end; readBearerToken ensures that for tokens read from a file. Content-Length 0
// tells the listener to expect no body.
std::string listenerStopRequest(std::uint16_t port, std::string_view token) {
  std::string request = strCat("POST /admin/shutdown HTTP/1.1\r\nHost: 127.0.0.1:", port, "\r\n");
  if (!token.empty()) request += strCat("Authorization: Bearer ", token, "\r\n");
  request += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  return request;
}

Result<std::string> readBearerToken(const std::string& path) {
  constexpr std::size_t kTokenFileLimit = 4096;
  auto text = readSmallFile(path, kTokenFileLimit);
  if (!text) return fail(text.error());
  // For "abc\r\nxyz" find gives 4, substr gives "abc\r" and the pop leaves "abc". Without a line
  // feed find gives npos, and the whole text is the first line.
  std::string token = text->substr(0, text->find('\n'));
  if (!token.empty() && token.back() == '\r') token.pop_back();
  // Accepts 0x21 to 0x7e, so a space or tab inside the line fails as well. all_of is true for an
  // empty range, hence the separate empty test below.
  const bool visible =
      std::all_of(token.begin(), token.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; });
  OPENSSL_cleanse(text->data(), text->size());
  if (token.empty() || !visible) return fail(Error::InvalidTokenFile);
  return token;
}

std::string untrustedSocketText(std::string_view socketPath) {
  return strCat("the process listening on UDS '", socketPath,
                "' runs as another user; nothing was sent. If it is the server, name its "
                "account with --server-uid <uid>");
}

Result<void> sendControlFrame(std::string_view socketPath, const wire::LocalSocketTrust& trust,
                              std::uint8_t messageType, const std::optional<ServerLogin>& login) {
  // The owner check is part of connecting, so an untrusted listener fails here, before credentials
  // or the frame are written.
  auto socket = wire::connectLocalSocket(socketPath, trust);
  if (!socket) return fail(socket.error());
  wire::SocketStream stream(std::move(*socket), kReplyTimeouts);
  if (login) KORVANE_TRY_VOID(logIn(stream, *login));
  KORVANE_TRY_VOID(stream.writeAll(controlFrame(messageType)));
  // A server refuses the request from a connection without the right to it with an
  // error frame: that is a failure, not a request sent.
  return readAnswer(stream);
}

Result<ListenerReply> stopListener(std::uint16_t port, std::string_view token) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(socketError(errno));
  // Takes ownership at once, so the early return after a failed connect does not leak the
  // descriptor. The plain fd is used just until the stream takes over.
  UniqueFd socket(fd);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return fail(socketError(errno));
  }
  wire::SocketStream stream(std::move(socket), kReplyTimeouts);
  std::string request = listenerStopRequest(port, token);
  auto sent = stream.writeAll(request);
  OPENSSL_cleanse(request.data(), request.size());
  KORVANE_TRY_VOID(sent);
  ListenerReply reply;
  std::string got;
  char buffer[kReplyLineLimit];
  while (got.size() < kReplyLineLimit) {
    // A listener that closes, resets or stays silent has stopped without a word.
    auto n = stream.readSome(buffer, kReplyLineLimit - got.size());
    if (!n || *n == 0) break;
    got.append(buffer, *n);
    // The search covers all of got because the line can arrive in pieces. "HTTP/1.1 200 OK\r\n"
    // has its line feed at 16, so 17 bytes are taken and 15 remain once CR and LF are stripped.
    if (auto lf = got.find('\n'); lf != std::string::npos) {
      std::string line = got.substr(0, lf + 1);
      while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
      reply.read = true;
      reply.line = std::move(line);
      break;
    }
  }
  return reply;
}

// ---- the commands ----

Result<void> runShutdown(AdminContext& ctx) {
  const std::string path = ctx.socketPath();
  // A login needs both a user and a password; with either missing the frame goes out alone.
  // ServerLogin holds views, so the strings in ctx must stay unchanged until the frame is sent.
  std::optional<ServerLogin> login;
  if (ctx.options.user && ctx.password)
    login = ServerLogin{*ctx.options.user, ctx.password->view()};
  auto sent = sendControlFrame(path, ctx.socketTrust,
                               static_cast<std::uint8_t>(wire::TeskMessageType::kShutdown), login);
  if (!sent) {
    const Error error = sent.error();
    if (error == Error::UntrustedSocketOwner) {
      log::error(kAdminScope, untrustedSocketText(path));
    } else if (error == Error::Unauthorized || error == Error::InvalidUsername) {
      log::error(kAdminScope, "the server at '", path, "' refused the request: error.",
                 errorName(error), ". Stopping a server with users takes --user <admin>");
    } else {
      log::error(kAdminScope, "Failed to connect to UDS '", path, "': error.", errorName(error),
                 ". Is the server running?");
    }
    return fail(error);
  }
  log::info(kAdminScope, "Shutdown signal sent to UDS ", path);
  return {};
}

// Sends the stop request with the bearer token from the token file, or with none when no file was
// given. A token file that cannot be used ends the command before anything connects. The first
// line of the reply is logged without being interpreted.
Result<void> runShutdownListener(AdminContext& ctx, std::uint16_t port,
                                 std::string_view displayName) {
  std::string token;
  if (ctx.options.tokenFile) {
    auto read = readBearerToken(*ctx.options.tokenFile);
    if (!read) {
      log::error(kAdminScope, "Cannot read the token file ", *ctx.options.tokenFile, ": error.",
                 errorName(read.error()));
      return fail(read.error());
    }
    token = std::move(*read);
  }
  auto reply = stopListener(port, token);
  OPENSSL_cleanse(token.data(), token.size());
  if (!reply) {
    log::error(kAdminScope, "Failed to connect to ", displayName, " on port ", port, ": error.",
               errorName(reply.error()), ". Is it running?");
    return fail(reply.error());
  }
  if (reply->read) {
    log::info(kAdminScope, displayName, " on port ", port, ": ", reply->line);
  } else {
    log::info(kAdminScope, "Shutdown signal sent to ", displayName, " on port ", port,
              " (no response read)");
  }
  return {};
}

}  // namespace korvane::admin
