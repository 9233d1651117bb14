/*
 * Gathers load outcomes, with counters that cover every refusal and a list of named rows that
 * stops at its cap.
 */
#include "import/loader.h"

#include "base/str_cat.h"

namespace korvane::import {

void LoadResult::add(const LoadResult& other) {
  totalRecords += other.totalRecords;
  errors += other.errors;
  batches += other.batches;
  // Errors were already added in full above. With 15 rows listed here and 10 there, only the first
  // 5 are taken.
  for (const RejectedRow& row : other.rejected) {
    if (rejected.size() >= kListedRejects) break;
    rejected.push_back(row);
  }
  skippedFiles.insert(skippedFiles.end(), other.skippedFiles.begin(), other.skippedFiles.end());
}

void LoadResult::reject(std::string_view path, std::uint64_t line, Error reason) {
  reject(path, line, errorName(reason));
}

void LoadResult::reject(std::string_view path, std::uint64_t line, std::string_view reason) {
  ++errors;
  if (rejected.size() < kListedRejects) {
    rejected.push_back({strCat(path, ":", line), std::string(reason)});
  }
}

}  // namespace korvane::import
