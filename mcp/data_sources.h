#pragma once
// The document-memory context of a run: built once at start-up (or by an embedding
// host for its endpoint) and only read afterwards. Absent when the program has no
// document folders and no memory words. Its one changing part, the rows rag_search
// keeps between calls, locks itself.

#include <memory>
#include <string>
#include <vector>

#include "access/backend.h"
#include "mcp/documents/search_rows.h"

namespace korvane::mcp {

// The document memory's settings.
struct RagMemory {
  // The chosen folders in order, each a canonical path; a light folder's entry is
  // "light\t" followed by its path.
  std::vector<std::string> folders;
  // Whose memory this is, for assistants; empty when none was given.
  std::string workspace;
  // Memory notes whose name holds one of these words count as documents.
  std::vector<std::string> memoryWords;
  // The rows rag_search read last, kept while the store is unchanged; shared by the
  // calls of every thread (it locks itself).
  std::shared_ptr<documents::SearchRowCache> searchRows =
      std::make_shared<documents::SearchRowCache>();
};

struct DataSources {
  // The databases the data-source tools may read, in their given order.
  std::vector<std::string> names;
  // What the data-source tools read those databases through: read-only, so a query
  // an assistant sends there can never write. None outside a desktop endpoint.
  access::Backend* sourceBackend = nullptr;
  // The open document memory, or none.
  const RagMemory* documents = nullptr;
  // Set for an endpoint an embedding desktop host started.
  bool desktopHost = false;
};

}  // namespace korvane::mcp
