#include "mcp/catalogue.h"

#include <cstdlib>

#include "base/log.h"
#include "mcp/catalogue_texts.h"
#include "mcp/reply.h"
#include "mcp/tool_table.h"

namespace korvane::mcp {

namespace {

// Replies are read back with the rules requests are read with.
constexpr JsonReadRules kReplyRules{DuplicateMembers::kRefuse, 128, false};

// A stored group, read once. The texts are part of the program, so one that does
// not read is a fault of the build, not of any input.
JsonValue readStored(std::string_view text) {
  auto value = readJson(text, kReplyRules);
  if (!value) {
    log::error("mcp", "a stored catalogue text does not read: ", errorName(value.error()));
    std::abort();
  }
  return std::move(*value);
}

// The catalogue objects of one group of the tool table, in its order: the tool's
// name, then its stored description and input schema.
JsonValue groupTools(ToolGroup group) {
  JsonValue tools = JsonValue::array();
  for (const ToolEntry& tool : toolTable()) {
    if (tool.group != group) continue;
    JsonValue object = JsonValue::object();
    object.put("name", JsonValue::string(std::string(tool.name)));
    JsonValue stored = readStored(tool.catalogue);
    for (JsonMember& member : stored.members()) {
      object.members().push_back(std::move(member));
    }
    tools.items().push_back(std::move(object));
  }
  return tools;
}

const JsonValue& memoryTools() {
  static const JsonValue tools = groupTools(ToolGroup::kMemory);
  return tools;
}
const JsonValue& noteTools() {
  static const JsonValue tools = groupTools(ToolGroup::kNote);
  return tools;
}
const JsonValue& sourceTools() {
  static const JsonValue tools = groupTools(ToolGroup::kSource);
  return tools;
}
const JsonValue& documentTools() {
  static const JsonValue tools = groupTools(ToolGroup::kDocument);
  return tools;
}
const JsonValue& aboutSchema() {
  static const JsonValue schema = readStored(kAboutSchemaJson);
  return schema;
}

// The compact array of the memory tools and, for the plain list, the note tools.
const std::string& memoryToolsText() {
  static const std::string text = toJsonText(memoryTools());
  return text;
}
const std::string& plainToolsText() {
  static const std::string text = [] {
    JsonValue all = memoryTools();
    for (const JsonValue& tool : noteTools().items()) all.items().push_back(tool);
    return toJsonText(all);
  }();
  return text;
}
const std::string& initializeResultText() {
  static const std::string text = [] {
    std::string out;
    JsonWriter writer(out);
    writer.beginObject();
    writer.key("protocolVersion");
    writer.string(kProtocolVersion);
    writer.key("instructions");
    writer.string(kUsageGuide);
    writer.key("capabilities");
    writer.raw(R"({"tools":{"listChanged":false}})");
    writer.key("serverInfo");
    writer.beginObject();
    writer.key("name");
    writer.string(kServerName);
    writer.key("version");
    writer.string(kServerVersion);
    writer.endObject();
    writer.endObject();
    return out;
  }();
  return text;
}

std::string resultReply(const JsonValue& id, std::string_view result) {
  std::string out;
  out.reserve(result.size() + 48);
  JsonWriter writer(out);
  writer.beginObject();
  writeEnvelopeHead(writer, id);
  writer.key("result");
  writer.raw(result);
  writer.endObject();
  return out;
}

// The tools array of a parsed tools/list reply, or nullptr.
JsonValue* toolsOf(JsonValue& reply) {
  JsonValue* result = reply.find("result");
  if (result == nullptr || !result->isObject()) return nullptr;
  JsonValue* tools = result->find("tools");
  if (tools == nullptr || !tools->isArray()) return nullptr;
  return tools;
}

std::string_view toolName(const JsonValue& tool) {
  const JsonValue* name = tool.find("name");
  return name != nullptr && name->isString() ? std::string_view(name->asString())
                                             : std::string_view();
}

}  // namespace

std::string writeInitializeResult(const JsonValue& id) {
  return resultReply(id, initializeResultText());
}

std::string writeWorkspaceInstructions(std::string_view workspace) {
  std::string out = "\n\n## Document memory (RAG)\n";
  if (!workspace.empty()) {
    out += "Workspace: ";
    out += workspace;
    out += ". ";
  }
  out += kDocumentMemoryParagraph;
  return out;
}

Result<std::string> mergeInstructions(std::string_view reply, std::string_view addition) {
  auto parsed = readJson(reply, kReplyRules);
  if (!parsed) return fail(parsed.error());
  JsonValue* result = parsed->find("result");
  JsonValue* instructions = result != nullptr ? result->find("instructions") : nullptr;
  if (instructions == nullptr || !instructions->isString()) return std::string(reply);
  *instructions = JsonValue::string(instructions->asString() + std::string(addition));
  return toJsonText(*parsed);
}

std::string writeToolsList(const JsonValue& id) {
  std::string result = "{\"tools\":";
  result += memoryToolsText();
  result += '}';
  return resultReply(id, result);
}

void writeMemoryToolCatalogue(JsonWriter& writer) { writer.raw(memoryToolsText()); }

Result<std::string> appendNoteTools(std::string_view reply) {
  auto parsed = readJson(reply, kReplyRules);
  if (!parsed) return fail(parsed.error());
  JsonValue* tools = toolsOf(*parsed);
  if (tools == nullptr) return std::string(reply);
  for (const JsonValue& tool : noteTools().items()) tools->items().push_back(tool);
  return toJsonText(*parsed);
}

std::string writePlainToolsList(const JsonValue& id) {
  std::string result = "{\"tools\":";
  result += plainToolsText();
  result += '}';
  return resultReply(id, result);
}

Result<std::string> extendToolsList(std::string_view reply, bool documentMemory, bool desktopHost) {
  auto parsed = readJson(reply, kReplyRules);
  if (!parsed) return fail(parsed.error());
  JsonValue* tools = toolsOf(*parsed);
  if (tools == nullptr) return std::string(reply);

  JsonValue::Array kept;
  for (JsonValue& tool : tools->items()) {
    const std::string_view name = toolName(tool);
    if (desktopHost && isDesktopHiddenTool(name)) continue;
    if (documentMemory && name == "memory_save") {
      JsonValue* schema = tool.find("inputSchema");
      JsonValue* properties = schema != nullptr ? schema->find("properties") : nullptr;
      if (properties != nullptr && properties->isObject()) {
        properties->members().push_back(JsonMember{"about", aboutSchema()});
      }
    }
    kept.push_back(std::move(tool));
  }
  if (desktopHost) {
    for (const JsonValue& tool : sourceTools().items()) kept.push_back(tool);
  }
  if (documentMemory) {
    for (const JsonValue& tool : documentTools().items()) kept.push_back(tool);
  }
  tools->items() = std::move(kept);
  return toJsonText(*parsed);
}

void writeSourcesList(const std::vector<std::string>& names, JsonWriter& writer) {
  writer.beginObject();
  writer.key("sources");
  writer.beginArray();
  for (const std::string& name : names) writer.string(name);
  writer.endArray();
  writer.endObject();
}

bool isDesktopHiddenTool(std::string_view name) {
  const ToolEntry* tool = findTool(name);
  return tool != nullptr && tool->hiddenOnDesktop;
}

}  // namespace korvane::mcp
