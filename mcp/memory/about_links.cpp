#include "mcp/memory/about_links.h"

#include <new>
#include <unordered_set>
#include <vector>

#include "base/json_text.h"
#include "base/str_cat.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/memory_notes.h"
#include "mcp/documents/rag_tool_context.h"
#include "mcp/documents/section_refs.h"
#include "mcp/memory/about_queries.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/replies.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/text_codes.h"
#include "mcp/reply.h"
#include "mcp/tool_dispatch.h"

namespace korvane::mcp::memory {

namespace {

constexpr std::size_t kConceptKeyBytes = 100;
constexpr std::string_view kBlanks = " \t\r\n";

std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The text of the first content item of a tool result that reports no error.
std::optional<std::string> plainToolText(std::string_view reply) {
  auto parsed = readJson(reply, kResultRules);
  if (!parsed || !parsed->isObject()) return std::nullopt;
  const JsonValue* result = parsed->find("result");
  if (result == nullptr || !result->isObject()) return std::nullopt;
  const JsonValue* isError = result->find("isError");
  if (isError != nullptr && isError->isBoolean() && isError->asBoolean()) return std::nullopt;
  const JsonValue* content = result->find("content");
  if (content == nullptr || !content->isArray() || content->items().empty()) return std::nullopt;
  const JsonValue& first = content->items().front();
  if (!first.isObject()) return std::nullopt;
  const JsonValue* text = first.find("text");
  if (text == nullptr || !text->isString()) return std::nullopt;
  return text->asString();
}

// The answer to a failed step of the linking; the links added before it stay.
Result<std::optional<ToolReply>> linkFailure(Error error, std::string_view detail) {
  if (error == Error::OutOfMemory) return fail(error);
  if (error == Error::GraphError) {
    return std::optional<ToolReply>(documents::formatGraphErrorReply(detail));
  }
  return std::optional<ToolReply>(ToolReply{formatErrorReply(errorName(error)), true});
}

std::string aboutReply(std::string_view message, const std::vector<std::string>& linked,
                       const std::vector<std::string>& unresolved) {
  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("message");
  writer.string(message);
  writer.key("about");
  writer.beginObject();
  writer.key("linked");
  writer.beginArray();
  for (const std::string& name : linked) writer.string(name);
  writer.endArray();
  writer.key("unresolved");
  writer.beginArray();
  for (const std::string& text : unresolved) writer.string(text);
  writer.endArray();
  writer.endObject();
  writer.endObject();
  return out;
}

// The plain reply's message, or "Entity saved.".
std::string plainMessage(std::string_view plainText) {
  auto parsed = readJson(plainText, kResultRules);
  if (parsed && parsed->isObject()) {
    const JsonValue* message = parsed->find("message");
    if (message != nullptr && message->isString()) return message->asString();
  }
  return "Entity saved.";
}

// The about section's array, or none when the entity has no links or a read fails.
Result<std::optional<std::string>> contextAboutArray(const ToolContext& context,
                                                     const RagMemory& documents,
                                                     const JsonValue& arguments,
                                                     std::string_view name) {
  documents::RagToolContext call{context, documents, arguments, {}, {}};
  std::string& detail = call.detail;
  documents::DocumentPathCache paths;
  auto root = documents::findMemoryNodeId(context, name, detail);
  if (!root) return fail(root.error());
  if (!*root) return std::optional<std::string>();
  auto linked = runCheckedQuery(context, aboutConceptIdsQuery(**root), detail);
  if (!linked) return fail(linked.error());
  if (!*linked || !(*linked)->isArray() || (*linked)->items().empty()) {
    return std::optional<std::string>();
  }
  std::string out;
  JsonWriter writer(out);
  writer.beginArray();
  for (const JsonValue& conceptId : (*linked)->items()) {
    if (!conceptId.isInteger()) continue;
    auto name = conceptNameById(context, conceptId.asInteger(), detail);
    if (!name) return fail(name.error());
    if (!*name) continue;
    auto sections = documents::sectionsMentioning(call, conceptId.asInteger(), paths);
    if (!sections) return fail(sections.error());
    writer.beginObject();
    writer.key("concept");
    writer.string(percentDecode(**name));
    writer.key("sections");
    documents::writeSectionRefs(writer, *sections);
    writer.endObject();
  }
  writer.endArray();
  return std::optional<std::string>(std::move(out));
}

}  // namespace

Result<std::optional<ToolReply>> linkMemoryAbout(const ToolContext& context,
                                                 const JsonValue& arguments,
                                                 std::string_view plainText) {
  using Reply = std::optional<ToolReply>;
  if (!arguments.isObject()) return Reply();
  const JsonValue* about = arguments.find("about");
  if (about == nullptr || about->isNull()) return Reply();
  if (!about->isArray()) return Reply(errorReply("'about' must be an array of concept names"));
  const JsonValue* name = arguments.find("name");
  if (name == nullptr || !name->isString()) return Reply(errorReply("Missing 'name' argument"));

  std::string detail;
  auto root = documents::findMemoryNodeId(context, name->asString(), detail);
  if (!root) return linkFailure(root.error(), detail);
  if (!*root) return Reply(errorReply("The memory node was not found after saving"));

  auto dropped = runCheckedQuery(context, dropAboutEdgesQuery(**root), detail);
  if (!dropped) return linkFailure(dropped.error(), detail);

  auto index = buildConceptIndex(context, detail);
  if (!index) return linkFailure(index.error(), detail);

  std::unordered_set<std::int64_t> done;
  std::vector<std::string> linked;
  std::vector<std::string> unresolved;
  for (const JsonValue& item : about->items()) {
    if (!item.isString()) continue;
    const std::string_view trimmed = trimBlanks(item.asString());
    if (trimmed.empty()) continue;
    const auto found = index->ids.find(conceptKey(truncateUtf8(trimmed, kConceptKeyBytes)));
    if (found == index->ids.end()) {
      unresolved.emplace_back(trimmed);
      continue;
    }
    const std::int64_t conceptId = found->second;
    if (!done.insert(conceptId).second) continue;
    auto added = runCheckedQuery(context, addAboutEdgeQuery(**root, conceptId), detail);
    if (!added) return linkFailure(added.error(), detail);
    auto conceptName = conceptNameById(context, conceptId, detail);
    if (!conceptName) return linkFailure(conceptName.error(), detail);
    linked.push_back(percentDecode(conceptName->value_or(found->first)));
  }
  return Reply(ToolReply{aboutReply(plainMessage(plainText), linked, unresolved), false});
}

std::optional<std::string> appendContextAbout(const ToolContext& context,
                                              const RagMemory& documents,
                                              const JsonValue& arguments,
                                              std::string_view plainText) {
  if (!arguments.isObject()) return std::nullopt;
  const JsonValue* name = arguments.find("name");
  if (name == nullptr || !name->isString()) return std::nullopt;
  try {
    auto about = contextAboutArray(context, documents, arguments, name->asString());
    if (!about || !*about) return std::nullopt;
    std::string_view text = plainText;
    const std::size_t last = text.find_last_not_of(kBlanks);
    if (last == std::string_view::npos || text[last] != '}') return std::nullopt;
    return strCat(text.substr(0, last), ",\"about\":", **about, "}");
  } catch (const std::bad_alloc&) {
    // The about section is an addition: without memory for it the plain reply stands.
    return std::nullopt;
  }
}

Result<std::optional<std::string>> handleMemoryToolWithAbout(const ToolContext& context,
                                                             const JsonValue& message,
                                                             const JsonValue& id,
                                                             const RagMemory& documents) {
  using Reply = std::optional<std::string>;
  const JsonValue* params = message.find("params");
  if (params == nullptr || !params->isObject()) return Reply();
  const JsonValue* tool = params->find("name");
  if (tool == nullptr || !tool->isString()) return Reply();
  const JsonValue* arguments = params->find("arguments");
  const bool save = tool->asString() == "memory_save";
  if (save) {
    if (arguments == nullptr || !arguments->isObject() || arguments->find("about") == nullptr) {
      return Reply();
    }
  } else if (tool->asString() != "memory_context" || arguments == nullptr) {
    return Reply();
  }

  ToolContext plainContext = context;
  plainContext.sources = nullptr;
  auto plain = dispatchToolCall(plainContext, message, id);
  if (!plain) return fail(plain.error());
  const auto text = plainToolText(*plain);
  if (!text) return Reply(std::move(*plain));

  if (save) {
    auto linked = linkMemoryAbout(context, *arguments, *text);
    if (!linked) return fail(linked.error());
    if (!*linked) return Reply(std::move(*plain));
    return Reply(writeToolResult(id, (*linked)->text, (*linked)->isError));
  }
  auto withAbout = appendContextAbout(context, documents, *arguments, *text);
  if (!withAbout) return Reply(std::move(*plain));
  return Reply(writeToolResult(id, *withAbout, false));
}

}  // namespace korvane::mcp::memory
