#pragma once
// The Layout B bulk loader: loads an LDBC-format dataset by writing Layout B's tables
// directly instead of one graph operation at a time.
//
// Every vertex type becomes one label, every row a vertex (its external id kept
// under the header's id column name, and in a scratch id map); every edge file's
// rows become edges whose ends are found through the scratch map. Rows go in with
// cursor puts tried as appends, property rows of indexed keys with their index rows,
// and each batch of `batchSize` rows is one write transaction of the store (recorded
// in its log like any other).
//
// The adjacency rows of all edge files are collected across the whole load (sorted
// runs spilled to a scratch folder past a memory bound) and appended to b_link_tbl in
// key order at its end, in large transactions, so the link table is written once,
// front to back. Between its first edge batch and its last links the load keeps the
// catalog key kLoadLinksKey: a load that fails writes the links of the edges it
// committed before it returns, and one that is killed leaves the key, so the next
// open of the database writes those links before anything reads them. The database
// holds exactly the batches committed, every edge with both its links.

#include <memory>

#include "base/error.h"
#include "import/ldbc_dataset.h"

namespace korvane::import {

// For a Service whose store is a Layout B store; Unexpected otherwise.
Result<std::unique_ptr<DatasetLoader>> makeLayoutBBulkLoader(storage::Service& service);

// The links a load may hold in memory before they are spilled to run files (besides
// the memory bound); tests lower it to make loads spill.
void setBulkLoaderLinkBufferForTesting(std::size_t records);

}  // namespace korvane::import
