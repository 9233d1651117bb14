#pragma once
// The meta pages and the free list of an LMDB data file, read with plain reads (never
// through a memory map, so a damaged or short file is an error here, not SIGBUS).
//
// LMDB does not write the pages a transaction allocated and freed again before it
// committed, so a valid file may end before the last page its meta page counts: the
// pages past its end are then all on the free list. Every other page is either in a
// tree or on that list, so a file whose missing pages are not all free lacks pages in
// use and was cut short.
//
// Layout read here (LMDB data version 1, 64-bit, native byte order): pages start with
// a 16-byte header (page number, pad, flags, then lower and upper bounds, or the page
// count of an overflow run); nodes of branch and leaf pages are found through 16-bit
// offsets after the header. A meta page holds the free table's and the main table's
// records (root page and depth), the last page in use and the transaction id. The
// free list is the tree of the free table: keys are transaction ids, each value a
// count followed by that many page numbers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::storage {

// The page number of no page (the root of an empty tree).
inline constexpr std::uint64_t kLmdbNoPage = ~std::uint64_t{0};

struct LmdbMeta {
  std::uint32_t pageSize = 0;
  std::uint16_t freeDepth = 0;
  std::uint64_t freeRoot = kLmdbNoPage;
  std::uint64_t mainRoot = kLmdbNoPage;
  std::uint64_t lastPage = 0;
  std::uint64_t txnId = 0;
};

// The meta record of the page at `offset` of the open file `fd`; none when the file
// ends before it or it lacks LMDB's magic and data version.
std::optional<LmdbMeta> readLmdbMeta(int fd, std::uint64_t offset);

struct LmdbFreeListRead {
  // The free pages from `from` on (sorted, each once); set when the free table's tree
  // could be read whole from the file.
  std::optional<std::vector<std::uint64_t>> pages;
  // Why it could not, for the log.
  std::string problem;
};

// Reads the free table whose root is `root` and depth `depth` from the open file `fd`
// of `fileSize` bytes with pages of `pageSize` bytes, and keeps the free page numbers
// not below `from`. Every page of the table's tree and of its overflow runs must lie
// wholly inside the file.
LmdbFreeListRead readLmdbFreePages(int fd, std::uint64_t fileSize, std::uint32_t pageSize,
                                   std::uint64_t root, std::uint16_t depth, std::uint64_t from);

}  // namespace korvane::storage
