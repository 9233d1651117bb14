#pragma once
// The scratch id map of the Layout B bulk loader: external id to vertex id for every
// vertex of one load, kept outside the process memory in a throw-away LMDB
// environment (no sync, never part of the database) in a new, uniquely named folder
// inside the database folder. The map grows as needed; it is closed and its folder
// removed when the map is destroyed, after a successful load and a failed one alike.
//
// Entries are (vertex label id, external id) -> vertex id, big-endian, so the same
// number can stand for different vertices of different types. Puts and lookups run in
// one write transaction of the map, committed by commit() (the loader commits it with
// each batch of the database).

#include <lmdb.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "engine/storage/scratch_folder.h"

namespace korvane::import {

class ScratchIdMap {
 public:
  static constexpr std::uint64_t kInitialMapSize = 64ull << 20;
  static constexpr std::string_view kFolderPrefix = "_scratch_id_map.";

  // Creates the map in a new folder inside `parentFolder`.
  static Result<std::unique_ptr<ScratchIdMap>> open(std::string_view parentFolder,
                                                    std::uint64_t initialMapSize = kInitialMapSize);
  ~ScratchIdMap();
  ScratchIdMap(const ScratchIdMap&) = delete;
  ScratchIdMap& operator=(const ScratchIdMap&) = delete;

  // Records one vertex, replacing an entry with the same key.
  Result<void> put(std::uint16_t labelId, std::uint64_t externalId, std::uint64_t vertexId);
  // The vertex of (label id, external id); none when no vertex row carried it.
  Result<std::optional<std::uint64_t>> lookup(std::uint16_t labelId, std::uint64_t externalId);
  // Commits the puts so far.
  Result<void> commit();

  const std::string& path() const { return folder_.path(); }
  std::uint64_t mapSize() const { return mapSize_; }

  // Removes `folder`, the map folder of a load that did not finish, when it is plainly
  // that: it holds LMDB's two files and nothing else, and no process has the map open
  // (LMDB's lock on its lock file is free). Whether it was removed.
  static bool removeAbandoned(const std::string& folder);

 private:
  ScratchIdMap() = default;
  Result<void> begin();
  // Doubles the map and writes the uncommitted puts again into a new transaction.
  Result<void> grow();

  storage::ScratchFolder folder_;
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* txn_ = nullptr;
  std::uint64_t mapSize_ = 0;
  // The puts since the last commit, for a retry in a larger map.
  std::vector<std::pair<std::array<char, 10>, std::uint64_t>> pending_;
};

}  // namespace korvane::import
