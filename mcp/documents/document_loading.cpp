/*
 * Turns a path into a document's text and metadata by one of two routes, chosen by whether the
 * path names a memory note. Both fill the same DocumentLoad, so callers need not know the source.
 * When loading fails, pathRefusal can turn the error into a reply that tells the caller which
 * paths would do.
 */
#include "mcp/documents/document_loading.h"

#include "access/host_callbacks.h"
#include "base/str_cat.h"
#include "mcp/documents/chosen_folders.h"
#include "mcp/documents/document_file.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/memory_notes.h"

namespace korvane::mcp::documents {

Result<DocumentLoad> loadDocumentText(RagToolContext& context, std::string_view path) {
  DocumentLoad out;
  if (isMemoryPath(path)) {
    auto note = loadMemoryNote(context.tool, context.memory.memoryWords, path, context.detail);
    if (!note) return fail(note.error());
    out.path = std::move(note->path);
    out.text = std::move(note->text);
    // A note's size is the byte length of its text; modified stays 0 and both flags stay false.
    out.size = static_cast<std::int64_t>(out.text.size());
    out.noteName = std::move(note->name);
    return out;
  }
  // The extractor may be null when the host gives none, and then a PDF counts as an unsupported
  // file type.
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

std::optional<ToolReply> pathRefusal(const RagToolContext& context, std::string_view path,
                                     Error error) {
  // Any other error is not about the choice of path, so the caller must handle it itself.
  if (error != Error::FileNotFound && error != Error::NotInAChosenFolder) return std::nullopt;
  std::string folders;
  // Entries are parsed so that the reply shows plain folder paths rather than the entries as
  // configured.
  for (const std::string& entry : context.memory.folders) {
    if (!folders.empty()) folders += ", ";
    folders += parseFolderEntry(entry).path;
  }
  if (folders.empty()) folders = "none is chosen";
  const std::string what = error == Error::FileNotFound
                               ? strCat("no file is at '", path, "'")
                               : strCat("'", path, "' is not inside a document folder");
  return errorToolText(strCat(errorName(error), ": ", what,
                              ". A document's path is absolute and inside a document folder ("
                              "folders: ",
                              folders,
                              "), as rag_list_documents lists it; a memory note's is "
                              "memory:<note name>."));
}

}  // namespace korvane::mcp::documents
