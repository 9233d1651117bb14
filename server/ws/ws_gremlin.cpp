/*
 * Answers the messages of one WebSocket connection, which are either TESK frames or GraphBinary
 * requests. handleWebSocketMessage tells the two apart, peeks at the id and op of a GraphBinary
 * message and runs the login gate, which holds one request and replays it after a granted login.
 * wsGremlinRequest serves one request: readRequest parses it, serveGraphBinary picks the op, and a
 * returned error becomes an error response. A query goes through evaluate, which authorizes,
 * switches database, compiles and authorizes again before runTraversal runs it. The session
 * carries the login, the current database and the held request between messages, so the order of
 * these steps matters.
 */
#include "server/ws/ws_gremlin.h"

#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "base/error_detail.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "engine/exec/step_table.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/query/script_execution.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "server/net/auth_gate.h"
#include "server/net/login_check.h"
#include "wire/graphbinary_decode.h"
#include "wire/graphbinary_response.h"
#include "wire/tesk_frame.h"

namespace korvane::server::ws {

namespace {

using values::GremlinValue;
using values::ValueKind;
using values::ValueMap;
using wire::RequestId;
constexpr std::uint8_t kVersionByte = 0x81;
constexpr std::string_view kAccessDenied = "Security Exception: Access Denied";
constexpr std::string_view kBadGremlinArgument =
    "Malformed Request: the gremlin argument must be a script or a bytecode traversal";

// What the gate reads of a message before anything parses it.
struct Sniffed {
  // Stays all zero when the message has no version byte or fewer than 16 bytes after it; an error
  // answer then goes out under the zero id.
  RequestId id{};
  bool authentication = false;
};

// Never fails: it returns as much as it could read. The id is filled before the op is looked at,
// so a message cut off inside its op can still be answered under its own id. It must find the
// version byte and the op exactly where readRequest does, because the gate acts on this result and
// serveGraphBinary on the parsed one.
Sniffed sniffRequest(std::string_view message) {
  Sniffed sniffed;
  const std::size_t version = message.find(static_cast<char>(kVersionByte));
  if (version == std::string_view::npos) return sniffed;
  std::string_view rest = message.substr(version + 1);
  if (rest.size() < 16) return sniffed;
  for (std::size_t i = 0; i < 16; ++i) sniffed.id[i] = static_cast<std::uint8_t>(rest[i]);
  rest.remove_prefix(16);
  if (rest.size() < 4) return sniffed;
  const std::uint32_t length = loadBe32(rest.data());
  // A length with the top bit set would be negative as a signed 32-bit number and is refused. The
  // four length bytes are subtracted from the remainder rather than added to the length, which
  // could wrap. With 18 bytes left and a length of 14, 18 - 4 is not below 14, so the op is
  // compared with the 14 letters of "authentication".
  if ((length & 0x80000000u) != 0 || rest.size() - 4 < length) return sniffed;
  sniffed.authentication = rest.substr(4, length) == "authentication";
  return sniffed;
}

// One parsed request, owning its strings and arguments. Views taken from args, such as the one
// aliasOf returns, last only as long as this object.
struct GremlinRequest {
  RequestId id{};
  std::string op;
  std::string processor;
  ValueMap args;
};

// Reads a 32-bit length and that many bytes, for the op and the processor. A length of 255 passes
// and 256 is MalformedRequest, decided before any byte of the text is taken.
Result<std::string> shortText(wire::ByteCursor& cursor) {
  auto length = cursor.u32();
  if (!length) return fail(length.error());
  if (*length >= 256) return fail(Error::MalformedRequest);
  auto bytes = cursor.take(*length);
  if (!bytes) return fail(bytes.error());
  return std::string(*bytes);
}

// Parses the whole message, in wire order: id, op, processor, argument count, then key and value
// pairs. `authentication` affects logging alone: when true, the raw buffer, which would contain
// the credentials, is not dumped at debug level.
Result<GremlinRequest> readRequest(std::string_view message, bool authentication) {
  if (!authentication && log::enabled(log::Level::kDebug)) {
    log::debug(log_scope::kWsGremlin, "Incoming buffer: ", log::clip(message));
  }
  const std::size_t version = message.find(static_cast<char>(kVersionByte));
  if (version == std::string_view::npos) {
    log::info(log_scope::kWsGremlin, "Protocol Sync Failure: No 0x81 marker found in frame.");
    return fail(Error::NoGremlinHeader);
  }
  // The marker and the 16 id bytes make 17. This check is what lets the take(16) below be
  // dereferenced without a test. With the marker at offset 5, a 22-byte message just passes, and
  // then fails at the op length.
  if (message.size() - version < 17) {
    log::info(log_scope::kWsGremlin, "Protocol Truncation: Found 0x81 but remaining buffer (",
              message.size() - version, " bytes) is too small for UUID.");
    return fail(Error::MalformedHeader);
  }
  GremlinRequest request;
  wire::ByteCursor cursor(message.substr(version + 1));
  auto id = cursor.take(16);
  for (std::size_t i = 0; i < 16; ++i) request.id[i] = static_cast<std::uint8_t>((*id)[i]);
  log::info(log_scope::kWsGremlin, "Aligned Request ID: ", wire::uuidToHex(request.id));
  auto op = shortText(cursor);
  if (!op) return fail(op.error());
  request.op = std::move(*op);
  auto processor = shortText(cursor);
  if (!processor) return fail(processor.error());
  request.processor = std::move(*processor);
  log::info(log_scope::kWsGremlin, "Op: ", request.op, ", Proc: ", request.processor);
  auto count = cursor.u32();
  if (!count) return fail(count.error());
  // The count is a signed number on the wire, so a set top bit means a negative count. A large
  // positive count reserves nothing here; the loop ends at the first pair that the remaining bytes
  // can't supply.
  if ((*count & 0x80000000u) != 0) return fail(Error::MalformedRequest);
  log::debug(log_scope::kWsGremlin, "Arguments count: ", *count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto key = wire::decodeGraphBinaryValue(cursor);
    if (!key) return fail(key.error());
    auto value = wire::decodeGraphBinaryValue(cursor);
    if (!value) return fail(value.error());
    // Must come before the asString and get calls below, which treat the key as a string. The
    // resulting InvalidType is answered 499.
    if (!key->is(ValueKind::kString)) return fail(Error::InvalidType);
    // The credentials never reach a log.
    if (key->asString() != "sasl" && log::enabled(log::Level::kDebug)) {
      log::debug(log_scope::kWsGremlin, "Key: ", key->asString(),
                 ", Value: ", values::valueTypeName(value->kind()));
    }
    request.args.insert(std::move(key->get<ValueKind::kString>()), std::move(*value));
  }
  return request;
}

Result<void> respond(wire::ByteSink& out, const RequestId& id, std::int32_t status,
                     std::optional<std::string_view> message = std::nullopt) {
  return wire::encodeResponseEnvelope(out, id, status, message);
}

// The status message is the error's name, followed by what failed where the raiser
// said (the text of fail('msg'), an unknown step's name); the name alone is also the
// "exceptions" attribute, where drivers look for the kind of failure.
Result<void> respondError(wire::ByteSink& out, const RequestId& id, Error error) {
  // The detail lives outside the Error value, so it has to be fetched here, while it still belongs
  // to this request; wsGremlinRequest clears it before serving each one.
  const std::string detail = takeErrorDetail();
  std::string message(errorName(error));
  if (!detail.empty()) message += ": " + detail;
  const std::array<wire::StatusAttribute, 1> attributes{wire::StatusAttribute{
      "exceptions", GremlinValue::ofList({GremlinValue::ofString(std::string(errorName(error)))})}};
  return wire::encodeResponseEnvelope(out, id, isMalformedGremlinRequest(error) ? 499 : 500,
                                      message, attributes);
}

// The database an `aliases` argument names, when it names one.
std::optional<std::string_view> aliasOf(const ValueMap& args) {
  // A missing map, a missing "g", a value of another type and an empty name all count as no alias,
  // not as an error. The returned view points into `args`.
  const GremlinValue* aliases = args.find("aliases");
  if (aliases == nullptr || !aliases->is(ValueKind::kMap)) return std::nullopt;
  const GremlinValue* g = aliases->get<ValueKind::kMap>().find("g");
  if (g == nullptr || !g->is(ValueKind::kString) || g->asString().empty()) return std::nullopt;
  return std::string_view(g->asString());
}

// ---- authentication -------------------------------------------------------------

// kClose: refused, and the connection failed too often (login_throttle.h).
// kAnswered: no password was checked, and the answer written is the client's.
enum class AuthOutcome : std::uint8_t { kRefused, kGranted, kClose, kAnswered };

constexpr std::size_t kMaxSaslBytes = 256;

bool isBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The credentials as sent, or decoded when they are Base64 text of at most 256 bytes.
Result<std::string> saslCredentials(std::string_view text) {
  // Raw SASL PLAIN text usually starts with a NUL, for its empty authorization identity, and
  // Base64 text has a length divisible by four. Text that fails either test is passed on as sent.
  if (text.empty() || text[0] == '\0' || text.size() % 4 != 0) return std::string(text);
  const std::size_t n = text.size();
  const std::size_t padding = (text[n - 1] == '=') + (text[n - 2] == '=');
  // Four Base64 digits carry three bytes, less one for each trailing '='. For "AHUAcA==" n is 8
  // and padding is 2, so size is 8 / 4 * 3 - 2 = 4: NUL, u, NUL, p.
  const std::size_t size = n / 4 * 3 - padding;
  if (size == 0 || size > kMaxSaslBytes) return std::string(text);
  for (std::size_t i = 0; i < n; ++i) {
    if (text[i] == '=') {
      // Only the counted trailing '=' signs may appear. In "ab=c" the last character is not '=',
      // so padding is 1 and the sign at index 2 lies before n - padding = 3: InvalidPadding.
      if (i < n - padding) return fail(Error::InvalidPadding);
    } else if (!isBase64Digit(text[i])) {
      return fail(Error::InvalidCharacter);
    }
  }
  // EVP_DecodeBlock writes whole groups of three, counting padding as zero bytes, so it can write
  // more than `size`. For the largest result, 256 bytes from 344 digits, it writes 258, which the
  // three spare bytes cover. The string built below is cut back to `size`.
  std::array<unsigned char, kMaxSaslBytes + 3> decoded{};
  const int got = EVP_DecodeBlock(
      decoded.data(), reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(n));
  if (got < 0 || static_cast<std::size_t>(got) < size) return fail(Error::InvalidCharacter);
  std::string out(reinterpret_cast<const char*>(decoded.data()), size);
  OPENSSL_cleanse(decoded.data(), decoded.size());
  return out;
}

// Where a login is checked: the request's database, else the held request's, else
// the connection's, else the server's default.
std::string loginDatabase(const WsGremlinSession& session, const tesk::TeskServerContext& context,
                          const GremlinRequest& request) {
  if (auto alias = aliasOf(request.args)) return std::string(*alias);
  if (session.held) {
    // Passing true keeps the held buffer out of the debug log during this extra parse. A held
    // request that doesn't parse is skipped here; its error is answered when it is replayed after
    // a granted login.
    auto held = readRequest(*session.held, true);
    if (held) {
      // The copy is needed: the alias is a view into `held`, which is destroyed on return.
      if (auto alias = aliasOf(held->args)) return std::string(*alias);
    }
  }
  if (!session.tesk.database.name.empty()) return session.tesk.database.name;
  return context.defaultDatabase;
}

// Checks one login and writes its reply to `out`. A returned value means an answer has been
// written, even for a refusal; a returned error means the caller must answer. Only the granting
// paths replace session.tesk.auth, so a failed attempt leaves the connection's authority unchanged
// here.
Result<AuthOutcome> authenticate(WsGremlinSession& session, const tesk::TeskServerContext& context,
                                 const GremlinRequest& request, wire::ByteSink& out) {
  net::ConnectionAuth& auth = session.tesk.auth;
  const bool required = context.authRequired != nullptr && context.authRequired->load();
  // Without required authentication any credentials are accepted unread, and this returns before
  // the registry is needed.
  if (!required) {
    auth = net::initialAuth(false);
    KORVANE_TRY_VOID(wire::sendAuthReply(out, request.id, "bootstrap", storage::kCapabilityAdmin));
    return AuthOutcome::kGranted;
  }
  const GremlinValue* sasl = request.args.find("sasl");
  log::debug(log_scope::kWsGremlin, "AUTH ERROR TRACE: found sasl key=sy: ", sasl ? "YES" : "NO");
  if (sasl)
    log::debug(log_scope::kWsGremlin,
               "AUTH ERROR TRACE: sasl_val type=", valueTypeName(sasl->kind()));

  // Declared before `wipe` because locals are destroyed in reverse order: the wiping deleter reads
  // this object, so it has to run while the object still exists.
  std::optional<std::string> text;
  if (sasl != nullptr && sasl->is(ValueKind::kString) && !sasl->asString().empty()) {
    auto decoded = saslCredentials(sasl->asString());
    if (!decoded) return fail(decoded.error());
    text = std::move(*decoded);
  }
  // Wiped on every path: the password is in it.
  std::unique_ptr<std::optional<std::string>, void (*)(std::optional<std::string>*)> wipe(
      &text, [](std::optional<std::string>* s) {
        if (*s) OPENSSL_cleanse((*s)->data(), (*s)->size());
      });
  std::optional<net::SaslPlainCredentials> credentials;
  if (text) credentials = net::parseSaslPlain(*text);
  if (credentials) {
    log::debug(log_scope::kWsGremlin, "DEBUG AUTH: parsed username='", credentials->user, "'");
  }
  if (context.registry == nullptr) return fail(Error::RegistryMissing);

  const std::string database = loginDatabase(session, context, request);
  // A name no database may have is the request's fault, not a wrong password: it is
  // named back and counts as no failure.
  if (auto named = storage::checkDatabaseName(database); !named) {
    // The answer goes to `out`, which is a scratch buffer when called through the gate. kAnswered
    // is the outcome that makes handleWebSocketMessage forward those bytes.
    KORVANE_TRY_VOID(respondError(out, request.id, named.error()));
    return AuthOutcome::kAnswered;
  }
  // Missing or unparsable credentials still go to checkLogin, as a null pointer, and come back as
  // a verdict. The granted branch dereferences `credentials`, so checkLogin must never grant a
  // null pointer.
  const net::LoginOutcome outcome =
      net::checkLogin(context, net::LoginCounter{session.tesk.peer, session.tesk.logins},
                      net::LoginDoor{log_scope::kWsGremlin, "SASL PLAIN auth"}, database,
                      credentials ? &*credentials : nullptr, true);
  switch (outcome.verdict) {
    case net::LoginOutcome::Verdict::kGranted: {
      // The login keeps the database that checked it: every road of this connection
      // (GraphBinary requests and TESK frames alike) reads this one record.
      auth = outcome.auth;
      char hex[16];
      std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(auth.mask));
      log::info(log_scope::kWsGremlin, "SASL PLAIN auth success: user=", credentials->user,
                " capabilities=0x", hex);
      KORVANE_TRY_VOID(wire::sendAuthReply(out, request.id, credentials->user, auth.mask));
      return AuthOutcome::kGranted;
    }
    case net::LoginOutcome::Verdict::kFailed: return fail(outcome.error);
    // Both refusals share the 401 below; the return value alone tells the caller whether to close
    // the connection too.
    case net::LoginOutcome::Verdict::kRefused:
    case net::LoginOutcome::Verdict::kRefusedClose: break;
  }
  log::warn(log_scope::kWsGremlin, "SASL PLAIN auth failure");
  KORVANE_TRY_VOID(respond(out, request.id, 401, "Unauthorized"));
  return outcome.verdict == net::LoginOutcome::Verdict::kRefusedClose ? AuthOutcome::kClose
                                                                      : AuthOutcome::kRefused;
}

// ---- eval and bytecode ------------------------------------------------------------

// Switches the connection's database to the one `aliases` names; a failure to open
// it keeps the previous one. A name no database may have fails the request
// (BadPathName, ReservedName). Creating a database needs WRITE.
Result<void> applyAliases(WsGremlinSession& session, const GremlinRequest& request) {
  auto alias = aliasOf(request.args);
  if (!alias) return {};
  log::info(log_scope::kWsGremlin, "Aliases override: g -> ", *alias);
  if (auto named = storage::checkDatabaseName(*alias); !named) {
    log::warn(log_scope::kWsGremlin, "Aliases switchDatabase failed: error.",
              errorName(named.error()));
    // A bad name is returned as an error and stops the request, while a failed open further down
    // is only logged and the request goes on with the database the connection had.
    return named;
  }
  // Naming a database that does not exist creates it, which needs WRITE there.
  const bool mayCreate =
      net::hasCapability(net::authOn(session.tesk.auth, *alias).mask, storage::kCapabilityWrite);
  auto switched = storage::switchDatabase(
      session.tesk.database, *alias,
      mayCreate ? storage::OpenMode::kCreate : storage::OpenMode::kExistingOnly);
  if (!switched) {
    log::warn(log_scope::kWsGremlin, "Aliases switchDatabase failed: error.",
              errorName(switched.error()));
  }
  return {};
}

// The login's capabilities on the connection's current database.
storage::CapabilityMask maskHere(const WsGremlinSession& session) {
  return net::authOn(session.tesk.auth, session.tesk.database.name).mask;
}

// Runs an authorized, compiled traversal on the current database. Results gather in `sink`, not in
// `out`, so a traversal that fails halfway leaves no partial result before its error response.
Result<void> runTraversal(WsGremlinSession& session, const tesk::TeskServerContext& context,
                          const GremlinRequest& request, const query::PreparedScript& prepared,
                          bool bytecode, wire::ByteSink& out) {
  wire::GraphBinaryResultSink sink(bytecode);
  query::ScriptRequest run;
  run.database = session.tesk.database.name;
  run.sink = &sink;
  run.bookmark = nullptr;
  run.pagingFlag = 0;
  run.shutdownFlag = context.engineShutdown;
  run.environment = context.tuning;
  // Derived from the mask on the current database, not from the login's own mask, so a login
  // checked in another database gets no more here than authOn allows.
  run.readOnlySession = !net::hasCapability(maskHere(session), storage::kCapabilityWrite);
  run.restrictedOrigin = !session.tesk.mcpWriteOrigin;
  run.session = &session.tesk.database;
  log::info(log_scope::kWsGremlin, "Running interpreter...");
  auto executed = query::executePreparedScript(*context.registry, run, prepared);
  if (!executed) {
    log::warn(log_scope::kWsGremlin,
              bytecode ? "Gremlin Interpretation Exception (bytecode op): error."
                       : "Gremlin Interpretation Exception: error.",
              errorName(executed.error()));
    // Answered here, so the function then reports success and wsGremlinRequest doesn't send a
    // second response.
    return respondError(out, request.id, executed.error());
  }
  // The stored properties of result edges were read in the traversal's own
  // transaction.
  auto data = sink.finish();
  if (!data) return fail(data.error());
  return wire::sendResultResponse(out, request.id, *data);
}

Result<void> evaluate(WsGremlinSession& session, const tesk::TeskServerContext& context,
                      const GremlinRequest& request, wire::ByteSink& out) {
  const net::ConnectionAuth& auth = session.tesk.auth;
  const GremlinValue* gremlin = request.args.find("gremlin");
  // The type of the argument decides between bytecode and script, not the op: an `eval` carrying
  // bytecode takes the bytecode path.
  const bool isBytecode = gremlin != nullptr && gremlin->is(ValueKind::kBytecode);
  const bool isScript = gremlin != nullptr && gremlin->is(ValueKind::kString);
  std::optional<std::string_view> script;
  if (isScript) {
    script = gremlin->asString();
    if (log::enabled(log::Level::kInfo)) {
      log::info(log_scope::kWsGremlin, "Executing script: ", log::clip(*script));
    }
  }
  // Sends the 403 and returns the result of sending it, so for the caller a denial is an answered
  // request, not an error.
  auto denied = [&]() -> Result<void> {
    if (script) {
      log::warn(log_scope::kWsGremlin, "Unauthorized query attempt: op=", request.op,
                " script=", log::clip(*script));
    }
    return respond(out, request.id, 403, kAccessDenied);
  };
  // This first gate uses the login's own mask and runs before applyAliases, so a request refused
  // here can't switch the connection's database. A refusal further down leaves the switch in
  // place.
  if (!net::authorizeGremlinRequest(auth.mask, auth.state, request.op, script)) return denied();
  KORVANE_TRY_VOID(applyAliases(session, request));
  if (!isBytecode && !isScript) {
    // Every request gets an answer, this one included.
    return respond(out, request.id, 499, kBadGremlinArgument);
  }
  // Taken after applyAliases because the current database may just have changed, and the
  // permissions that count are those on the database the query will run on.
  const storage::CapabilityMask mask = maskHere(session);
  if (mask == 0) return denied();
  if (!session.tesk.database.service) return fail(Error::NoDatabaseSelected);
  if (context.registry == nullptr) return fail(Error::RegistryMissing);

  query::PreparedScript prepared;
  if (isBytecode) {
    const values::BytecodeRef& ref = gremlin->get<ValueKind::kBytecode>();
    // Bytecode is checked twice: the steps as received, source instructions and all, before they
    // are compiled, and the compiled traversal afterwards. Nothing runs until both pass.
    if (!net::authorizeTraversalSteps(mask, *ref)) return denied();
    // Source instructions run as the leading steps, as they do in a script.
    prepared.bytecode.steps = ref->sources;
    // Order matters: two source instructions and three steps give a list of five, with the sources
    // at 0 and 1.
    prepared.bytecode.steps.insert(prepared.bytecode.steps.end(), ref->steps.begin(),
                                   ref->steps.end());
    auto compiled = exec::compileTopLevel(prepared.bytecode.steps);
    if (!compiled) {
      log::warn(log_scope::kWsGremlin, "Gremlin Interpretation Exception (bytecode op): error.",
                errorName(compiled.error()));
      return respondError(out, request.id, compiled.error());
    }
    prepared.traversal = std::move(*compiled);
    if (!net::authorizeCompiledTraversal(mask, *prepared.traversal)) return denied();
    return runTraversal(session, context, request, prepared, true, out);
  }

  // Checked before parsing, so an oversized script costs no parse. `script` is set here, since a
  // request that has neither bytecode nor a script has already been answered.
  if (script->size() > tesk::kMaxScriptBytes) return fail(Error::PayloadTooLarge);
  const GremlinValue* bindings = request.args.find("bindings");
  // Bindings that are not a map are treated as absent. The pointer refers into request.args, which
  // outlives the parse.
  const ValueMap* bound =
      bindings && bindings->is(ValueKind::kMap) ? &bindings->get<ValueKind::kMap>() : nullptr;
  log::info(log_scope::kWsGremlin, "Parsing script...");
  auto parsed = query::prepareGremlinScript(*script, bound);
  if (!parsed) {
    log::warn(log_scope::kWsGremlin, "Gremlin Parsing Exception: error.",
              errorName(parsed.error()));
    return respondError(out, request.id, parsed.error());
  }
  if (!net::authorizeCompiledTraversal(mask, *parsed->traversal)) return denied();
  return runTraversal(session, context, request, *parsed, false, out);
}

// Whether the connection ends after the answer: a `close` asks for that.
Result<bool> serveGraphBinary(WsGremlinSession& session, const tesk::TeskServerContext& context,
                              std::string_view message, wire::ByteSink& out, AuthOutcome* outcome) {
  // `outcome` is passed just for messages sniffed as authentication, so its presence tells
  // readRequest to keep the raw buffer out of the log.
  auto request = readRequest(message, outcome != nullptr);
  if (!request) return fail(request.error());
  if (request->op == "authentication") {
    auto result = authenticate(session, context, *request, out);
    if (!result) return fail(result.error());
    if (outcome) *outcome = *result;
    return false;
  }
  if (session.tesk.auth.state == net::AuthState::kUnauthenticated) {
    session.tesk.auth = net::ConnectionAuth{0, net::AuthState::kChallenged};
    KORVANE_TRY_VOID(wire::sendAuthChallenge(out, request->id));
    return false;
  }
  if (request->op == "close") {
    // Answered as Gremlin Server answers it, sessionless or naming a session (none is
    // kept here): 204 without data. A driver waits for it before it closes.
    KORVANE_TRY_VOID(respond(out, request->id, 204));
    return true;
  }
  if (request->op == "eval" || request->op == "bytecode") {
    KORVANE_TRY_VOID(evaluate(session, context, *request, out));
    return false;
  }
  KORVANE_TRY_VOID(respond(out, request->id, 498, "Malformed Request: Unknown OpCode"));
  return false;
}

// Serves one GraphBinary message; any error is answered 499 or 500 with its name.
// Whether the connection ends after the answer.
bool wsGremlinRequest(WsGremlinSession& session, const tesk::TeskServerContext& context,
                      std::string_view message, wire::ByteSink& out,
                      AuthOutcome* outcome = nullptr) {
  Result<bool> served = fail(Error::OutOfMemory);
  // Text left by an earlier request would otherwise be appended to this one's error message by
  // respondError.
  clearErrorDetail();
  try {
    served = serveGraphBinary(session, context, message, out, outcome);
  } catch (const std::bad_alloc&) {
    // Only running out of memory is caught, and it is answered like any returned error. Other
    // exceptions pass through to the caller.
    served = fail(Error::OutOfMemory);
  }
  if (served) return *served;
  (void)respondError(out, sniffRequest(message).id, served.error());
  return false;
}

// A TESK frame carried in a WebSocket message: answered by the TESK dispatcher, each
// reply frame in a WebSocket binary message of its own.
tesk::DispatchAction serveTeskFrame(WsGremlinSession& session,
                                    const tesk::TeskServerContext& context,
                                    std::string_view message, wire::ByteSink& out) {
  // A broken TESK frame has no GraphBinary request id, so its error goes out as a GraphBinary
  // response under the zero id. The connection stays open in each of these cases.
  const RequestId zero{};
  if (message.size() < wire::kTeskHeaderSize) {
    (void)respondError(out, zero, Error::EndOfStream);
    return tesk::DispatchAction::kKeep;
  }
  auto header = wire::decodeTeskHeader(message);
  if (!header) {
    (void)respondError(out, zero, header.error());
    return tesk::DispatchAction::kKeep;
  }
  // Summed in 64 bits: two lengths of 3,000,000,000 give a little over 6,000,000,000 instead of
  // wrapping at 2^32 and passing the size check.
  const std::uint64_t size =
      std::uint64_t{wire::kTeskHeaderSize} + header->nameLength + header->payloadLength;
  if (size > message.size()) {
    (void)respondError(out, zero, Error::EndOfStream);
    return tesk::DispatchAction::kKeep;
  }
  wire::TeskFrameMessages writer(out);
  // Exactly one frame is dispatched per message; bytes after its declared end are ignored.
  return tesk::dispatchMessage(session.tesk, context, message.substr(0, size), writer);
}

}  // namespace

