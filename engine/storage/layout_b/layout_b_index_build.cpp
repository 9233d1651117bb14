// The index build: scan the property rows of one element kind, keep the rows of
// indexed keys, sort them (in memory, or through spilled runs and a k-way merge) and
// write them into the emptied index table in key order with MDB_APPEND.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <queue>

#include "base/byte_order.h"
#include "base/clock.h"
#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_cursor.h"
#include "engine/storage/layout_b/layout_b_index.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal_file.h"

namespace korvane::storage::layout_b {

namespace {

constexpr std::string_view kScope = "lmdb_b";
constexpr std::size_t kFileBufferSize = 64 * 1024;

struct KindTables {
  std::string_view word;
  Table elements;
  Table dictionary;
  Table properties;
  Table index;
};

KindTables tablesOf(ElementKind kind) {
  if (kind == ElementKind::kVertex) {
    return {"vertex", Table::kVertices, Table::kVertexPropertyDict, Table::kVertexProperties,
            Table::kVertexIndex};
  }
  return {"edge", Table::kEdges, Table::kEdgePropertyDict, Table::kEdgeProperties,
          Table::kEdgeIndex};
}

Result<void> writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errorFromFileErrno(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

// Rows buffered back to back, with one (offset, length) handle each.
struct RowBuffer {
  std::string bytes;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> handles;

  std::string_view row(const std::pair<std::uint32_t, std::uint16_t>& h) const {
    return std::string_view(bytes).substr(h.first, h.second);
  }
  void sort() {
    std::sort(handles.begin(), handles.end(),
              [this](const auto& a, const auto& b) { return compareIndexRows(row(a), row(b)); });
  }
  void clear() {
    bytes.clear();
    handles.clear();
  }
};

// The run folder and its files. Only what this build created is removed, on every
// path out of the build.
class RunFiles {
 public:
  RunFiles(std::string databaseFolder, std::string_view word, std::string explicitDirectory)
      : databaseFolder_(std::move(databaseFolder)),
        word_(word),
        directory_(std::move(explicitDirectory)) {}
  ~RunFiles() {
    for (const std::string& path : paths_) ::unlink(path.c_str());
    if (madeDirectory_) ::rmdir(directory_.c_str());
  }
  RunFiles(const RunFiles&) = delete;
  RunFiles& operator=(const RunFiles&) = delete;

  const std::vector<std::string>& paths() const { return paths_; }
  const std::string& directory() const { return directory_; }
  bool madeDirectory() const { return madeDirectory_; }

  // Sorts the buffered rows and writes them as the next run file.
  Result<std::uint64_t> spill(RowBuffer& rows) {
    KORVANE_TRY_VOID(makeDirectory());
    rows.sort();
    std::string path = strCat(directory_, "/idx_run_", counter_, ".bin");
    ++counter_;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return fail(fileError(errno, "create", path));
    paths_.push_back(path);
    std::string out;
    out.reserve(kFileBufferSize);
    for (const auto& handle : rows.handles) {
      appendBe16(out, handle.second);
      out.append(rows.row(handle));
      if (out.size() >= kFileBufferSize - kIndexRowCapacity - 2) {
        KORVANE_TRY_VOID(writeAll(fd.get(), out.data(), out.size()));
        out.clear();
      }
    }
    KORVANE_TRY_VOID(writeAll(fd.get(), out.data(), out.size()));
    KORVANE_TRY_VOID(fd.close());
    const std::uint64_t count = rows.handles.size();
    rows.clear();
    return count;
  }

 private:
  Result<void> makeDirectory() {
    if (madeDirectory_) return {};
    if (directory_.empty()) {
      // mkdtemp picks a name that did not exist and creates it in one step.
      std::string pattern = strCat(databaseFolder_, "/", word_, "_reindex_runs.XXXXXX");
      if (::mkdtemp(pattern.data()) == nullptr) return fail(errorFromFileErrno(errno));
      directory_ = std::move(pattern);
    } else if (::mkdir(directory_.c_str(), 0700) != 0) {
      // Someone else's folder: never written into, never removed.
      if (errno == EEXIST) return fail(Error::PathAlreadyExists);
      return fail(fileError(errno, "mkdir", directory_));
    }
    madeDirectory_ = true;
    return {};
  }

  std::string databaseFolder_;
  std::string word_;
  std::string directory_;
  bool madeDirectory_ = false;
  std::vector<std::string> paths_;
  std::uint64_t counter_ = 0;
};

// Reads one run file row by row through a buffer.
class RunReader {
 public:
  Result<void> open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(fileError(errno, "open", path));
    fd_ = std::make_unique<UniqueFd>(fd);
    buffer_.resize(kFileBufferSize);
    return advance();
  }
  bool exhausted() const { return exhausted_; }
  std::string_view row() const { return std::string_view(row_.data(), rowLength_); }

  // Reads the next row; a file that ends inside a record ends the run.
  Result<void> advance() {
    char head[2];
    auto got = read(head, 2);
    if (!got) return fail(got.error());
    if (!*got) {
      exhausted_ = true;
      return {};
    }
    const std::size_t length = loadBe16(head);
    if (length > kIndexRowCapacity) return fail(Error::InputOutput);
    got = read(row_.data(), length);
    if (!got) return fail(got.error());
    if (!*got) {
      exhausted_ = true;
      return {};
    }
    rowLength_ = length;
    return {};
  }

 private:
  // Fills `out` with `n` bytes; false when the file ends first.
  Result<bool> read(char* out, std::size_t n) {
    while (n > 0) {
      if (begin_ == end_) {
        ssize_t got = ::read(fd_->get(), buffer_.data(), buffer_.size());
        if (got < 0) {
          if (errno == EINTR) continue;
          return fail(errorFromFileErrno(errno));
        }
        if (got == 0) return false;
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      const std::size_t take = std::min(n, end_ - begin_);
      std::memcpy(out, buffer_.data() + begin_, take);
      begin_ += take;
      out += take;
      n -= take;
    }
    return true;
  }

  std::unique_ptr<UniqueFd> fd_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::array<char, kIndexRowCapacity> row_{};
  std::size_t rowLength_ = 0;
  bool exhausted_ = false;
};

Result<void> emptyTable(MDB_txn* txn, MDB_dbi dbi) {
  if (int rc = mdb_drop(txn, dbi, 0); rc != MDB_SUCCESS) {
    return fail(lmdbError(rc, Error::LmdbDropFailed));
  }
  return {};
}

// Writes rows into the emptied index table; they arrive in ascending order, so the
// append path applies. A row out of order still goes in with a plain put.
class RowWriter {
 public:
  RowWriter(const IndexBuildOptions& options, std::string_view word, std::int64_t startMs)
      : options_(options), word_(word), startMs_(startMs) {}

  Result<void> open(MDB_txn* txn, MDB_dbi dbi) {
    auto cursor = Cursor::open(txn, dbi, Error::LmdbCursorOpenFailed, Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    cursor_ = std::move(*cursor);
    return {};
  }

  Result<void> write(std::string_view row) {
    MDB_val key = valOf(row);
    MDB_val empty{0, nullptr};
    if (mdb_cursor_put(cursor_.get(), &key, &empty, MDB_APPEND) != MDB_SUCCESS) {
      key = valOf(row);
      if (int rc = mdb_cursor_put(cursor_.get(), &key, &empty, 0); rc != MDB_SUCCESS) {
        return fail(
            lmdbError(rc, Error::LmdbPutFailed, mdb_txn_env(mdb_cursor_txn(cursor_.get()))));
      }
    }
    ++written_;
    if (options_.logProgress && options_.progressEvery != 0 &&
        written_ % options_.progressEvery == 0) {
      log::info(kScope, "create-index: ", word_, " wrote ", written_, " index rows, elapsed ",
                elapsedSeconds(), "s");
    }
    return {};
  }

  std::uint64_t written() const { return written_; }
  std::int64_t elapsedSeconds() const { return (monotonicMillis() - startMs_) / 1000; }

 private:
  const IndexBuildOptions& options_;
  std::string_view word_;
  std::int64_t startMs_;
  Cursor cursor_;
  std::uint64_t written_ = 0;
};

Result<void> mergeRuns(const std::vector<std::string>& paths, RowWriter& writer) {
  std::vector<RunReader> readers(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) KORVANE_TRY_VOID(readers[i].open(paths[i]));
  // The smallest current row on top; on equal rows the earlier run first.
  auto after = [&readers](std::size_t a, std::size_t b) {
    std::string_view ra = readers[a].row();
    std::string_view rb = readers[b].row();
    if (compareIndexRows(rb, ra)) return true;
    if (compareIndexRows(ra, rb)) return false;
    return a > b;
  };
  std::priority_queue<std::size_t, std::vector<std::size_t>, decltype(after)> heap(after);
  for (std::size_t i = 0; i < readers.size(); ++i) {
    if (!readers[i].exhausted()) heap.push(i);
  }
  while (!heap.empty()) {
    const std::size_t top = heap.top();
    heap.pop();
    KORVANE_TRY_VOID(writer.write(readers[top].row()));
    KORVANE_TRY_VOID(readers[top].advance());
    if (!readers[top].exhausted()) heap.push(top);
  }
  return {};
}

Result<IndexBuildStats> buildIndexUnchecked(LayoutBStore& store, Transaction txn, ElementKind kind,
                                            const IndexBuildOptions& options) {
  const KindTables tables = tablesOf(kind);
  IndexBuildStats stats;

  auto entries = scanIndexKeys(txn, store.dbi(Table::kCatalog));
  if (!entries) return fail(entries.error());
  std::vector<std::uint16_t> propertyIds;
  for (const IndexListing& entry : *entries) {
    if (entry.element != tables.word) continue;
    auto id = store.dictLookup(txn, tables.dictionary, entry.propertyKey);
    if (!id) return fail(id.error());
    // A key no element has used yet has no rows to index.
    if (*id) propertyIds.push_back(**id);
  }
  std::sort(propertyIds.begin(), propertyIds.end());
  propertyIds.erase(std::unique(propertyIds.begin(), propertyIds.end()), propertyIds.end());
  if (propertyIds.empty()) {
    KORVANE_TRY_VOID(emptyTable(txn, store.dbi(tables.index)));
    return stats;
  }

  RunFiles runs(std::string(store.path()), tables.word, options.runDirectory);
  RowBuffer buffer;
  const std::int64_t startMs = monotonicMillis();
  auto elapsed = [startMs] { return (monotonicMillis() - startMs) / 1000; };
  const std::size_t runRows = std::max<std::size_t>(options.runRows, 1);

  {
    auto cursor = Cursor::open(txn, store.dbi(tables.properties), Error::LmdbCursorOpenFailed,
                               Error::LmdbCursorGetFailed);
    if (!cursor) return fail(cursor.error());
    std::uint64_t lastElement = 0;
    bool lastKnown = false;
    bool lastExists = false;
    std::array<std::uint8_t, kIndexRowCapacity> row{};
    for (auto entry = cursor->first();; entry = cursor->next()) {
      if (!entry) return fail(entry.error());
      if (!*entry) break;
      const auto [key, value] = **entry;
      ++stats.scanned;
      if (options.logProgress && options.progressEvery != 0 &&
          stats.scanned % options.progressEvery == 0) {
        log::info(kScope, "create-index: ", tables.word, " scanned ", stats.scanned,
                  " property rows, queued ", stats.queued, " index rows, elapsed ", elapsed(), "s");
      }
      if (key.size() < 10) continue;
      const std::uint16_t propertyId = loadBe16(key.data() + 8);
      if (!std::binary_search(propertyIds.begin(), propertyIds.end(), propertyId)) continue;
      const std::uint64_t elementId = loadBe64(key.data());
      if (!lastKnown || elementId != lastElement) {
        auto exists = store.get(txn, tables.elements, u64Key(elementId));
        if (!exists) return fail(exists.error());
        lastElement = elementId;
        lastKnown = true;
        lastExists = exists->has_value();
      }
      if (!lastExists) continue;
      auto decoded = decodeSortableValue(value);
      if (!decoded) continue;
      const std::size_t length =
          buildIndexRow(labelIdOf(elementId), propertyId, *decoded, counterOf(elementId), row);
      if (buffer.handles.size() >= runRows) {
        auto spilled = runs.spill(buffer);
        if (!spilled) return fail(spilled.error());
        stats.runRows.push_back(*spilled);
        ++stats.runsSpilledDuringScan;
      }
      if (buffer.bytes.size() > UINT32_MAX - kIndexRowCapacity) return fail(Error::OutOfMemory);
      buffer.handles.emplace_back(static_cast<std::uint32_t>(buffer.bytes.size()),
                                  static_cast<std::uint16_t>(length));
      buffer.bytes.append(reinterpret_cast<const char*>(row.data()), length);
      ++stats.queued;
    }
  }

  KORVANE_TRY_VOID(emptyTable(txn, store.dbi(tables.index)));
  if (options.logProgress) {
    log::info(kScope, "create-index: sorting ", stats.queued, " index rows after ", stats.scanned,
              " property rows");
  }

  RowWriter writer(options, tables.word, startMs);
  KORVANE_TRY_VOID(writer.open(txn, store.dbi(tables.index)));
  if (runs.paths().empty()) {
    buffer.sort();
    for (const auto& handle : buffer.handles) KORVANE_TRY_VOID(writer.write(buffer.row(handle)));
  } else {
    if (!buffer.handles.empty()) {
      auto spilled = runs.spill(buffer);
      if (!spilled) return fail(spilled.error());
      stats.runRows.push_back(*spilled);
    }
    KORVANE_TRY_VOID(mergeRuns(runs.paths(), writer));
  }
  stats.written = writer.written();
  if (options.logProgress) {
    log::info(kScope, "create-index: ", tables.word, " complete, scanned ", stats.scanned,
              ", wrote ", stats.written, ", elapsed ", elapsed(), "s");
  }
  if (runs.madeDirectory()) stats.runDirectory = runs.directory();
  return stats;
}

}  // namespace

bool compareIndexRows(std::string_view a, std::string_view b) { return a < b; }

Result<IndexBuildStats> buildIndex(LayoutBStore& store, Transaction txn, ElementKind kind,
                                   const IndexBuildOptions& options) {
  try {
    return buildIndexUnchecked(store, txn, kind, options);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> LayoutBStore::rebuildIndexes(Transaction txn, ElementKind kind) {
  IndexBuildOptions options;
  options.logProgress = logIndexProgress();
  auto built = buildIndex(*this, txn, kind, options);
  if (!built) return fail(built.error());
  return {};
}

}  // namespace korvane::storage::layout_b
