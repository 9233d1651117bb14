/*
 * Writes the results of an import to the log and turns refused rows or skipped files into an
 * error. printImportSummary builds its block from the one-line functions, which format their
 * figures with formatFixed and recordsPerSecond; logLoadDone uses the same two for its single
 * line. No state is kept between calls.
 */
#include "import/summary.h"

#include <cstdio>

#include "base/log.h"

namespace korvane::import {

namespace {

constexpr std::string_view kScope = "main";

std::string_view kindWord(ImportKind kind) {
  switch (kind) {
    case ImportKind::kCsv: return "CSV";
    case ImportKind::kGraphson: return "GRAPHSON";
    case ImportKind::kApoc: return "APOC";
    case ImportKind::kDataset: return "DATASET";
  }
  return "";
}

// Length of the closing rule. For CSV, GRAPHSON and APOC it equals the heading's width, so
// changing the heading text in printImportSummary means changing these numbers: CSV is 10 + 1 + 3
// + 1 + 15 + 1 + 10 = 41.
std::size_t ruleLength(ImportKind kind) {
  switch (kind) {
    case ImportKind::kCsv: return 41;
    case ImportKind::kGraphson: return 46;
    case ImportKind::kApoc: return 42;
    case ImportKind::kDataset: return 40;
  }
  return 40;
}

}  // namespace

std::string formatFixed(double value, int decimals) {
  char buffer[64];
  int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  if (n < 0) return "0";
  // snprintf returns the length the full text needs without its terminator, so up to 63 characters
  // fit. 1e70 with one decimal needs 73 and is formatted again below in a string of 74, then cut
  // by the terminator.
  if (static_cast<std::size_t>(n) < sizeof buffer) return std::string(buffer, n);
  std::string big(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(big.data(), big.size(), "%.*f", decimals, value);
  big.resize(static_cast<std::size_t>(n));
  return big;
}

double recordsPerSecond(std::uint64_t records, std::uint64_t elapsedNs) {
  const double seconds = static_cast<double>(elapsedNs) / 1e9;
  // 500 records in 250,000,000 ns are 0.25 s and give 2000; an elapsed time of 0 gives 0 instead
  // of a division by zero.
  return seconds > 0 ? static_cast<double>(records) / seconds : 0;
}

void logLoadDone(std::string_view scope, std::string_view heading, const LoadResult& result) {
  log::info(scope, "  ", heading, ": ", result.totalRecords, " records, ", result.errors,
            " errors, ", result.batches, " batches, ",
            formatFixed(static_cast<double>(result.elapsedNs) / 1e9, 1), "s, ",
            formatFixed(recordsPerSecond(result.totalRecords, result.elapsedNs), 1), " rec/s");
}

void logBlankLine() { log::info(kScope, ""); }
void logSummaryDatabase(std::string_view database) {
  log::info(kScope, "  Database       ", database);
}
void logSummaryFile(std::string_view path) { log::info(kScope, "  File           ", path); }
void logSummaryLocation(std::string_view path) { log::info(kScope, "  Location       ", path); }
void logSummaryTotalRecords(std::uint64_t records) {
  log::info(kScope, "  Total records: ", records);
}
void logSummaryErrors(std::uint64_t errors) { log::info(kScope, "  Errors:        ", errors); }
void logSummaryBatches(std::uint64_t batches) { log::info(kScope, "  Batches:       ", batches); }
// Two decimals here against one in logLoadDone: 12,340,000,000 ns reads "12.34s" here and "12.3s"
// there.
void logSummaryElapsed(std::uint64_t elapsedNs) {
  log::info(kScope, "  Elapsed:       ", formatFixed(static_cast<double>(elapsedNs) / 1e9, 2), "s");
}
void logSummaryThroughput(std::uint64_t records, std::uint64_t elapsedNs) {
  log::info(kScope, "  Throughput:    ", formatFixed(recordsPerSecond(records, elapsedNs), 0),
            " rec/s");
}

void printImportSummary(ImportKind kind, std::string_view database, std::string_view location,
                        const LoadResult& result) {
  logBlankLine();
  log::info(kScope, "========== ", kindWord(kind), " IMPORT COMPLETE ==========");
  logSummaryDatabase(database);
  if (kind == ImportKind::kDataset) {
    logSummaryLocation(location);
  } else {
    logSummaryFile(location);
  }
  logSummaryTotalRecords(result.totalRecords);
  logSummaryErrors(result.errors);
  logSummaryBatches(result.batches);
  logSummaryElapsed(result.elapsedNs);
  logSummaryThroughput(result.totalRecords, result.elapsedNs);
  log::info(kScope, std::string(ruleLength(kind), '='));
}

// Skipped files are logged first, but refused rows decide the error: a load with both fails with
// ImportRecordsSkipped.
Result<void> failOnSkipped(const LoadResult& result) {
  for (const std::string& path : result.skippedFiles) {
    log::error(kScope, "file not loaded: ", path);
  }
  if (result.errors > 0) {
    log::error(kScope, result.errors, " record(s) were skipped:");
    for (const RejectedRow& row : result.rejected) {
      log::error(kScope, "  ", row.location, " ", row.reason);
    }
    // The list may hold fewer rows than were counted: 25 errors with 20 listed rows add "... and 5
    // more". The test also keeps the unsigned subtraction from wrapping.
    if (result.errors > result.rejected.size()) {
      log::error(kScope, "  ... and ", result.errors - result.rejected.size(), " more");
    }
    return fail(Error::ImportRecordsSkipped);
  }
  if (!result.skippedFiles.empty()) return fail(Error::ImportFilesSkipped);
  return {};
}

}  // namespace korvane::import
