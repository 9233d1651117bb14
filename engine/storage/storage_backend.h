#pragma once
// One open database as a whole: its graph, its users, its label and index lists,
// and closing. Declared in slot order. The graph handed out by `graph` is a view of
// the same store and must not outlive it. Operations here open their own
// transactions and must not be called from a thread that holds the database's
// write transaction.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/storage_types.h"

namespace korvane::storage {

class StorageBackend {
 public:
  virtual ~StorageBackend() = default;

  // 0.
  virtual GraphStore& graph() = 0;
  // 1. Closes the environment. Transactions and iterators must be finished first.
  // Idempotent; the destructor closes too.
  virtual void close() = 0;
  // 2. Clears reader slots left by dead processes; a failure is only logged.
  virtual void readerCheck() = 0;
  // 3. Whether at least one user exists. A failed check is an error, never "no users".
  virtual Result<bool> hasUsers() = 0;
  // 4. The database's access policy is write-exclusive (Layout A only).
  virtual bool isWriteExclusive() = 0;
  // 5. The user's mask when the user exists and the password matches; none otherwise
  // (an unknown user and a wrong password are not told apart).
  virtual Result<std::optional<CapabilityMask>> verifyUser(std::string_view name,
                                                           std::string_view password) = 0;
  // 6. Adds the user or replaces its record (fresh salt).
  virtual Result<void> addUser(std::string_view name, std::string_view password,
                               CapabilityMask mask) = 0;
  // 7. Whether the user existed and was removed.
  virtual Result<bool> deleteUser(std::string_view name) = 0;
  // 8. User names in key order.
  virtual Result<std::vector<std::string>> listUsers() = 0;
  // 9.
  virtual Result<std::vector<std::string>> listLabels() = 0;
  // 10. The same list as `listLabels`.
  virtual Result<std::vector<std::string>> listVertexLabels() { return listLabels(); }
  // 11. One entry per registered index key.
  virtual Result<std::vector<IndexListing>> listIndexes() = 0;
  // Completes work a killed process left half done in the store (after the log's
  // recovery, before anything else uses it; never on a standby, whose data comes from
  // its leader's log).
  virtual Result<void> finishInterruptedWork() { return {}; }
};

}  // namespace korvane::storage
