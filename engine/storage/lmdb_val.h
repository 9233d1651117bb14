#pragma once
// Byte views in and out of LMDB's value record.

#include <lmdb.h>

#include <string_view>

namespace korvane::storage {

inline MDB_val valOf(std::string_view bytes) {
  return MDB_val{bytes.size(), const_cast<char*>(bytes.data())};
}

inline std::string_view viewOf(const MDB_val& v) {
  return {static_cast<const char*>(v.mv_data), v.mv_size};
}

}  // namespace korvane::storage
