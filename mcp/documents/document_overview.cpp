// rag_status and rag_list_documents: what the document memory holds, and every
// document the assistant could read with its status.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <unordered_map>

#include "access/host_callbacks.h"
#include "base/json_text.h"
#include "mcp/documents/chosen_folders.h"
#include "mcp/documents/document_file.h"
#include "mcp/documents/document_hash.h"
#include "mcp/documents/document_records.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/document_statements.h"
#include "mcp/documents/document_tools.h"
#include "mcp/documents/memory_notes.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

// Runs a count statement and reads its value, bare or as the first item of an array. A failed
// statement is passed on as an error, while a missing value or another shape counts as 0.
Result<std::int64_t> countOf(RagToolContext& context, std::string_view statement) {
  auto reply = sendStatement(context, statement);
  if (!reply) return fail(reply.error());
  if (!*reply) return std::int64_t{0};
  const JsonValue& value = **reply;
  if (value.isInteger()) return value.asInteger();
  if (value.isArray() && !value.items().empty() && value.items().front().isInteger()) {
    return value.items().front().asInteger();
  }
  return std::int64_t{0};
}

void writeStrings(JsonWriter& writer, const std::vector<std::string>& items) {
  writer.beginArray();
  for (const std::string& item : items) writer.string(item);
  writer.endArray();
}

// The last component of a path and the folder that holds it, '/' and '\' both
// separating; a file in the root has the root as its folder.
std::pair<std::string, std::string> nameAndFolder(std::string_view path) {
  // "/docs/a.md" gives "a.md" and "/docs", "/a.md" gives "a.md" and "/", and a bare "a.md" has an
  // empty folder.
  const std::size_t at = path.find_last_of("/\\");
  if (at == std::string_view::npos) return {std::string(path), std::string()};
  const std::string_view folder = at == 0 ? path.substr(0, 1) : path.substr(0, at);
  return {std::string(path.substr(at + 1)), std::string(folder)};
}

// One line of the listing. It owns its path, but status and detail are views, so the text they
// point to must outlive the entry.
struct ListEntry {
  std::string path;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::string_view status;
  std::string_view detail;
};

// One walk of a chosen folder. Files only (links and other kinds are left out), none
// below a component beginning with '.', only supported kinds.
struct FolderWalk {
  // The references are shared by the walks of one listing: entries and truncated carry the limit
  // across folders, and filePaths shrinks as files are met. The walk must not outlive what they
  // refer to.
  const std::string& root;
  std::string_view detail;
  const std::unordered_map<std::string, DocumentRecord>& records;
  std::unordered_map<std::string, std::string>& filePaths;
  std::vector<ListEntry>& entries;
  bool& truncated;
  bool pdfReadable = false;
};

// The files and folders in `folder` (name, is folder), links and other kinds left
// out. Read with the C library: std::filesystem's iterator ends the process when an
// allocation fails inside it.
Result<std::vector<std::pair<std::string, bool>>> folderChildren(const std::string& folder) {
  std::unique_ptr<DIR, int (*)(DIR*)> listing(::opendir(folder.c_str()), &::closedir);
  if (!listing) return fail(Error::FileNotReadable);
  std::vector<std::pair<std::string, bool>> children;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(Error::FileNotReadable);
      return children;
    }
    std::string name(entry->d_name);
    // Besides hidden names this drops "." and "..", without which the walk would descend into
    // itself for ever.
    if (name.empty() || name.front() == '.') continue;
    struct stat info{};
    // Looked up relative to the open directory and without following links, so a link shows as a
    // link and matches neither kind below. An entry that has vanished since it was read is passed
    // over.
    if (::fstatat(::dirfd(listing.get()), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      children.emplace_back(std::move(name), true);
    } else if (S_ISREG(info.st_mode)) {
      children.emplace_back(std::move(name), false);
    }
  }
}

