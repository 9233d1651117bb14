/*
 * Builds the JSON and plain texts of an import's reports and sends the progress ones while the
 * load is still running.
 */
#include "server/admin/admin_import_report.h"

#include <new>

#include "base/str_cat.h"
#include "server/tesk/tesk_frames.h"

namespace korvane::server::admin {

// 20000 records in 2 batches give {"progress":true,"records":20000,"batches":2}. The inserted
// values are integers, so no JSON escaping is needed.
std::string formatImportProgress(std::uint64_t records, std::uint64_t batches) {
  return strCat("{\"progress\":true,\"records\":", records, ",\"batches\":", batches, "}");
}

std::string formatImportSummary(const ImportTotals& totals) {
  return strCat("{\"total_records\":", totals.records, ",\"errors\":", totals.errors,
                ",\"batches\":", totals.batches, ",\"elapsed_ns\":", totals.elapsedNanos, "}");
}

// Plain text, not JSON: runImportFile passes it on as an error message.
std::string formatSkippedRecords(std::uint64_t errors) {
  return strCat("Import failed: ", errors, " record(s) were skipped");
}

void reportImportProgress(wire::ResultChunkWriter& writer, std::uint64_t records,
                          std::uint64_t batches) {
  try {
    (void)tesk::sendStringChunk(writer, formatImportProgress(records, batches));
  } catch (const std::bad_alloc&) {  // NOLINT(bugprone-empty-catch)
    // Progress lines are a courtesy: the import goes on, and its summary still comes.
  }
}

}  // namespace korvane::server::admin
