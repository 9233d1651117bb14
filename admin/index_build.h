#pragma once
// The offline index work of the administration tool on a Layout B store, inside a
// write transaction the caller begins and commits.

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::admin {

// Registers "_id", "_class" and every key-property name that stored documents record
// (the text values of the vertex property "_key") as label-less vertex indexes, then
// rebuilds the vertex indexes. Answers the index rows written.
Result<std::uint64_t> prepareDocumentIndexes(storage::layout_b::LayoutBStore& store,
                                             storage::Transaction txn);

// Registers one label-less vertex index on `key` and rebuilds the vertex indexes.
Result<std::uint64_t> reindexVertexKey(storage::layout_b::LayoutBStore& store,
                                       storage::Transaction txn, std::string_view key);

// Registers every key of `keys` for `element` and `label` and, when any was new, builds
// that element's indexes once. Progress is logged.
Result<void> createIndexes(storage::layout_b::LayoutBStore& store, storage::Transaction txn,
                           std::string_view element, std::string_view label,
                           const std::vector<std::string>& keys);

}  // namespace korvane::admin
