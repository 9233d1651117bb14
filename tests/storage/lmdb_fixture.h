#pragma once
// Raw LMDB access for storage tests: builds database files by hand and reads back
// what a store wrote, without going through the code under test.

#include <lmdb.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace korvane::storage::testing {

// Table name ("" for the unnamed table) -> key -> value.
using RawTables = std::map<std::string, std::map<std::string, std::string>>;

// Writes `tables` into a new environment in `folder` (which must exist).
void writeRawEnv(const std::string& folder, const RawTables& tables);

// Deletes keys from one table of an existing environment (absent keys are fine).
void deleteRawKeys(const std::string& folder, const std::string& table,
                   const std::vector<std::string>& keys);

// Reads one table; none when the table does not exist.
std::optional<std::map<std::string, std::string>> readRawTable(const std::string& folder,
                                                               const std::string& table);

// The names of the named tables of an environment.
std::vector<std::string> rawTableNames(const std::string& folder);

// "01 02 ff" -> bytes.
std::string hexBytes(const std::string& spaced);

}  // namespace korvane::storage::testing
