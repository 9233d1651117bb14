#pragma once
// Reading the document memory's Document vertices and the memory notes that count as
// documents, and the status word a document has against what was read of it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_value.h"
#include "mcp/documents/rag_tool_context.h"

namespace korvane::mcp::documents {

// One Document vertex as the tools need it.
struct DocumentRecord {
  std::int64_t id = 0;
  std::string hash;
  std::string status;
  std::int64_t nsections = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::int64_t schema = 1;  // absent: read under the first contract
  std::string sread;
};

// An elementMap() row of a Document; none without an integer "t.id".
std::optional<DocumentRecord> readDocumentRow(const JsonValue& row);

// The Document with this pid, or none. The pid is written percent-quoted, so a text
// of any form stays one literal.
Result<std::optional<DocumentRecord>> findDocumentByPid(RagToolContext& context,
                                                        std::string_view pid);

// "memory:" followed by the note's name.
std::string memoryDocumentPath(std::string_view noteName);

// A memory note that counts as a document.
struct MemoryDocument {
  std::string name;
  std::string path;
  std::string pid;
  std::int64_t size = 0;
  std::string hash;  // SHA-256 of the body
};

// At most this many files and this many memory notes are listed.
inline constexpr std::size_t kListLimit = 2'000;

// The memory notes whose names carry a memory word and whose bodies are readable
// documents, in the engine's order, at most kListLimit. No words: none, without a
// query.
Result<std::vector<MemoryDocument>> listMemoryDocuments(RagToolContext& context);

// The status of a document against its record: "new" without one, "ingesting" while
// a reading is open; else "ingested" (schema 2 or later) or "outdated" when
// `unchanged`, and "changed" otherwise.
std::string_view documentStatus(const std::optional<DocumentRecord>& record, bool unchanged);

}  // namespace korvane::mcp::documents
