#pragma once
// The LDBC-format dataset loader for Layout A databases, through the store's graph
// operations: each vertex type gets a base id, and a vertex's id is the base plus its
// external id, so edges need no id map. A vertex keeps its external id under the
// header's id column name, as with Layout B; an edge whose end no vertex row gave is
// refused (EndpointNotFound) rather than linked to whatever holds that id; every
// property of an edge is kept.

#include <memory>

#include "import/ldbc_dataset.h"

namespace korvane::import {

std::unique_ptr<DatasetLoader> makeLayoutADatasetLoader(storage::Service& service);

}  // namespace korvane::import
