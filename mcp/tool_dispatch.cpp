#include "mcp/tool_dispatch.h"

#include "base/str_cat.h"
#include "mcp/documents/document_replies.h"
#include "mcp/memory/about_links.h"
#include "mcp/memory/replies.h"
#include "mcp/peer_timeout.h"
#include "mcp/reply.h"
#include "mcp/tool_calls.h"
#include "mcp/tool_table.h"

namespace korvane::mcp {

namespace {

// Whether a tool of the data-source or document group runs in this context.
bool routedHere(const ToolEntry& tool, const DataSources& sources) {
  switch (tool.group) {
    case ToolGroup::kSource: return sources.desktopHost;
    case ToolGroup::kDocument: return sources.documents != nullptr;
    case ToolGroup::kMemory:
    case ToolGroup::kNote: return false;
  }
  return false;
}

// The tool a call names, when its params are an object and its name a string.
const ToolEntry* namedTool(const JsonValue& message) {
  const JsonValue* params = message.find("params");
  if (params == nullptr || !params->isObject()) return nullptr;
  const JsonValue* name = params->find("name");
  if (name == nullptr || !name->isString()) return nullptr;
  return findTool(name->asString());
}

// The reply of a context with data sources or a document memory, when the call is
// its own: its data-source and document tools (which read their arguments as they
// came), its refusal of the tools a desktop host hides, and the memory tools that
// gain the document memory's about links.
Result<std::optional<std::string>> routedReply(const ToolContext& context, const JsonValue& message,
                                               const JsonValue& id) {
  const DataSources& sources = *context.sources;
  if (const ToolEntry* tool = namedTool(message)) {
    if (routedHere(*tool, sources)) {
      const JsonValue* arguments = message.find("params")->find("arguments");
      const JsonValue empty = JsonValue::object();
      auto reply = tool->handler(context, arguments != nullptr ? *arguments : empty);
      if (!reply) return fail(reply.error());
      return std::optional<std::string>(writeToolResult(id, reply->text, reply->isError));
    }
    if (sources.desktopHost && tool->hiddenOnDesktop) {
      const ToolReply refused =
          documents::errorToolText("That tool is not available in KorvaneDB Desktop");
      return std::optional<std::string>(writeToolResult(id, refused.text, true));
    }
  }
  if (sources.documents == nullptr) return std::optional<std::string>();
  return memory::handleMemoryToolWithAbout(context, message, id, *sources.documents);
}

// How a call of `tool` asks for less.
std::string_view askForLess(std::string_view tool) {
  if (tool == "memory_fetch") return "narrow the query (more of the name)";
  if (tool == "memory_context") return "ask for less of the body (max_bytes)";
  return "ask for less (offset and limit, max_bytes, n)";
}

// The reply itself, or, past what a client reads, a tool error that says so: a
// client that met a longer line would close the connection and end the session.
std::string withinReplyCap(std::string reply, const JsonValue& id, std::string_view tool) {
  if (reply.size() <= kMaxReplyBytes) return reply;
  return writeToolResult(
      id,
      memory::formatErrorReply(strCat("ReplyTooLarge: the reply would take ", reply.size(),
                                      " bytes, over the ", kMaxReplyBytes, " one reply may take; ",
                                      askForLess(tool), ".")),
      true);
}

// The name a tools/call names, or "".
std::string_view toolNameOf(const JsonValue& message) {
  const JsonValue* params = message.find("params");
  const JsonValue* name = params != nullptr && params->isObject() ? params->find("name") : nullptr;
  return name != nullptr && name->isString() ? std::string_view(name->asString())
                                             : std::string_view();
}

Result<std::string> dispatch(const ToolContext& shared, const JsonValue& message,
                             const JsonValue& id) {
  // "arguments" may be left out: the call is then the call with {}, so every tool
  // (and every router before it) meets the same arguments object.
  const JsonValue* given = message.find("params");
  if (given != nullptr && given->isObject() && given->find("arguments") == nullptr) {
    JsonValue completed = message;
    completed.find("params")->put("arguments", JsonValue::object());
    return dispatch(shared, completed, id);
  }
  const ToolContext context = atOneInstant(shared);
  if (context.sources != nullptr) {
    auto routed = routedReply(context, message, id);
    if (!routed) return fail(routed.error());
    if (*routed) return withinReplyCap(std::move(**routed), id, toolNameOf(message));
  }

  const JsonValue* params = message.find("params");
  if (params == nullptr) return writeErrorResponse(id, kInvalidParams, "Params missing");
  if (!params->isObject()) return writeErrorResponse(id, kInvalidParams, "Params must be object");
  const JsonValue* name = params->find("name");
  if (name == nullptr) return writeErrorResponse(id, kInvalidParams, "Tool name missing");
  if (!name->isString()) return writeErrorResponse(id, kInvalidParams, "Tool name must be string");
  const JsonValue* arguments = params->find("arguments");
  if (arguments == nullptr || !arguments->isObject()) {
    return writeErrorResponse(id, kInvalidParams, "Arguments must be object");
  }

  auto reply = callTool(context, name->asString(), *arguments);
  if (!reply) return fail(reply.error());
  if (!*reply) return writeErrorResponse(id, kMethodNotFound, unknownToolMessage(name->asString()));
  return withinReplyCap(writeToolResult(id, (*reply)->text, (*reply)->isError), id,
                        name->asString());
}

}  // namespace

Result<std::string> dispatchToolCall(const ToolContext& shared, const JsonValue& message,
                                     const JsonValue& id) {
  auto reply = dispatch(shared, message, id);
  if (!reply && reply.error() == Error::Timeout) {
    // A peer that did not answer in time is named, so the reader knows whom to check.
    if (auto text = peerTimeoutText(shared, toolNameOf(message))) {
      return writeToolResult(id, memory::formatErrorReply(*text), true);
    }
  }
  return reply;
}

}  // namespace korvane::mcp
