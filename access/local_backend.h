#pragma once
// LocalBackend: the Backend over the engine this process embeds (its Registry).
//
// Read-only: `execute` refuses every script with ReadOnlySession before anything
// else, and `query` runs its text as a read-only traversal (a writing one answers the
// failure row of ReadOnlySession). Observe: both tell the host's statement observer
// about each text before it runs, with the calling thread's current tool name.
//
// A query whose database cannot be opened, or whose name is empty or refused,
// answers "[]" (the log line says why). Each call keeps nothing afterwards; the
// Registry must outlive the backend.

#include <string>
#include <string_view>

#include "access/backend.h"

namespace korvane::storage {
class Registry;
}

namespace korvane::access {

class LocalBackend final : public Backend {
 public:
  explicit LocalBackend(storage::Registry& registry, bool readOnly = false, bool observe = false)
      : registry_(registry), readOnly_(readOnly), observe_(observe) {}

  Result<std::string> query(std::string_view database, std::string_view gremlin) override;
  Result<void> execute(std::string_view database, std::string_view gremlin) override;
  // The mark of a read transaction begun on the database (none when it cannot be
  // opened or begun; nothing is created).
  Result<std::optional<CommitMark>> commitMark(std::string_view database) override;
  // None for a read-only backend.
  Result<std::unique_ptr<WriteTransaction>> beginWriteTransaction(
      std::string_view database) override;

  storage::Registry& registry() const { return registry_; }
  bool readOnly() const { return readOnly_; }

 private:
  storage::Registry& registry_;
  bool readOnly_;
  bool observe_;
};

}  // namespace korvane::access
