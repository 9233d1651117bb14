/*
 * Reads the meta record and the free list of an LMDB data file with `pread` alone, checking page
 * numbers, offsets and sizes from the file before using them. A free list read walks the free
 * table's tree from its root with a stack of pending pages; each leaf value, stored inline or in
 * an overflow run, passes through one decoder that collects page numbers. The first problem found
 * stops the walk and is returned in place of the pages, so a caller never gets a partial list.
 */
#include "engine/storage/lmdb_data_file.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "base/str_cat.h"
#include "engine/storage/lmdb_page_layout.h"

namespace korvane::storage {

namespace {

using namespace lmdb_layout;

// `pread` may return fewer bytes than asked, so the loop goes on from where it stopped and retries
// after a signal. Reaching the end of the file early counts as failure, like a read error.
bool readExactly(int fd, std::uint64_t offset, char* out, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

class FreeListReader {
 public:
  // `pageSize` must not be zero. The division rounds down, so a partial last page does not count:
  // 10000 bytes with 4096-byte pages make 2 pages.
  FreeListReader(int fd, std::uint64_t fileSize, std::uint32_t pageSize, std::uint64_t from)
      : fd_(fd),
        pageSize_(pageSize),
        filePages_(fileSize / pageSize),
        from_(from),
        page_(pageSize) {}

  // Meant for one call per reader, since the results are moved out and the visit count is not
  // reset. An empty tree yields an empty list, not a missing one.
  LmdbFreeListRead run(std::uint64_t root, std::uint16_t depth) {
    LmdbFreeListRead result;
    if (root != kLmdbNoPage) {
      // Each entry: a page and the levels of the tree from it down (1 for a leaf).
      std::vector<std::pair<std::uint64_t, std::uint16_t>> pending{{root, depth}};
      while (!pending.empty() && problem_.empty()) {
        const auto [page, levels] = pending.back();
        pending.pop_back();
        visitPage(page, levels, pending);
      }
    }
    if (!problem_.empty()) {
      result.problem = std::move(problem_);
      return result;
    }
    std::sort(found_.begin(), found_.end());
    found_.erase(std::unique(found_.begin(), found_.end()), found_.end());
    result.pages = std::move(found_);
    return result;
  }

 private:
  void refuse(std::string why) {
    if (problem_.empty()) problem_ = std::move(why);
  }

  // Overwrites the one page buffer, so pointers into the previous page end here. The visit limit
  // also ends a walk through a damaged tree that shares pages or loops.
  bool loadPage(std::uint64_t page) {
    if (page >= filePages_) {
      refuse(strCat("free list page ", page, " lies past the end of the file"));
      return false;
    }
    // A tree of a valid file visits each of its pages once.
    if (++visited_ > filePages_) {
      refuse("the free list's tree holds more pages than the file");
      return false;
    }
    if (!readExactly(fd_, page * pageSize_, page_.data(), pageSize_)) {
      refuse(strCat("free list page ", page, " cannot be read"));
      return false;
    }
    return true;
  }

  void visitPage(std::uint64_t page, std::uint16_t levels,
                 std::vector<std::pair<std::uint64_t, std::uint16_t>>& pending) {
    // Only a root given with depth 0 arrives here with no levels left: a branch page must have
    // more than one, and hands its children one less.
    if (levels == 0) return refuse("the free list's tree is deeper than its root says");
    if (!loadPage(page)) return;
    const char* bytes = page_.data();
    const auto flags = loadNative<std::uint16_t>(bytes + 10);
    const auto lower = loadNative<std::uint16_t>(bytes + 12);
    const bool branch = (flags & kBranchPage) != 0;
    // Exactly one of the branch and leaf flags must be set, and it must agree with the level.
    // `lower` ends the array of 2-byte node offsets: with a 16-byte header, 24 means 4 nodes.
    if (branch == ((flags & kLeafPage) != 0) || branch != (levels > 1) || lower < kPageHeader ||
        lower > pageSize_ || (lower - kPageHeader) % 2 != 0) {
      return refuse(strCat("free list page ", page, " is not a page of its tree"));
    }
    const std::size_t nodes = (lower - kPageHeader) / 2;
    for (std::size_t i = 0; i < nodes && problem_.empty(); ++i) {
      const auto at = loadNative<std::uint16_t>(bytes + kPageHeader + 2 * i);
      if (at < lower || std::size_t{at} + kNodeHeader > pageSize_) {
        return refuse(strCat("free list page ", page, " has a node outside the page"));
      }
      const char* node = bytes + at;
      const std::uint64_t low = loadNative<std::uint16_t>(node);
      const std::uint64_t high = loadNative<std::uint16_t>(node + 2);
      const std::uint16_t nodeFlags = loadNative<std::uint16_t>(node + 4);
      const std::uint16_t keySize = loadNative<std::uint16_t>(node + 6);
      if (branch) {
        // A branch node has no data size; its three 16-bit fields form a 48-bit child page number.
        // Low 5, high 1 and flags 0 give page 65541. Children are queued, not visited here,
        // because loading one would replace the page still being read.
        pending.emplace_back(low | (high << 16) | (std::uint64_t{nodeFlags} << 32),
                             static_cast<std::uint16_t>(levels - 1));
        continue;
      }
      const std::uint64_t dataSize = low | (high << 16);
      const std::size_t dataAt = std::size_t{at} + kNodeHeader + keySize;
      if ((nodeFlags & kBigDataNode) != 0) {
        if (dataAt + 8 > pageSize_) {
          return refuse(strCat("free list page ", page, " has a node outside the page"));
        }
        // The leaf holds just the run's first page number, while `dataSize` is the length of the
        // value stored there. The run is read into separate buffers, so `bytes` stays valid for
        // the remaining nodes.
        readOverflow(loadNative<std::uint64_t>(bytes + dataAt), dataSize);
      } else {
        if (dataAt + dataSize > pageSize_) {
          return refuse(strCat("free list page ", page, " has a node outside the page"));
        }
        takeIdList(std::string_view(bytes + dataAt, dataSize));
      }
    }
  }

  // A value too large for its leaf lives in a run of overflow pages.
  void readOverflow(std::uint64_t page, std::uint64_t dataSize) {
    // Rounds header plus data up to whole pages: with 4096-byte pages, 4080 bytes fit in 1 and
    // 4081 need 2.
    const std::uint64_t runPages = (kPageHeader - 1 + dataSize) / pageSize_ + 1;
    if (page >= filePages_ || runPages > filePages_ - page) {
      return refuse(
          strCat("free list overflow pages from ", page, " lie past the end of the file"));
    }
    char head[kPageHeader];
    if (!readExactly(fd_, page * pageSize_, head, sizeof head) ||
        (loadNative<std::uint16_t>(head + 10) & kOverflowPage) == 0) {
      return refuse(strCat("free list page ", page, " is not an overflow page"));
    }
    std::string data;
    try {
      data.resize(dataSize);
    } catch (const std::bad_alloc&) {
      return refuse("no memory to read the free list");
    }
    // Only the first page of a run has a header, so the value is one unbroken stretch of bytes
    // after it.
    if (!readExactly(fd_, page * pageSize_ + kPageHeader, data.data(), data.size())) {
      return refuse(strCat("free list overflow page ", page, " cannot be read"));
    }
    takeIdList(data);
  }

  // A count, then that many page numbers.
  void takeIdList(std::string_view data) {
    if (data.size() < 8) return refuse("a free list entry is too short");
    const auto count = loadNative<std::uint64_t>(data.data());
    // Dividing the size avoids the overflow that multiplying an untested count could cause. A
    // 24-byte entry allows a count of at most 2.
    if (count > data.size() / 8 - 1)
      return refuse("a free list entry counts more pages than it holds");
    for (std::uint64_t i = 1; i <= count; ++i) {
      const auto page = loadNative<std::uint64_t>(data.data() + 8 * i);
      if (page < from_) continue;
      try {
        found_.push_back(page);
      } catch (const std::bad_alloc&) {
        return refuse("no memory to read the free list");
      }
    }
  }

  int fd_;
  std::uint64_t pageSize_;
  std::uint64_t filePages_;
  std::uint64_t from_;
  std::vector<char> page_;
  std::vector<std::uint64_t> found_;
  std::uint64_t visited_ = 0;
  // Empty while all goes well; any text here stops both the page loop and the node loop.
  std::string problem_;
};

}  // namespace

// Offsets count from the start of the page, header included. The fields are returned as stored,
// without a range check.
std::optional<LmdbMeta> readLmdbMeta(int fd, std::uint64_t offset) {
  constexpr std::uint32_t kMagic = 0xBEEFC0DE;
  constexpr std::uint32_t kDataVersion = 1;
  // The meta record follows the page header; the free table's pad word holds the
  // page size.
  std::array<char, 152> meta{};
  if (!readExactly(fd, offset, meta.data(), meta.size())) return std::nullopt;
  if (loadNative<std::uint32_t>(meta.data() + 16) != kMagic ||
      loadNative<std::uint32_t>(meta.data() + 20) != kDataVersion) {
    return std::nullopt;
  }
  return LmdbMeta{
      loadNative<std::uint32_t>(meta.data() + 40),  loadNative<std::uint16_t>(meta.data() + 46),
      loadNative<std::uint64_t>(meta.data() + 80),  loadNative<std::uint64_t>(meta.data() + 128),
      loadNative<std::uint64_t>(meta.data() + 136), loadNative<std::uint64_t>(meta.data() + 144)};
}

LmdbFreeListRead readLmdbFreePages(int fd, std::uint64_t fileSize, std::uint32_t pageSize,
                                   std::uint64_t root, std::uint16_t depth, std::uint64_t from) {
  // Catches failed allocations without a handler of their own, such as the page buffer or the
  // stack of pending pages, and reports them as a problem.
  try {
    return FreeListReader(fd, fileSize, pageSize, from).run(root, depth);
  } catch (const std::bad_alloc&) {
    LmdbFreeListRead result;
    result.problem = "no memory to read the free list";
    return result;
  }
}

}  // namespace korvane::storage
