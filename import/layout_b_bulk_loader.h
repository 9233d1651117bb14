#pragma once
// The Layout B bulk loader: loads an LDBC-format dataset by writing Layout B's tables
// directly instead of one graph operation at a time.
//
// Every vertex type becomes one label, every row a vertex (its external id kept
// under the header's id column name, and in a scratch id map); every edge file's
// rows become edges whose ends are found through the scratch map. Rows go in with
// cursor puts tried as appends, property rows of indexed keys with their index rows,
// and each batch of `batchSize` rows is one write transaction of the store (recorded
// in its log like any other). An edge's two adjacency rows are written in the same
// transaction as the edge: the links of a batch are collected (spilled to sorted run
// files beyond a bound), then appended to b_link_tbl in key order when the batch
// commits. So every committed batch is whole, a failed or killed load leaves no edge
// without its links, and the database holds exactly the batches committed.

#include <memory>

#include "base/error.h"
#include "import/ldbc_dataset.h"

namespace korvane::import {

// For a Service whose store is a Layout B store; Unexpected otherwise.
Result<std::unique_ptr<DatasetLoader>> makeLayoutBBulkLoader(storage::Service& service);

// The links a batch may hold in memory before they are spilled to run files; tests
// lower it to make loads spill.
void setBulkLoaderLinkBufferForTesting(std::size_t records);

}  // namespace korvane::import
