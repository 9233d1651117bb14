#pragma once
// Work on a database folder of a data folder without an open environment: create and
// drop a database, list the data folder, add and delete a user. Each call opens what
// it needs and closes it again before it returns. They are meant for databases no
// environment of this process holds open (LMDB must not open one database twice in a
// process): such a database answers -3 and is left alone.
//
// Results are the codes of the C entries:
//    0 done                           -3 the store could not be opened
//    1 delete_user: no such user      -5 the store refused the user operation
//   -1 the name is no single folder   -8 deleting the database failed
//      name (or a NULL text)
//   -2 the folder could not be made
//
// A database name must pass the storage engine's check (storage/database_name.h):
// "", ".", "..", names holding '/', '\' or NUL and the like give -1 and touch nothing.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/folder_claim.h"
#include "engine/storage/storage_backend.h"

namespace korvane::access {

// The map size a store opened here gets: 16 GiB of address space.
inline constexpr std::uint64_t kFolderMapSize = 17'179'869'184;

// Opens the store of a database folder: an existing Layout A database in that
// layout, anything else as Layout B (which creates the tables of a new database).
// Errors: DatabaseAlreadyOpen when an environment of this process has the folder
// open (nothing is touched), the layout probe's and the open's.
// `claim`, when given, is the folder's claim the caller holds (folder_claim.h).
Result<std::unique_ptr<storage::StorageBackend>> openStoreAt(
    std::string_view folder, std::shared_ptr<storage::FolderClaim> claim = nullptr);

int createDatabaseAt(std::string_view dataFolder, std::string_view name);
// Only a folder that holds a database is dropped, and only the database's own files
// go (a folder that still holds other files stays); -3 when there is none.
int dropDatabaseAt(std::string_view dataFolder, std::string_view name);
int addUserAt(std::string_view dataFolder, std::string_view name, std::string_view user,
              std::string_view password, std::uint32_t capabilities);
int deleteUserAt(std::string_view dataFolder, std::string_view name, std::string_view user);

// The names of the folders in `dataFolder`, in the order the listing gives them, as
// a JSON array of strings without blanks ("[]" for none). Plain files are left out;
// a folder need not hold a database to be listed. Errors: the listing's.
Result<std::string> listDatabaseFolders(std::string_view dataFolder);

}  // namespace korvane::access
