#pragma once
// The CSV reader: every row of a vertex file becomes a vertex with the file's label,
// every row of an edge file an edge, written through the store's graph operations in
// the batch cycle.
//
// Vertex rows keep their external id under the schema's id property and in the load's
// id map. Edge ends are found by (label, external id): first among the vertices of
// this load, then among the vertices already in the database through their id
// property. An end found nowhere, or under two labels when the file does not say
// which, refuses the row (EndpointNotFound, EdgeEndpointAmbiguous); so does a vertex
// row whose id cannot be read. Refused rows are counted and named.

#include <string>
#include <vector>

#include "base/error.h"
#include "import/csv_schema.h"
#include "import/loader.h"

namespace korvane::import {

struct CsvFileLayout {
  std::string path;
  CsvSchema schema;
};

// Loads every vertex file, then every edge file, with one id map; the summed counters
// with the elapsed time of the whole call, or the first error that ends the load.
Result<LoadResult> loadCsvFiles(const Loader& loader, const std::vector<CsvFileLayout>& vertexFiles,
                                const std::vector<CsvFileLayout>& edgeFiles);

}  // namespace korvane::import
