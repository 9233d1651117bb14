#pragma once
// Plain LMDB with the store's Layout B rows, for the benchmarks' floor figures: what
// a scan costs with no engine above the tables.

#include <lmdb.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/byte_order.h"
#include "bench_support.h"
#include "engine/storage/layout_b/layout_b_format.h"

namespace korvane::bench {

inline MDB_val val(const void* data, std::size_t size) {
  return MDB_val{size, const_cast<void*>(data)};
}

// An environment of `maxDbs` tables in `folder` (made when missing), ended with the
// program when it cannot be opened.
inline MDB_env* openPlainEnv(const std::filesystem::path& folder, std::size_t mapSize,
                             unsigned maxDbs, const std::string& who) {
  std::filesystem::create_directories(folder);
  MDB_env* env = nullptr;
  checkOrExit(who, mdb_env_create(&env) == 0, "mdb_env_create");
  mdb_env_set_mapsize(env, mapSize);
  mdb_env_set_maxdbs(env, maxDbs);
  checkOrExit(who, mdb_env_open(env, folder.c_str(), MDB_NOTLS, 0664) == 0, "mdb_env_open");
  return env;
}

// Calls `fn(key)` with the 8-byte key of every vertex row of `label`, in id order.
template <class Fn>
void eachVertexOfLabel(MDB_txn* txn, MDB_dbi vertices, std::uint32_t label, Fn&& fn) {
  MDB_cursor* cursor = nullptr;
  mdb_cursor_open(txn, vertices, &cursor);
  char start[8];
  storeBe<std::uint64_t>(start, std::uint64_t{label} << 48 | 1);
  MDB_val k = val(start, 8), v;
  for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_SET_RANGE);
       rc == 0 && k.mv_size == 8 && storage::layout_b::labelIdOf(loadBe64(k.mv_data)) == label;
       rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
    fn(k.mv_data);
  }
  mdb_cursor_close(cursor);
}

// Calls `fn(value)` with the stored value of property `propertyId` of every vertex of
// `label` that has one: the vertex ids from one cursor, their property rows from a
// second cursor that only moves forward beside it (the rows are keyed by vertex id).
template <class Fn>
void eachPropertyOfLabel(MDB_txn* txn, MDB_dbi vertices, MDB_dbi properties, std::uint32_t label,
                         std::uint16_t propertyId, Fn&& fn) {
  MDB_cursor* rows = nullptr;
  mdb_cursor_open(txn, properties, &rows);
  bool positioned = false;
  MDB_val k, v;
  eachVertexOfLabel(txn, vertices, label, [&](const void* key) {
    char target[10];
    std::memcpy(target, key, 8);
    storeBe<std::uint16_t>(target + 8, propertyId);
    int rc = 0;
    if (!positioned) {
      k = val(target, sizeof target);
      rc = mdb_cursor_get(rows, &k, &v, MDB_SET_RANGE);
      positioned = true;
    }
    while (rc == 0 && std::memcmp(k.mv_data, target, std::min<std::size_t>(k.mv_size, 10)) < 0) {
      rc = mdb_cursor_get(rows, &k, &v, MDB_NEXT);
    }
    if (rc != 0 || k.mv_size != 10 || std::memcmp(k.mv_data, target, 10) != 0) return;
    fn(std::string_view(static_cast<const char*>(v.mv_data), v.mv_size));
  });
  mdb_cursor_close(rows);
}

// The integer property `propertyId` of the vertex with 8-byte key `vertexKey`,
// decoded from its storage form in place (kind byte 3, then the value big-endian with
// its sign bit flipped); none when the row is missing or holds no integer.
inline std::optional<std::int64_t> plainIntegerProperty(MDB_txn* txn, MDB_dbi properties,
                                                        const void* vertexKey,
                                                        std::uint16_t propertyId) {
  char key[10];
  std::memcpy(key, vertexKey, 8);
  storeBe<std::uint16_t>(key + 8, propertyId);
  MDB_val k = val(key, sizeof key), v;
  if (mdb_get(txn, properties, &k, &v) != 0 || v.mv_size != 9 ||
      static_cast<const unsigned char*>(v.mv_data)[0] != 3) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(loadBe64(static_cast<const char*>(v.mv_data) + 1) ^
                                   (std::uint64_t{1} << 63));
}

}  // namespace korvane::bench
