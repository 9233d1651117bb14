#pragma once
// The summary block an import command prints after a successful load, the number
// formats of the loaders' lines, and the ending of a load that refused rows.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "import/loader.h"

namespace korvane::import {

enum class ImportKind { kCsv, kGraphson, kApoc, kDataset };

// `value` in fixed-point notation with `decimals` decimals.
std::string formatFixed(double value, int decimals);

// Records per second, 0 when no time passed.
double recordsPerSecond(std::uint64_t records, std::uint64_t elapsedNs);

// The closing line of a loader, under its scope: "  <heading>: <records> records,
// <errors> errors, <batches> batches, <seconds>s, <rate> rec/s".
void logLoadDone(std::string_view scope, std::string_view heading, const LoadResult& result);

// The summary lines, one log line each (scope main).
void logBlankLine();
void logSummaryDatabase(std::string_view database);
void logSummaryFile(std::string_view path);
void logSummaryLocation(std::string_view path);
void logSummaryTotalRecords(std::uint64_t records);
void logSummaryErrors(std::uint64_t errors);
void logSummaryBatches(std::uint64_t batches);
void logSummaryElapsed(std::uint64_t elapsedNs);
void logSummaryThroughput(std::uint64_t records, std::uint64_t elapsedNs);

// The whole block: blank line, "========== <KIND> IMPORT COMPLETE ==========", the
// database, the file (the location for the dataset import), totals, elapsed time,
// throughput and the closing rule.
void printImportSummary(ImportKind kind, std::string_view database, std::string_view location,
                        const LoadResult& result);

// After the summary: a load that refused rows or passed files over names them in
// error lines and fails with ImportRecordsSkipped or ImportFilesSkipped.
Result<void> failOnSkipped(const LoadResult& result);

}  // namespace korvane::import