// Adds the supported files under one folder to the entries, depth first. The relative path is
// empty for the root and grows by one component with each level, so the root itself stays
// unchanged throughout the walk.
Result<void> walkFolder(FolderWalk& walk, const std::string& relative) {
  const std::string folder = relative.empty() ? walk.root : walk.root + "/" + relative;
  auto children = folderChildren(folder);
  if (!children) return fail(children.error());
  // A stable order, so that the limit cuts the same files every time.
  std::sort(children->begin(), children->end());
  for (const auto& [name, isFolder] : *children) {
    // Checked on each pass because a nested call may have hit the limit; this lets every level
    // above it stop as well.
    if (walk.truncated) return {};
    const std::string child = relative.empty() ? name : relative + "/" + name;
    if (isFolder) {
      KORVANE_TRY_VOID(walkFolder(walk, child));
      continue;
    }
    if (!isSupportedDocumentFile(name, walk.pdfReadable)) continue;
    // Tested only when a further supported file turns up, so a listing of exactly kListLimit files
    // is not marked as truncated.
    if (walk.entries.size() >= kListLimit) {
      walk.truncated = true;
      return {};
    }
    // Joined with '/', as loading makes the path: the pid listed is the pid read.
    std::string path = walk.root;
    // A root of "/" already ends in the separator: adding another would give "//a.md" in place of
    // "/a.md", and with it a different pid.
    if (path.empty() || path.back() != '/') path += '/';
    path += child;
    struct stat info{};
    // A file that is gone by now gets no entry, and its stored path stays in filePaths.
    if (::stat(path.c_str(), &info) != 0) continue;
    const std::int64_t modified = wholeSeconds(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
    const std::int64_t size = static_cast<std::int64_t>(info.st_size);
    const std::string pid = documentPid(path);
    // The file was met on disk, so it must not be listed as gone later.
    walk.filePaths.erase(pid);
    std::optional<DocumentRecord> record;
    if (auto found = walk.records.find(pid); found != walk.records.end()) record = found->second;
    // Judged by metadata alone, without reading the file. The time must be cut to whole seconds by
    // the same function that loading uses, or equal files would compare as different.
    const bool unchanged = record && record->size == size && record->modified == modified;
    walk.entries.push_back(
        {std::move(path), size, modified, documentStatus(record, unchanged), walk.detail});
  }
  return {};
}

}  // namespace

// Gathers the counts, the folders and the state of the notes into one JSON object. A statement
// that fails on the way ends the call, and the partly written text is discarded.
Result<ToolReply> ragStatus(RagToolContext& context) {
  std::int64_t counts[5] = {};
  const std::array<std::string, 5> statements = statusCountStatements();
  // The order of the statements fixes the meaning of the slots: documents, complete documents,
  // sections, concepts and relations, as they are written out below.
  for (int i = 0; i < 5; ++i) {
    auto count = countOf(context, statements[i]);
    if (!count) return fail(count.error());
    counts[i] = *count;
  }
  std::vector<std::string> folders;
  std::vector<std::string> lightFolders;
  for (const std::string& entry : context.memory.folders) {
    const FolderEntry folder = parseFolderEntry(entry);
    folders.emplace_back(folder.path);
    // A light folder appears in both lists, so light_folders is a subset of folders.
    if (folder.light) lightFolders.emplace_back(folder.path);
  }

  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("database");
  writer.string(context.tool.database);
  writer.key("memory_documents");
  // Without memory words the notes are not queried at all, and null sets this apart from an object
  // that reports zero notes.
  if (context.memory.memoryWords.empty()) {
    writer.null();
  } else {
    auto notes = listMemoryDocuments(context);
    if (!notes) return fail(notes.error());
    std::int64_t fresh = 0;
    std::int64_t changed = 0;
    for (const MemoryDocument& note : *notes) {
      // Each note costs one more statement. Its status rests on the text hash, since a note
      // carries no file time to compare.
      auto record = findDocumentByPid(context, note.pid);
      if (!record) return fail(record.error());
      const std::string_view status =
          documentStatus(*record, *record && (*record)->hash == note.hash);
      if (status == "new") ++fresh;
      // Outdated notes are counted with the changed ones. A note with any other status shows only
      // in the total, so new and changed need not add up to notes.
      if (status == "changed" || status == "outdated") ++changed;
    }
    writer.beginObject();
    writer.key("words");
    writeStrings(writer, context.memory.memoryWords);
    writer.key("notes");
    writer.integer(static_cast<std::int64_t>(notes->size()));
    writer.key("new");
    writer.integer(fresh);
    writer.key("changed");
    writer.integer(changed);
    writer.endObject();
  }
  writer.key("folders");
  writeStrings(writer, folders);
  writer.key("light_folders");
  writeStrings(writer, lightFolders);
  writer.key("workspace");
  writer.string(context.memory.workspace);
  writer.key("schema");
  writer.integer(kSchema);
  writer.key("documents");
  writer.integer(counts[0]);
  writer.key("documents_complete");
  writer.integer(counts[1]);
  writer.key("documents_in_progress");
  // Derived rather than queried: 12 documents of which 9 are complete leave 3 in progress.
  writer.integer(counts[0] - counts[1]);
  writer.key("sections");
  writer.integer(counts[2]);
  writer.key("concepts");
  writer.integer(counts[3]);
  writer.key("relations");
  writer.integer(counts[4]);
  writer.endObject();
  return ToolReply{std::move(out), false};
}

