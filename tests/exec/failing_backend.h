/*
 * Puts a borrowed graph store behind a fault point and presents it as a whole storage backend, so
 * code written against a backend can run over a store that fails on demand. A test plants its rule
 * through failing(), and callers of graph() meet that same object, so the rule applies to them at
 * once. User, label and index calls answer Unsupported.
 */
#pragma once
// A storage backend whose graph is a real one behind a fault point (FaultyGraph); the
// rest of the backend is never reached.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/storage/storage_backend.h"
#include "faulty_graph.h"

namespace korvane::exec::testing {

class FailingBackend final : public storage::StorageBackend {
 public:
  // `real` is held by reference, so it must outlive this backend, and close() leaves it open.
  explicit FailingBackend(storage::GraphStore& real) : graph_(real) {}
  FaultyGraph& failing() { return graph_; }

  storage::GraphStore& graph() override { return graph_; }
  void close() override {}
  void readerCheck() override {}
  Result<bool> hasUsers() override { return fail(Error::Unsupported); }
  bool isWriteExclusive() override { return false; }
  Result<std::optional<storage::CapabilityMask>> verifyUser(std::string_view,
                                                            std::string_view) override {
    return fail(Error::Unsupported);
  }
  Result<void> addUser(std::string_view, std::string_view, storage::CapabilityMask) override {
    return fail(Error::Unsupported);
  }
  Result<bool> deleteUser(std::string_view) override { return fail(Error::Unsupported); }
  Result<std::vector<std::string>> listUsers() override { return fail(Error::Unsupported); }
  Result<std::vector<std::string>> listLabels() override { return fail(Error::Unsupported); }
  Result<std::vector<storage::IndexListing>> listIndexes() override {
    return fail(Error::Unsupported);
  }

 private:
  FaultyGraph graph_;
};

}  // namespace korvane::exec::testing
