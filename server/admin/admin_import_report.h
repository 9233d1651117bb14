#pragma once
// The texts with which a bulk import (import_file) reports to its client:
//
//   progress          {"progress":true,"records":R,"batches":B}
//   summary           {"total_records":T,"errors":E,"batches":B,"elapsed_ns":N}
//   skipped records   Import failed: E record(s) were skipped
//
// A progress record is sent as a string result of the command's reply after every
// full batch; the summary is the result of a load without failed records; the
// skipped-records text is the error message of one with failed records.

#include <cstdint>
#include <string>

#include "wire/result_chunk_writer.h"

namespace korvane::server::admin {

// The totals of one bulk load.
struct ImportTotals {
  std::uint64_t records = 0;
  std::uint64_t errors = 0;
  std::uint64_t batches = 0;
  std::uint64_t elapsedNanos = 0;
};

std::string formatImportProgress(std::uint64_t records, std::uint64_t batches);
std::string formatImportSummary(const ImportTotals& totals);
std::string formatSkippedRecords(std::uint64_t errors);

// The loader's progress callback: sends one progress record on `writer` at once.
// Neither a failure to build it nor a failure to send it stops the import; the record
// is then lost.
void reportImportProgress(wire::ResultChunkWriter& writer, std::uint64_t records,
                          std::uint64_t batches);

}  // namespace korvane::server::admin
