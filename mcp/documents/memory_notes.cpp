/*
 * Turns a "memory:" path into a document text in steps that each can end the load: the name is cut
 * from the path, checked against the user's words, resolved to a node id, and the body read by
 * that id and tested. The word check comes before the first query, so a name outside the user's
 * words never reaches the engine.
 */
#include "mcp/documents/memory_notes.h"

#include "base/utf8.h"
#include "mcp/documents/chosen_folders.h"
#include "mcp/documents/document_statements.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/rope.h"

namespace korvane::mcp::documents {

bool isMemoryPath(std::string_view path) {
  return path.size() >= kMemoryPathPrefix.size() && path.starts_with(kMemoryPathPrefix);
}

Result<std::optional<std::int64_t>> findMemoryNodeId(const ToolContext& context,
                                                     std::string_view name, std::string& detail) {
  auto reply = memory::runCheckedQuery(context, memoryNodeStatement(name), detail);
  if (!reply) return fail(reply.error());
  if (!*reply) return std::optional<std::int64_t>();
  const JsonValue& value = **reply;
  // The id may come bare or in a list, where the first item wins if several nodes share the name.
  // Any other answer means not found, not a failure.
  if (value.isInteger()) return std::optional<std::int64_t>(value.asInteger());
  if (value.isArray() && !value.items().empty() && value.items().front().isInteger()) {
    return std::optional<std::int64_t>(value.items().front().asInteger());
  }
  return std::optional<std::int64_t>();
}

Result<MemoryNote> loadMemoryNote(const ToolContext& context, const std::vector<std::string>& words,
                                  std::string_view path, std::string& detail) {
  MemoryNote note;
  note.path = std::string(path);
  // The path must already have passed isMemoryPath: substr throws on one shorter than the prefix.
  // "memory:" alone gives an empty name.
  note.name = std::string(path.substr(kMemoryPathPrefix.size()));
  if (!noteNameMatchesWords(words, note.name)) return fail(Error::NotAMemoryDocument);
  auto id = findMemoryNodeId(context, note.name, detail);
  if (!id) return fail(id.error());
  if (!*id) return fail(Error::MemoryNoteNotFound);
  auto body = memory::readRopeBody(context, **id);
  if (!body) return fail(body.error());
  if (!*body) return fail(Error::MemoryNoteEmpty);
  // A body of exactly 2'097'152 bytes still passes. The size is tested first, so an oversized body
  // is not scanned by the two checks below.
  if ((*body)->size() > kMemoryNoteLimit) return fail(Error::FileTooLarge);
  if (!isValidUtf8(**body)) return fail(Error::FileNotReadable);
  if ((*body)->find_first_not_of(" \t\r\n") == std::string::npos) {
    return fail(Error::MemoryNoteEmpty);
  }
  note.text = std::move(**body);
  return note;
}

}  // namespace korvane::mcp::documents
