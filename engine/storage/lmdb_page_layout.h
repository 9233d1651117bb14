#pragma once
// How LMDB lays out its pages and nodes on disk, for the readers that look at a data
// file before LMDB does (the page walk and the free-list read). Little-endian,
// 64-bit builds of LMDB 0.9.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace korvane::storage::lmdb_layout {

// Page header: page number 8, pad 2, flags 2, lower 2, upper 2.
inline constexpr std::size_t kPageHeader = 16;
// Node header: lo 2, hi 2, flags 2, key size 2.
inline constexpr std::size_t kNodeHeader = 8;

// Page flags.
inline constexpr std::uint16_t kBranchPage = 0x01;
inline constexpr std::uint16_t kLeafPage = 0x02;
inline constexpr std::uint16_t kOverflowPage = 0x04;
inline constexpr std::uint16_t kLeaf2Page = 0x20;
inline constexpr std::uint16_t kSubPage = 0x40;

// Node flags.
inline constexpr std::uint16_t kBigDataNode = 0x01;
inline constexpr std::uint16_t kSubDataNode = 0x02;
inline constexpr std::uint16_t kDupDataNode = 0x04;

// A value of the machine's byte order read from bytes of any alignment.
template <class T>
T loadNative(const char* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

}  // namespace korvane::storage::lmdb_layout
