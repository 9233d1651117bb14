/*
 * Talks to another engine over a stream built in layers: the TCP socket first, then TLS, then the
 * WebSocket, as the address asks. The login goes out last, so the credentials pass through
 * whichever layers were put on. After that clientAdmin and clientQuery write one request frame at
 * a time and read its reply from the same stream, which is why a reply left half read would be
 * taken for the answer to the next request. Running out of memory in connecting or in a request
 * comes back as OutOfMemory, not as an exception.
 */
#include "access/client_connection.h"

#include <openssl/x509.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ctime>
#include <new>
#include <optional>

#include "access/query_reply.h"
#include "base/json_text.h"
#include "base/log.h"
#include "client/tcp_stream.h"
#include "client/websocket_stream.h"
#include "engine/gremlin/enum_argument.h"
#include "engine/gremlin/parser.h"
#include "tls/certificate_bundle.h"
#include "tls/tls_context.h"
#include "wire/binary_value_decode.h"

namespace korvane::access {
namespace {

constexpr std::string_view kScope = "ffi";

using wire::TeskMessageType;

// The views point into the address given to parseTarget, so a Target must not outlive that text.
struct Target {
  bool webSocket = false;
  bool tls = false;
  std::string_view authority;  // host:port, as written
  std::string_view path = "/";
};

Result<Target> parseTarget(std::string_view address) {
  Target target;
  std::string_view rest;
  if (address.starts_with("ws://")) {
    target.webSocket = true;
    rest = address.substr(5);
  } else if (address.starts_with("wss://")) {
    target.webSocket = true;
    target.tls = true;
    rest = address.substr(6);
  } else if (address.starts_with("tcp://")) {
    // A tcp address has no path: whatever follows the scheme, a slash included, is left for
    // parseTcpAddress to judge.
    target.authority = address.substr(6);
    return target;
  } else {
    return fail(Error::UnsupportedPlatform);
  }
  const std::size_t slash = rest.find('/');
  target.authority = rest.substr(0, slash);
  if (slash != std::string_view::npos) target.path = rest.substr(slash);
  return target;
}

// The system's trust anchors: OpenSSL's default CA file, or the file SSL_CERT_FILE
// names.
Result<std::shared_ptr<tls::TlsClientContext>> systemTrustContext() {
  const char* path = std::getenv(X509_get_default_cert_file_env());
  // A variable that is set but empty counts as unset.
  if (path == nullptr || *path == '\0') path = X509_get_default_cert_file();
  auto bundle = tls::readCertificateFile(path, static_cast<std::int64_t>(std::time(nullptr)));
  if (!bundle) return fail(bundle.error());
  return tls::TlsClientContext::create(*bundle, nullptr);
}

bool isLoopback(const client::TcpAddress& address) { return address.address[0] == 127; }

// Reads the answer to the `auth` frame: `end` accepts, `error` refuses.
Result<void> readLoginAnswer(wire::TeskStream& stream) {
  for (;;) {
    auto reply = wire::readReply(stream);
    if (!reply) return fail(reply.error());
    if (reply->is(TeskMessageType::kEnd)) return {};
    if (reply->is(TeskMessageType::kError)) return fail(Error::AuthenticationFailed);
    // Frames of a known type other than end and error are passed over; an unknown type ends the
    // login, as the stream can no longer be interpreted.
    if (!wire::isTeskMessageType(reply->type)) return fail(Error::UnknownMessageType);
  }
}

// Reads and drops frames up to the `end` of a reply.
Result<void> skipToEnd(wire::TeskStream& stream) {
  for (;;) {
    auto reply = wire::readReply(stream);
    if (!reply) return fail(reply.error());
    if (reply->is(TeskMessageType::kEnd)) return {};
    if (!wire::isTeskMessageType(reply->type)) return fail(Error::UnknownMessageType);
  }
}

bool aggregates(const values::Step& step) {
  static constexpr std::array<std::string_view, 8> kAggregating = {
      "count", "sum", "mean", "max", "min", "fold", "groupCount", "tree"};
  if (std::find(kAggregating.begin(), kAggregating.end(), step.name) == kAggregating.end()) {
    return false;
  }
  // With local scope a step such as count(local) works inside each result, so the query can still
  // give many rows and must not count as aggregating.
  for (const values::GremlinValue& argument : step.args) {
    auto word = gremlin::parseEnumArgument(argument);
    if (word && word->is(values::ValueKind::kString) && word->asString() == "local") return false;
  }
  return true;
}

}  // namespace

// Looks at the last step that is not a by or as modulator: in g.V().groupCount().by('name') the by
// is skipped and groupCount decides, giving true. A query that does not parse here gives false, so
// its results stay an array.
bool endsInAggregation(std::string_view query) {
  auto parsed = gremlin::parseGremlin(query);
  if (!parsed) return false;
  const values::StepList& steps = parsed->steps;
  for (auto step = steps.rbegin(); step != steps.rend(); ++step) {
    if (step->name == "by" || step->name == "as") continue;
    return aggregates(*step);
  }
  return false;
}

Result<std::unique_ptr<ClientConnection>> connectClient(std::string_view address,
                                                        std::string_view user,
                                                        std::string_view password,
                                                        std::string_view database) {
  try {
    auto target = parseTarget(address);
    if (!target) return fail(target.error());
    auto tcp = client::parseTcpAddress(target->authority, {.localhost = true, .ipv6 = false});
    if (!tcp) return fail(tcp.error());
    auto fd = client::connectTcp(*tcp);
    if (!fd) return fail(fd.error());
    std::unique_ptr<wire::TeskStream> stream;
    if (target->tls) {
      auto context = systemTrustContext();
      if (!context) {
        ::close(*fd);
        return fail(context.error());
      }
      // Cuts the port off at the last colon, "localhost:8443" giving "localhost": the certificate
      // is checked against the host as written, not the address it was turned into.
      const std::string_view host = target->authority.substr(0, target->authority.rfind(':'));
      auto secured = client::openTlsStream(*fd, **context, host);
      if (!secured) return fail(secured.error());
      stream = std::move(*secured);
    } else {
      stream = client::makeSocketStream(*fd);
    }
    if (target->webSocket) {
      auto upgraded = client::openWebSocket(std::move(stream), target->authority, target->path);
      if (!upgraded) return fail(upgraded.error());
      stream = std::move(*upgraded);
    }
    // Without a user no auth frame is sent, and the password and database arguments go unused.
    if (!user.empty()) {
      if (!target->tls && !isLoopback(*tcp)) {
        log::warn(kScope, "korvanedb_connect: the password travels in clear to ", target->authority,
                  "; use wss:// for a server that is not on this host");
      }
      auto frame = wire::encodeAuthRequest(user, password, database);
      if (!frame) return fail(frame.error());
      auto sent = stream->writeAll(*frame);
      // The frame holds the password, so it is overwritten before the result of the write is
      // looked at; a failed write then leaves no copy in this buffer either.
      std::fill(frame->begin(), frame->end(), '\0');
      KORVANE_TRY_VOID(sent);
      KORVANE_TRY_VOID(readLoginAnswer(*stream));
    }
    auto connection = std::make_unique<ClientConnection>();
    connection->stream = std::move(stream);
    return connection;
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::string> clientAdmin(ClientConnection& connection, std::string_view command) {
  try {
    auto frame = wire::encodeRequest(TeskMessageType::kAdmin, {}, command);
    if (!frame) return fail(frame.error());
    KORVANE_TRY_VOID(connection.stream->writeAll(*frame));
    // Optional, so that an empty string in the reply is told apart from no string at all, which is
    // NoReply.
    std::optional<std::string> kept;
    for (;;) {
      auto reply = wire::readReply(*connection.stream);
      if (!reply) return fail(reply.error());
      if (reply->is(TeskMessageType::kEnd)) {
        if (!kept) return fail(Error::NoReply);
        return std::move(*kept);
      }
      if (reply->is(TeskMessageType::kError)) {
        // What the error frame says is not kept; the reply is read to its end.
        (void)skipToEnd(*connection.stream);
        return fail(Error::RemoteError);
      }
      if (!wire::isTeskMessageType(reply->type)) return fail(Error::UnknownMessageType);
      if (reply->payload.empty()) continue;
      auto value = wire::decodeBinaryValue(reply->payload);
      if (!value) return fail(value.error());
      // A later string replaces an earlier one; values of other kinds are decoded and passed over.
      if (value->is(values::ValueKind::kString)) kept = std::string(value->asString());
    }
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

// Failures the server reports become a one-element array the caller reads as a failure row, while
// trouble with the frames or the stream is an error of the call. A server error takes precedence
// over a result that grew too large.
Result<std::string> clientQuery(ClientConnection& connection, std::string_view database,
                                std::string_view query) {
  try {
    auto frame = wire::encodeRequest(TeskMessageType::kQuery, database, query);
    if (!frame) return fail(frame.error());
    ReplyRows rows;
    KORVANE_TRY_VOID(readQueryReply(*connection.stream, *frame, rows));
    if (rows.errorText()) {
      std::string out = "[";
      appendJsonString(out, "ERROR:" + *rows.errorText(), JsonEscapes::kTabNewlineReturn);
      out += ']';
      return out;
    }
    if (rows.tooLarge()) return std::string("[\"ERROR:QueryResultTooLarge\"]");
    // The reply rows alone do not say whether a single value is a list of one or an aggregate, so
    // the query text is parsed here to decide.
    return rows.json(endsInAggregation(query));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::access
