/*
 * Turns the engine's loosely typed rows into DocumentRecord and MemoryDocument values, and derives
 * a status word from a record. A missing or mistyped member takes a default, while a failed query
 * is passed on as an error, so callers can tell "no such document" from "could not ask". Notes get
 * their pid and hash from the same functions openDocument uses for a loaded document.
 */
#include "mcp/documents/document_records.h"

#include "base/utf8.h"
#include "mcp/documents/chosen_folders.h"
#include "mcp/documents/document_hash.h"
#include "mcp/documents/document_statements.h"
#include "mcp/documents/memory_notes.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::documents {

namespace {

// A member that is absent or not an integer gives `otherwise`; a number stored as text is not
// converted.
std::int64_t integerMember(const JsonValue& row, std::string_view key, std::int64_t otherwise) {
  const JsonValue* member = row.find(key);
  return member != nullptr && member->isInteger() ? member->asInteger() : otherwise;
}

std::string stringMember(const JsonValue& row, std::string_view key) {
  const JsonValue* member = row.find(key);
  return member != nullptr && member->isString() ? member->asString() : std::string();
}

}  // namespace

std::optional<DocumentRecord> readDocumentRow(const JsonValue& row) {
  if (!row.isObject()) return std::nullopt;
  // The id has no default, because later statements address the vertex by it.
  const JsonValue* id = row.find("t.id");
  if (id == nullptr || !id->isInteger()) return std::nullopt;
  DocumentRecord out;
  out.id = id->asInteger();
  out.hash = stringMember(row, "hash");
  out.status = stringMember(row, "status");
  out.nsections = integerMember(row, "nsections", 0);
  out.size = integerMember(row, "size", 0);
  out.modified = integerMember(row, "modified", 0);
  out.schema = integerMember(row, "schema", 1);
  out.sread = stringMember(row, "sread");
  return out;
}

Result<std::optional<DocumentRecord>> findDocumentByPid(RagToolContext& context,
                                                        std::string_view pid) {
  auto rows = sendStatement(context, findDocumentStatement(pid));
  if (!rows) return fail(rows.error());
  if (!*rows || !(*rows)->isArray() || (*rows)->items().empty()) {
    return std::optional<DocumentRecord>();
  }
  // Only the first row counts. If it has no integer id the result is none, just as when no row was
  // found.
  return readDocumentRow((*rows)->items().front());
}

std::string memoryDocumentPath(std::string_view noteName) {
  return std::string(kMemoryPathPrefix) + std::string(noteName);
}

Result<std::vector<MemoryDocument>> listMemoryDocuments(RagToolContext& context) {
  std::vector<MemoryDocument> out;
  const std::vector<std::string>& words = context.memory.memoryWords;
  if (words.empty()) return out;
  auto rows = sendStatement(context, memoryNamesStatement());
  if (!rows) return fail(rows.error());
  if (!*rows || !(*rows)->isArray()) return out;
  for (const JsonValue& row : (*rows)->items()) {
    // The limit counts accepted notes, not rows, so skipped rows do not use it up. Checking it
    // first avoids reading one more body than needed.
    if (out.size() >= kListLimit) break;
    if (!row.isObject()) continue;
    const JsonValue* id = row.find("t.id");
    const JsonValue* name = row.find("name");
    if (id == nullptr || !id->isInteger() || name == nullptr || !name->isString()) continue;
    // The name is tested before the body, since each body takes a read of its own.
    if (!noteNameMatchesWords(words, name->asString())) continue;
    auto body = memory::readRopeBody(context.tool, id->asInteger());
    // A note whose body cannot be read is not a document; the listing goes on.
    if (!body || !*body) continue;
    const std::string& text = **body;
    // A note that is too large, not valid UTF-8 or nothing but blanks is passed over without an
    // error.
    if (text.size() > kMemoryNoteLimit || !isValidUtf8(text) ||
        text.find_first_not_of(" \t\r\n") == std::string::npos) {
      continue;
    }
    MemoryDocument document;
    document.name = name->asString();
    document.path = memoryDocumentPath(document.name);
    document.pid = documentPid(document.path);
    document.size = static_cast<std::int64_t>(text.size());
    document.hash = textHash(text);
    out.push_back(std::move(document));
  }
  return out;
}

std::string_view documentStatus(const std::optional<DocumentRecord>& record, bool unchanged) {
  if (!record) return "new";
  // Tested before `unchanged`, so an open reading is reported as "ingesting" even when the text
  // has changed since it began.
  if (record->status == "ingesting") return "ingesting";
  if (unchanged) return record->schema >= kSchema ? "ingested" : "outdated";
  return "changed";
}

}  // namespace korvane::mcp::documents
