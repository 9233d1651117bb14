#pragma once
// The user records of a database file, read, removed and written below the layouts,
// for copies of a database that go to another server. Accounts belong to one server:
// a copy sent away carries none (not even in its free pages), and a server that takes
// in a copy keeps its own.
//
// Where the layouts keep them: Layout A every row of the table "_sys_users", Layout B
// the rows of "b_catalog" whose keys begin with "user:". The functions handle both,
// whichever the file holds. They open the file with LMDB on their own (no lock file):
// nothing else may have it open.

#include <string>
#include <vector>

#include "base/error.h"

namespace korvane::storage {

struct UserRow {
  std::string table;  // "_sys_users" or "b_catalog"
  std::string key;
  std::string value;
};

// The user rows of the data file `dataFile`.
Result<std::vector<UserRow>> readUserRows(const std::string& dataFile);

// Removes every user row of `dataFile`, then writes a compact copy of it (which holds
// no page of the removed rows) as "data.mdb" in the existing folder `copyFolder`.
Result<void> copyWithoutUsers(const std::string& dataFile, const std::string& copyFolder);

// Replaces the user rows of `dataFile` with `rows`.
Result<void> replaceUserRows(const std::string& dataFile, const std::vector<UserRow>& rows);

}  // namespace korvane::storage
