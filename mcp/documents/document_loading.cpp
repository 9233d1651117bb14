#include "mcp/documents/document_loading.h"

#include "access/host_callbacks.h"
#include "mcp/documents/document_file.h"
#include "mcp/documents/memory_notes.h"

namespace korvane::mcp::documents {

Result<DocumentLoad> loadDocumentText(RagToolContext& context, std::string_view path) {
  DocumentLoad out;
  if (isMemoryPath(path)) {
    auto note = loadMemoryNote(context.tool, context.memory.memoryWords, path, context.detail);
    if (!note) return fail(note.error());
    out.path = std::move(note->path);
    out.text = std::move(note->text);
    out.size = static_cast<std::int64_t>(out.text.size());
    out.noteName = std::move(note->name);
    return out;
  }
  auto file = loadDocumentFile(context.memory.folders, path, access::pdfTextExtractor());
  if (!file) return fail(file.error());
  out.path = std::move(file->path);
  out.text = std::move(file->text);
  out.size = file->size;
  out.modified = file->modified;
  out.light = file->light;
  out.pdf = file->pdf;
  return out;
}

}  // namespace korvane::mcp::documents
