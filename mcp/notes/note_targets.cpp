#include "mcp/notes/note_targets.h"

#include <algorithm>

#include "base/str_cat.h"
#include "mcp/documents/memory_notes.h"
#include "mcp/documents/rag_tool_context.h"
#include "mcp/documents/section_refs.h"
#include "mcp/memory/about_queries.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/text_codes.h"
#include "mcp/notes/note_statements.h"

namespace korvane::mcp::notes {

namespace {

bool blankAfterTrim(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<std::optional<NoteAbout>> parseNoteAbout(const JsonValue* about) {
  if (about == nullptr) return std::optional<NoteAbout>();
  if (!about->isObject()) return fail(Error::BadAbout);
  const JsonValue* concept_ = about->find("concept");
  const JsonValue* section = about->find("section");
  const JsonValue* memory = about->find("memory");
  if ((concept_ != nullptr) + (section != nullptr) + (memory != nullptr) != 1) {
    return fail(Error::BadAbout);
  }
  NoteAbout out;
  if (concept_ != nullptr) {
    if (!concept_->isString() || blankAfterTrim(concept_->asString())) {
      return fail(Error::BadAbout);
    }
    out.kind = AboutKind::kConcept;
    out.text = concept_->asString();
  } else if (memory != nullptr) {
    if (!memory->isString() || memory->asString().empty()) return fail(Error::BadAbout);
    out.kind = AboutKind::kMemory;
    out.text = memory->asString();
  } else {
    if (!section->isObject()) return fail(Error::BadAbout);
    const JsonValue* path = section->find("path");
    const JsonValue* index = section->find("index");
    if (path == nullptr || !path->isString() || path->asString().empty() || index == nullptr ||
        !index->isInteger() || index->asInteger() < 0) {
      return fail(Error::BadAbout);
    }
    out.kind = AboutKind::kSection;
    out.text = path->asString();
    out.index = index->asInteger();
  }
  return std::optional<NoteAbout>(std::move(out));
}

std::string formatTargetNotFound(std::string_view kindWord) {
  std::string out = "That ";
  out += kindWord;
  out += " was not found; nothing was written";
  return out;
}

}  // namespace korvane::mcp::notes

namespace korvane::mcp::notes {

namespace {

using memory::getIntegerField;
using memory::getStringField;
using memory::memberAsInteger;
using memory::percentDecode;
using memory::valueAsInteger;

constexpr std::size_t kConceptKeyBytes = 100;
constexpr std::size_t kQuoteCodePoints = 200;

// The bytes a character that begins with `lead` takes; 1 for a byte that cannot
// begin one.
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  return 1;
}

// The result when it is an object, else its first item when that is an object.
const JsonValue* firstRow(const std::optional<JsonValue>& result) {
  if (!result) return nullptr;
  if (result->isObject()) return &*result;
  if (result->isArray() && !result->items().empty() && result->items().front().isObject()) {
    return &result->items().front();
  }
  return nullptr;
}

// The first item of an array result as an integer.
std::optional<std::int64_t> firstId(const std::optional<JsonValue>& result) {
  if (!result) return std::nullopt;
  return valueAsInteger(*result);
}

Result<std::optional<NoteTarget>> resolveConcept(const ToolContext& context, const NoteAbout& about,
                                                 std::string& detail) {
  using Found = std::optional<NoteTarget>;
  const std::string key = memory::conceptKey(memory::truncateUtf8(about.text, kConceptKeyBytes));
  if (key.empty()) return Found();
  auto byKey = memory::runCheckedQuery(context, conceptByKeyStatement(key), detail);
  if (!byKey) return fail(byKey.error());
  std::optional<std::int64_t> id = firstId(*byKey);
  if (!id) {
    auto rows = memory::runCheckedQuery(context, memory::conceptRowsQuery(), detail);
    if (!rows) return fail(rows.error());
    const std::string wanted = strCat("|", memory::percentEncode(key), "|");
    if (*rows && (*rows)->isArray()) {
      for (const JsonValue& row : (*rows)->items()) {
        if (!row.isObject()) continue;
        const JsonValue* aliases = row.find("aliases");
        if (aliases == nullptr || !aliases->isString()) continue;
        if (aliases->asString().find(wanted) == std::string::npos) continue;
        id = memberAsInteger(row, "t.id");
        break;
      }
    }
  }
  if (!id) return Found();
  auto name = memory::conceptNameById(context, *id, detail);
  if (!name) return fail(name.error());
  NoteTarget target;
  target.id = *id;
  target.kind = AboutKind::kConcept;
  target.name = *name ? percentDecode(**name) : key;
  return Found(std::move(target));
}

Result<std::optional<NoteTarget>> resolveSection(const ToolContext& context, const NoteAbout& about,
                                                 std::string& detail) {
  using Found = std::optional<NoteTarget>;
  auto documents = memory::runCheckedQuery(context, documentByPathStatement(about.text), detail);
  if (!documents) return fail(documents.error());
  const JsonValue* document = firstRow(*documents);
  if (document == nullptr) return Found();
  const JsonValue* pid = document->find("pid");
  if (pid == nullptr || !pid->isString()) return Found();

  auto sections = memory::runCheckedQuery(
      context, sectionOfDocumentStatement(pid->asString(), about.index), detail);
  if (!sections) return fail(sections.error());
  const JsonValue* section = firstRow(*sections);
  if (section == nullptr) return Found();
  const auto id = memberAsInteger(*section, "t.id");
  if (!id) return Found();

  NoteTarget target;
  target.id = *id;
  target.kind = AboutKind::kSection;
  target.path = about.text;
  target.index = about.index;
  target.title = percentDecode(getStringField(*section, "stitle").value_or(""));
  target.pid = pid->asString();
  target.start = memberAsInteger(*section, "start").value_or(0);
  target.end = memberAsInteger(*section, "end").value_or(0);
  const JsonValue* hash = document->find("hash");
  if (hash != nullptr && hash->isString()) target.hash = hash->asString();
  const std::string summary = target.title.empty()
                                  ? percentDecode(getStringField(*section, "summary").value_or(""))
                                  : std::string();
  target.quote =
      std::string(firstCodePoints(target.title.empty() ? summary : target.title, kQuoteCodePoints));
  return Found(std::move(target));
}

Result<std::optional<NoteTarget>> resolveMemory(const ToolContext& context, const NoteAbout& about,
                                                std::string& detail) {
  using Found = std::optional<NoteTarget>;
  auto id = documents::findMemoryNodeId(context, about.text, detail);
  if (!id) return fail(id.error());
  if (!*id) return Found();
  NoteTarget target;
  target.id = **id;
  target.kind = AboutKind::kMemory;
  target.name = about.text;
  return Found(std::move(target));
}

void writeSection(JsonWriter& writer, std::string_view path, std::optional<std::int64_t> index,
                  std::string_view title) {
  writer.beginObject();
  writer.key("kind");
  writer.string("section");
  writer.key("path");
  writer.string(path);
  if (index) {
    writer.key("index");
    writer.integer(*index);
  }
  writer.key("title");
  writer.string(title);
  writer.endObject();
}

void writeNamed(JsonWriter& writer, std::string_view kind, std::string_view name) {
  writer.beginObject();
  writer.key("kind");
  writer.string(kind);
  writer.key("name");
  writer.string(name);
  writer.endObject();
}

}  // namespace

std::string_view kindWord(AboutKind kind) {
  switch (kind) {
    case AboutKind::kConcept: return "concept";
    case AboutKind::kSection: return "section";
    case AboutKind::kMemory: return "memory node";
  }
  return "concept";
}

std::size_t countCodePoints(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) {
    at += sequenceLength(static_cast<unsigned char>(text[at]));
  }
  return count;
}

std::string_view firstCodePoints(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < count && at < text.size(); ++taken) {
    at += sequenceLength(static_cast<unsigned char>(text[at]));
  }
  return text.substr(0, std::min(at, text.size()));
}