bool isMalformedGremlinRequest(Error error) {
  // These four give status 499 in respondError and all other errors 500: a script that breaks off
  // with UnexpectedToken is 499, a PayloadTooLarge is 500.
  const bool malformed = error == Error::UnexpectedToken ||
                         error == Error::UnsupportedInstruction || error == Error::InvalidType ||
                         error == Error::EndOfStream;
  if (log::enabled(log::Level::kDebug)) {
    log::debug("protocol", "isMalformedGremlinRequest: error.", errorName(error));
    if (error != Error::EndOfStream) {
      log::debug("protocol", "isMalformedGremlinRequest: ", malformed ? "true" : "false");
    }
  }
  return malformed;
}

tesk::DispatchAction handleWebSocketMessage(WsGremlinSession& session,
                                            const tesk::TeskServerContext& context,
                                            std::string_view message, wire::ByteSink& out) {
  // Comes before the gate because TESK frames are neither held nor challenged here. A message
  // shorter than four bytes simply doesn't match.
  if (message.substr(0, 4) == wire::kTeskMagic) {
    return serveTeskFrame(session, context, message, out);
  }
  const Sniffed sniffed = sniffRequest(message);
  net::ConnectionAuth& auth = session.tesk.auth;
  if (auth.state == net::AuthState::kUnauthenticated && !sniffed.authentication) {
    // A message over the limit is challenged all the same but not kept, so after logging in the
    // client gets an authentication reply and must send the request again.
    if (!session.held && message.size() <= kMaxHeldRequest) {
      try {
        session.held.emplace(message);
      } catch (const std::bad_alloc&) {
        // Running out of memory costs only the replay; the challenge below is still sent.
        session.held.reset();
      }
    }
    // The new state lets the next request past this branch, so it is neither held nor challenged
    // again; with a mask of 0, evaluate answers it 403.
    auth = net::ConnectionAuth{0, net::AuthState::kChallenged};
    (void)wire::sendAuthChallenge(out, sniffed.id);
    return tesk::DispatchAction::kKeep;
  }
  if (sniffed.authentication) {
    // The attempt's own answer is dropped: the client gets the held request's
    // response, or one authentication reply, or 401.
    wire::MemorySink scratch;
    // wsGremlinRequest sets this only when authenticate returns an outcome. If the attempt ends in
    // an error, such as InvalidPadding, it keeps kRefused, so the client gets 401 and the held
    // request is dropped.
    AuthOutcome outcome = AuthOutcome::kRefused;
    wsGremlinRequest(session, context, message, scratch, &outcome);
    if (outcome == AuthOutcome::kAnswered) {
      session.held.reset();
      (void)out.writeAll(scratch.bytes);
      return tesk::DispatchAction::kKeep;
    }
    if (outcome == AuthOutcome::kClose) {
      session.held.reset();
      (void)respond(out, sniffed.id, 401, "Unauthorized");
      return tesk::DispatchAction::kClose;
    }
    if (outcome == AuthOutcome::kGranted) {
      if (session.held) {
        // Moved out and cleared before the replay, so the request is answered once. The local
        // string must own the bytes, because the replay works on a view of them.
        std::string held = std::move(*session.held);
        session.held.reset();
        // A held `close` takes effect here: the replay answers it 204 and returns true, which ends
        // the connection.
        if (wsGremlinRequest(session, context, held, out)) return tesk::DispatchAction::kClose;
      } else {
        (void)wire::sendAuthReply(out, sniffed.id, "user", auth.mask);
      }
    } else {
      session.held.reset();
      (void)respond(out, sniffed.id, 401, "Unauthorized");
    }
    return tesk::DispatchAction::kKeep;
  }
  return wsGremlinRequest(session, context, message, out) ? tesk::DispatchAction::kClose
                                                          : tesk::DispatchAction::kKeep;
}

}  // namespace korvane::server::ws
