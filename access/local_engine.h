#pragma once
// The engine a program embeds: one Registry over a data folder, and the questions
// start-up asks of a memory database before it serves tools.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "access/environment.h"
#include "base/error.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::access {

// Where a vertex property index stands on one database.
struct VertexIndexState {
  // The index is registered.
  bool registered = false;
  // The number of vertices, when it was asked (only while the index is missing).
  std::optional<std::uint64_t> vertices;
  // A transaction or one of the questions failed.
  bool unknown = false;
};

class LocalEngine {
 public:
  // Opens the engine over `dataFolder`, creating it (and missing parents, each 0700)
  // when absent. `mapSize` is the default LMDB map size of its databases.
  static Result<std::unique_ptr<LocalEngine>> open(std::string_view dataFolder,
                                                   std::uint64_t mapSize);
  ~LocalEngine();
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  storage::Registry& registry() { return *registry_; }
  korvanedb_env* env() { return &env_; }

  // Whether the vertex index on `key` (every label) of `database` is registered and,
  // when it is not, how many vertices the database holds. Opens (or creates) the
  // database; none when it can be neither found nor opened.
  std::optional<VertexIndexState> vertexIndexState(std::string_view database, std::string_view key);

  // Registers the vertex index on `key` (every label) of `database`, refusing with
  // IndexBackfillRequired once it holds vertices.
  Result<void> registerVertexIndex(std::string_view database, std::string_view key);

 private:
  explicit LocalEngine(std::unique_ptr<storage::Registry> registry);

  std::unique_ptr<storage::Registry> registry_;
  korvanedb_env env_;
};

// Creates `path` and every missing folder above it, each with mode 0700; existing
// folders are left as they are. Errors: the mkdir's (AccessDenied where the folder
// above may not be written, NotDir where a file stands in the path, ...).
Result<void> createFolders(std::string_view path);

// What the data file of a database folder holds, read from its first bytes without
// opening it.
enum class DataFileForm : std::uint8_t {
  kAbsent,           // no data file, or one too short to tell
  kLinkedLmdb,       // the meta page as the LMDB this program links writes it
  kOtherPageHeader,  // LMDB's magic where an LMDB with 24-byte page headers puts it
  kUnknown,          // no LMDB magic where either would put it
};

// Reads the first 28 bytes of "<folder>/data.mdb". Errors: the file's, other than
// its absence.
Result<DataFileForm> inspectDataFile(std::string_view folder);

}  // namespace korvane::access