Result<std::optional<NoteTarget>> resolveNoteTarget(const ToolContext& context,
                                                    const NoteAbout& about, std::string& detail) {
  switch (about.kind) {
    case AboutKind::kConcept: return resolveConcept(context, about, detail);
    case AboutKind::kSection: return resolveSection(context, about, detail);
    case AboutKind::kMemory: return resolveMemory(context, about, detail);
  }
  return std::optional<NoteTarget>();
}

void writeNoteTarget(JsonWriter& writer, const NoteTarget* target) {
  if (target == nullptr) {
    writer.null();
    return;
  }
  switch (target->kind) {
    case AboutKind::kSection:
      writeSection(writer, target->path, target->index, target->title);
      return;
    case AboutKind::kConcept: writeNamed(writer, "concept", target->name); return;
    case AboutKind::kMemory: writeNamed(writer, "memory", target->name); return;
  }
}

Result<void> writeTargetRow(const ToolContext& context, JsonWriter& writer, const JsonValue& row,
                            std::string& detail) {
  const std::string_view label = getStringField(row, "t.label").value_or("");
  if (label == "Concept") {
    writeNamed(writer, "concept", percentDecode(getStringField(row, "cname").value_or("")));
    return {};
  }
  if (label == "Root") {
    writeNamed(writer, "memory", getStringField(row, "name").value_or(""));
    return {};
  }
  if (label == "Section") {
    std::string path;
    if (const auto pid = getStringField(row, "pid")) {
      // The path lookup is the document memory's; a note needs none of its settings.
      static const RagMemory kNoSettings;
      static const JsonValue kNoArguments = JsonValue::object();
      documents::RagToolContext call{context, kNoSettings, kNoArguments, {}, {}};
      documents::DocumentPathCache paths;
      auto found = documents::documentPathByPid(call, *pid, paths);
      if (!found) {
        detail = std::move(call.detail);
        return fail(found.error());
      }
      path = found->value_or("");
    }
    writeSection(writer, path, memberAsInteger(row, "sidx"),
                 percentDecode(getStringField(row, "stitle").value_or("")));
    return {};
  }
  writer.beginObject();
  writer.key("kind");
  writer.string("vertex");
  writer.key("label");
  writer.string(label);
  writer.key("id");
  writer.integer(memberAsInteger(row, "t.id").value_or(0));
  writer.endObject();
  return {};
}

}  // namespace korvane::mcp::notes
