/*
 * Packs each link into a fixed 33-byte row, 25 bytes of key and 8 of value, and leaves buffering,
 * spilling and merging to the sorted runs. Rows enter through add and come back from flush split
 * into key and value again.
 */
#include "import/link_runs.h"

#include <cstring>

#include "base/byte_order.h"

namespace korvane::import {

namespace {

storage::SortedRuns::Limits limitsOf(std::size_t maxRecords, std::size_t maxMemory) {
  storage::SortedRuns::Limits limits;
  limits.maxRows = maxRecords;
  limits.maxBytes = maxMemory;
  return limits;
}

}  // namespace

LinkRecord makeLinkRecord(std::uint64_t vertexId, std::uint8_t direction, std::uint16_t labelId,
                          std::uint64_t otherVertexId, std::uint64_t counter, std::uint64_t value) {
  LinkRecord record;
  record.value = value;
  char* key = record.key.data();
  // Big-endian fields make a plain byte comparison order the keys by number, field after field.
  storeBe<std::uint64_t>(key, vertexId);
  key[8] = static_cast<char>(direction);
  storeBe<std::uint16_t>(key + 9, labelId);
  storeBe<std::uint64_t>(key + 11, otherVertexId);
  // Writes the low 48 bits, highest byte first: counter 258 ends in the bytes 1 and 2. Counters
  // must stay below 2^48 for keys to remain distinct.
  for (int i = 0; i < 6; ++i) key[19 + i] = static_cast<char>(counter >> (8 * (5 - i)));
  return record;
}

bool compareLinkRecords(const LinkRecord& a, const LinkRecord& b) {
  return std::memcmp(a.key.data(), b.key.data(), a.key.size()) < 0;
}

LinkRuns::LinkRuns(std::string databaseFolder, std::size_t maxRecords, std::size_t maxMemory)
    : runs_(std::move(databaseFolder), std::string(kFolderPrefix),
            limitsOf(maxRecords, maxMemory)) {}

Result<void> LinkRuns::add(const LinkRecord& record) {
  char row[kRecordSize];
  std::memcpy(row, record.key.data(), record.key.size());
  storeBe<std::uint64_t>(row + record.key.size(), record.value);
  return runs_.add({row, sizeof row});
}

Result<std::uint64_t> LinkRuns::flush(const Sink& sink) {
  return runs_.drain([&sink](std::string_view row) -> Result<void> {
    // The fixed offsets below hold only for a whole row.
    if (row.size() != kRecordSize) return fail(Error::TruncatedRunFile);
    return sink(row.substr(0, 25), loadBe64(row.data() + 25));
  });
}

}  // namespace korvane::import
