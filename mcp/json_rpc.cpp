#include "mcp/json_rpc.h"

#include <new>

#include "access/statement_observer.h"
#include "base/json_scanner.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "base/str_cat.h"
#include "base/text_escape.h"
#include "base/utf8.h"
#include "mcp/catalogue.h"
#include "mcp/reply.h"
#include "mcp/tool_dispatch.h"

namespace korvane::mcp {

namespace {
constexpr std::size_t kLoggedMessageBytes = 256;

// The name a tools/call names, for the current tool name: "" when params is no object
// or its name no string.
std::string_view calledToolName(const JsonValue& message) {
  const JsonValue* params = message.find("params");
  const JsonValue* name = params != nullptr ? params->find("name") : nullptr;
  return name != nullptr && name->isString() ? std::string_view(name->asString())
                                             : std::string_view();
}

// The reply as it would be built without a document-memory context.
Result<std::string> plainReply(const ToolContext& context, const JsonValue& message,
                               std::string_view method, const JsonValue& id) {
  if (method == "initialize") return writeInitializeResult(id);
  if (method == "notifications/initialized") return std::string();
  if (method == "ping")
    return std::string(R"({"jsonrpc":"2.0","id":)") + toJsonText(id) + R"(,"result":{}})";
  if (method == "tools/list") return writePlainToolsList(id);
  if (method == "tools/call") {
    // A --public peer reaches the federation tools only; to it the rest of the
    // catalogue does not exist.
    if (context.federationOnly && !isFederationTool(calledToolName(message))) {
      return writeErrorResponse(id, kMethodNotFound, unknownToolMessage(calledToolName(message)));
    }
    return dispatchToolCall(context, message, id);
  }
  return writeErrorResponse(id, kMethodNotFound, "Method not found");
}

// Steps with a document-memory context: the replies of initialize and tools/list
// adjusted to it. A tools/call goes through the dispatcher, which routes it there.
Result<std::string> contextReply(const ToolContext& context, const JsonValue& message,
                                 std::string_view method, const JsonValue& id) {
  const DataSources& sources = *context.sources;
  if (method == "tools/list") {
    auto reply = plainReply(context, message, method, id);
    if (!reply || reply->empty()) return reply;
    return extendToolsList(*reply, sources.documents != nullptr, sources.desktopHost);
  }
  if (method == "initialize" && sources.documents != nullptr) {
    auto reply = plainReply(context, message, method, id);
    if (!reply || reply->empty()) return reply;
    return mergeInstructions(*reply, writeWorkspaceInstructions(sources.documents->workspace));
  }
  return plainReply(context, message, method, id);
}

// Whether `id` can go back exactly as it came: every text in it is UTF-8 (one read
// with lone surrogates kept may hold some that are not).
bool isEchoableId(const JsonValue& id) {
  if (id.isString()) return isValidUtf8(id.asString());
  for (const JsonValue& item : id.items()) {
    if (!isEchoableId(item)) return false;
  }
  for (const JsonMember& member : id.members()) {
    if (!isValidUtf8(member.name) || !isEchoableId(member.value)) return false;
  }
  return true;
}

// A message whose one fault is a "\u" escape of a surrogate without its pair is JSON
// all the same, and its sender waits for the answer to its id. The text is read once
// more with such escapes kept, only to find that id: the message is refused as a
// whole, so no tool ever sees a string that is no UTF-8. None when the text holds
// another fault too, or an id that cannot be sent back as it came.
Result<std::optional<std::string>> refuseLoneSurrogate(std::string_view text) {
  using Reply = std::optional<std::string>;
  JsonReadRules rules = kMessageRules;
  rules.loneSurrogates = LoneSurrogates::kKeep;
  auto parsed = readJson(text, rules);
  if (!parsed) {
    if (parsed.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    return Reply();
  }
  const JsonValue* version = parsed->find("jsonrpc");
  if (version == nullptr || !version->isString() || version->asString() != "2.0") return Reply();
  const JsonValue* id = parsed->find("id");
  if (id != nullptr && !isEchoableId(*id)) return Reply();
  log::error(log_scope::kMcp,
             "Refused a message holding a lone surrogate escape (not UTF-8): ", log::clip(text));
  // A notification is never answered, refused or not.
  if (id == nullptr) return Reply(std::string());
  return Reply(writeErrorResponse(*id, kInvalidParams,
                                  "Invalid params: a string holds an unpaired surrogate escape"));
}

Result<std::string> handle(const ToolContext& context, std::string_view text) {
  auto parsed = readJson(text, kMessageRules);
  if (!parsed) {
    if (parsed.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    if (parsed.error() == Error::SyntaxError) {
      auto refused = refuseLoneSurrogate(text);
      if (!refused) return fail(refused.error());
      if (*refused) return std::move(**refused);
    }
    logParseError(parsed.error(), text);
    return writeErrorResponse(JsonValue(), kParseError, "Parse error");
  }
  const JsonValue& message = *parsed;
  const JsonValue none;
  if (!message.isObject()) {
    return writeErrorResponse(none, kInvalidRequest, "Invalid Request: root must be an object");
  }
  const JsonValue* version = message.find("jsonrpc");
  if (version == nullptr) {
    return writeErrorResponse(none, kInvalidRequest, "Invalid Request: missing 'jsonrpc' field");
  }
  if (!version->isString() || version->asString() != "2.0") {
    return writeErrorResponse(none, kInvalidRequest, "Invalid Request: 'jsonrpc' must be '2.0'");
  }
  const JsonValue* idMember = message.find("id");
  const JsonValue& id = idMember != nullptr ? *idMember : none;
  const JsonValue* method = message.find("method");
  if (method == nullptr || !method->isString()) {
    if (idMember == nullptr) return std::string();
    return writeErrorResponse(id, kInvalidRequest,
                              method == nullptr ? "Invalid Request: missing 'method' field"
                                                : "Invalid Request: 'method' must be a string");
  }
  const std::string& name = method->asString();

  Result<std::string> reply = std::string();
  if (context.sources != nullptr) {
    if (name == "tools/call") {
      // The statement observer of a host names the tool each statement serves.
      access::ToolNameScope tool(calledToolName(message));
      reply = contextReply(context, message, name, id);
    } else {
      reply = contextReply(context, message, name, id);
    }
  } else {
    reply = plainReply(context, message, name, id);
  }
  // A notification is acted on and never answered.
  if (reply && idMember == nullptr) return std::string();
  return reply;
}

}  // namespace

Result<std::string> handleRequest(const ToolContext& context, std::string_view message) {
  try {
    return handle(context, message);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::string> replyToFailedRequest(std::string_view text, Error error) {
  try {
    auto parsed = readJson(text, kMessageRules);
    if (!parsed) return writeErrorResponse(JsonValue(), kParseError, "Parse error");
    if (!parsed->isObject())
      return writeErrorResponse(JsonValue(), kInvalidRequest, "Invalid Request");
    const JsonValue* id = parsed->find("id");
    if (id == nullptr) return std::string();
    const JsonValue* method = parsed->find("method");
    if (method != nullptr && method->isString() && method->asString() == "tools/call") {
      return writeToolResult(*id, errorMemberText(errorName(error)), true);
    }
    return writeErrorResponse(*id, kInternalError, errorName(error));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

namespace {

// The id of a message of which only `head` is read: the value of the top object's
// "id" member when `head` holds it whole and nothing before it broke the grammar.
// Only a string, a number or null counts, and a string only when it is UTF-8.
std::optional<JsonValue> leadingId(std::string_view head) {
  JsonScanner scanner(head, kMessageRules.maxDepth);
  auto first = scanner.next();
  if (!first || first->kind != JsonTokenKind::kObjectBegin) return std::nullopt;
  std::size_t depth = 1;
  for (;;) {
    auto token = scanner.next();
    if (!token) return std::nullopt;
    switch (token->kind) {
      case JsonTokenKind::kObjectBegin:
      case JsonTokenKind::kArrayBegin: ++depth; continue;
      case JsonTokenKind::kObjectEnd:
      case JsonTokenKind::kArrayEnd:
        if (--depth == 0) return std::nullopt;
        continue;
      case JsonTokenKind::kKey: break;
      case JsonTokenKind::kEnd: return std::nullopt;
      default: continue;
    }
    if (depth != 1 || token->text != "id") continue;
    auto value = scanner.next();
    if (!value) return std::nullopt;
    JsonValue id;
    switch (value->kind) {
      case JsonTokenKind::kString: id = JsonValue::string(std::move(value->text)); break;
      case JsonTokenKind::kNull: break;
      case JsonTokenKind::kNumber:
        // A number that reaches the end of the head may go on past it.
        if (scanner.offset() >= head.size()) return std::nullopt;
        id = JsonValue::numberText(std::move(value->text));
        break;
      default: return std::nullopt;
    }
    if (!isEchoableId(id)) return std::nullopt;
    return id;
  }
}

}  // namespace

Result<std::string> replyToOversizedMessage(std::string_view head, std::size_t limit) {
  try {
    const std::optional<JsonValue> id = leadingId(head.substr(0, kOversizedHeadBytes));
    return writeErrorResponse(id.value_or(JsonValue()), kInvalidRequest,
                              strCat("Invalid Request: message longer than ", limit, " bytes"));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

void logParseError(Error error, std::string_view message) {
  const std::string_view shown = utf8Prefix(message, kLoggedMessageBytes);
  log::error(log_scope::kMcp, "Parse error: error.", errorName(error), " for input: ", shown,
             shown.size() < message.size() ? "..." : "", " (", message.size(), " bytes)");
}

void logHandlerError(Error error) {
  log::error(log_scope::kMcp, "Handler error: error.", errorName(error));
}

}  // namespace korvane::mcp
