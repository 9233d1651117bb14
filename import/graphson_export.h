#pragma once
// The GraphSON export: one database, or the vertices a query selected with the edges
// between them, as GraphSON 3.0 lines, all vertices first, then all edges, read in one
// read transaction (writers of the database are never held up).

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/output_file.h"
#include "engine/storage/graph_store.h"

namespace korvane::storage {
class Service;
}

namespace korvane::import {

// Output through a 65536-byte buffer into a file made new beside `path` and renamed
// over it by close (base/output_file.h: a regular file there is replaced; a link,
// FIFO or device there is refused before anything is written). A file that is not
// closed leaves nothing behind.
class ExportFile {
 public:
  static Result<ExportFile> create(const std::string& path);
  ExportFile(ExportFile&& other) noexcept = default;

  std::string& buffer() { return buffer_; }
  // Writes the buffer out once it holds 64 KiB or more.
  Result<void> maybeFlush();
  Result<void> flush();
  // Flushes, syncs and gives the file its name; errors of the last writes, of the
  // sync and of the rename.
  Result<void> close();

 private:
  explicit ExportFile(OutputFile file) : file_(std::move(file)) {}
  OutputFile file_;
  std::string buffer_;
};

struct ExportCounts {
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
};

// Writes the vertex lines (of every vertex, or of `selection` in its order, repeats
// included) and then the edge lines (every edge, or those whose two ends are both in
// the selection). Vertex property ids run 1, 2, 3 ... over the whole file. An edge's
// weight is its first property: the stored "weight" property where there is one, else
// the adjacency weight when it is not 0; "weight" is never written twice.
Result<ExportCounts> writeGraphsonExport(storage::Service& service, ExportFile& out,
                                         const std::vector<std::uint64_t>* selection,
                                         const std::string& outputPath);

}  // namespace korvane::import