// Merges what the graph has stored with what can be read now. Stored paths are collected by pid,
// the folder walks and the note list strike out those they meet, and what remains is reported as
// gone. A pid joins the two sides, so both must hash the same spelling of a path.
Result<ToolReply> ragListDocuments(RagToolContext& context) {
  std::unordered_map<std::string, DocumentRecord> records;
  std::map<std::string, std::string> memoryPaths;  // pid to path, in pid order
  std::unordered_map<std::string, std::string> filePaths;
  auto rows = sendStatement(context, allDocumentsStatement());
  if (!rows) return fail(rows.error());
  if (*rows && (*rows)->isArray()) {
    for (const JsonValue& row : (*rows)->items()) {
      if (!row.isObject()) continue;
      const JsonValue* pid = row.find("pid");
      auto record = readDocumentRow(row);
      // A row without a usable pid or record cannot be matched to anything and is left out.
      if (pid == nullptr || !pid->isString() || !record) continue;
      records[pid->asString()] = *record;
      const JsonValue* storedPath = row.find("dpath");
      // The stored path is percent-encoded and must be decoded before it is tested for the memory
      // prefix or shown.
      const std::string path = storedPath != nullptr && storedPath->isString()
                                   ? memory::percentDecode(storedPath->asString())
                                   : std::string();
      if (isMemoryPath(path) && path.size() >= kMemoryPathPrefix.size()) {
        memoryPaths[pid->asString()] = path;
        continue;
      }
      if (!path.empty()) filePaths[pid->asString()] = path;
      const JsonValue* name = row.find("dname");
      // A row that has a path but no name gets its name and folder written back to the graph, so
      // this listing also changes stored data. Rows of memory notes never get here, because of the
      // continue above.
      if ((name == nullptr || !name->isString()) && storedPath != nullptr &&
          storedPath->isString()) {
        auto [fileName, folder] = nameAndFolder(path);
        auto filled = sendStatement(context, nameBackfillStatement(record->id, fileName, folder));
        if (!filled) return fail(filled.error());
      }
    }
  }

  std::vector<ListEntry> entries;
  bool truncated = false;
  const bool pdfReadable = access::pdfTextExtractor() != nullptr;
  for (const std::string& entry : context.memory.folders) {
    if (truncated) break;
    const FolderEntry folder = parseFolderEntry(entry);
    // The walk needs the resolved root, as pids are made from canonical paths. A folder that does
    // not resolve or is no directory is skipped without failing the listing.
    auto root = canonicalPath(folder.path);
    if (!root) continue;
    struct stat info{};
    if (::stat(root->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    FolderWalk walk{
        *root,      folder.light ? "light" : "full", records, filePaths, entries, truncated,
        pdfReadable};
    KORVANE_TRY_VOID(walkFolder(walk, ""));
  }

  // Notes are added after the walks, so kListLimit bounds the files alone and notes are listed
  // even when the files were cut short.
  auto notes = listMemoryDocuments(context);
  if (!notes) return fail(notes.error());
  for (const MemoryDocument& note : *notes) {
    std::optional<DocumentRecord> record;
    if (auto found = records.find(note.pid); found != records.end()) record = found->second;
    // A note has no modification time, so 0 is written for it.
    entries.push_back({note.path, note.size, 0,
                       documentStatus(record, record && record->hash == note.hash), "memory"});
    memoryPaths.erase(note.pid);
  }
  // Stored notes that the current list did not strike out; their size and time are unknown and
  // given as 0.
  for (auto& [pid, path] : memoryPaths) entries.push_back({path, 0, 0, "gone", "memory"});
  // After a truncated walk a path left over may simply not have been reached, so no file is
  // reported as gone then.
  if (!truncated) {
    for (auto& [pid, path] : filePaths) entries.push_back({path, 0, 0, "gone", "file"});
  }
  // Sorting by path mixes files, notes and gone documents into one order. It must come after the
  // last entry is added; entries with equal paths keep the order in which they were added.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ListEntry& a, const ListEntry& b) { return a.path < b.path; });

  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  writer.key("documents");
  writer.beginArray();
  for (const ListEntry& entry : entries) {
    writer.beginObject();
    writer.key("path");
    writer.string(entry.path);
    writer.key("size");
    writer.integer(entry.size);
    writer.key("modified");
    writer.integer(entry.modified);
    writer.key("status");
    writer.string(entry.status);
    writer.key("detail");
    writer.string(entry.detail);
    writer.endObject();
  }
  writer.endArray();
  // Tells the reader that supported files beyond the limit were left out, so a path missing from
  // the list proves nothing.
  writer.key("truncated");
  writer.boolean(truncated);
  writer.endObject();
  return ToolReply{std::move(out), false};
}

}  // namespace korvane::mcp::documents
