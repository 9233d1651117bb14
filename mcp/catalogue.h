#pragma once
// The initialize and tools/list replies and the catalogue operations under them.
//
// What a client sees depends on the document-memory context: without one, the plain
// usage guide and 21 tools (the 18 memory tools, then note_add, note_list,
// note_done); with a document memory, a document-memory section in the guide, an
// "about" argument for memory_save and the seven document tools after the rest (28);
// on a desktop host five tools are hidden and list_sources and query_source are
// listed before the document tools (25 with its document memory, 18 without).
//
// Replies are compact JSON, members in a fixed order, non-ASCII text as UTF-8, the
// request's id written back as it came. Running out of memory throws std::bad_alloc.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_text.h"
#include "base/json_value.h"

namespace korvane::mcp {

// The protocol version the server speaks, and its name and version for clients.
inline constexpr std::string_view kProtocolVersion = "2024-11-05";
inline constexpr std::string_view kServerName = "korvanedb-mcp";
inline constexpr std::string_view kServerVersion = "0.1.0";

// {"jsonrpc":"2.0","id":<id>,"result":{"protocolVersion":...,"instructions":<guide>,
// "capabilities":{"tools":{"listChanged":false}},"serverInfo":{"name":...,"version":...}}}
std::string writeInitializeResult(const JsonValue& id);

// "\n\n## Document memory (RAG)\n", then "Workspace: <name>. " when the name is not
// empty, then the document-memory paragraph.
std::string writeWorkspaceInstructions(std::string_view workspace);

// The initialize reply with `addition` after its instructions; the reply unchanged
// when it has no object result with string instructions. Errors: the reader's, when
// the reply is no JSON.
Result<std::string> mergeInstructions(std::string_view reply, std::string_view addition);

// {"jsonrpc":"2.0","id":<id>,"result":{"tools":[<the 18 memory tools>]}}
std::string writeToolsList(const JsonValue& id);

// The array of the 18 memory tool objects.
void writeMemoryToolCatalogue(JsonWriter& writer);

// The tools/list reply with the three note tools appended to its tools; unchanged
// without an object result holding a tools array. Errors: the reader's.
Result<std::string> appendNoteTools(std::string_view reply);

// The plain tools/list reply: the same bytes as appendNoteTools(writeToolsList(id)),
// without parsing anything again.
std::string writePlainToolsList(const JsonValue& id);

// Adjusts a tools/list reply to a context: on a desktop host the hidden tools are
// left out and the two data-source tools appended; with a document memory
// memory_save gains "about" (after its other properties) and the seven document tools
// come last. Unchanged without an object result holding a tools array. Errors: the
// reader's.
Result<std::string> extendToolsList(std::string_view reply, bool documentMemory, bool desktopHost);

// {"sources":[<name>,...]}
void writeSourcesList(const std::vector<std::string>& names, JsonWriter& writer);

// logic_prove, federation_save, federation_search, memory_share, memory_fetch: the
// tools a desktop host neither lists nor runs.
bool isDesktopHiddenTool(std::string_view name);

}  // namespace korvane::mcp
