// export and import: the NDJSON graph dump of a database folder.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "admin/index_build.h"
#include "base/log.h"
#include "base/posix.h"
#include "cli/layout_format.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal_file.h"
#include "exchange/ndjson_export.h"
#include "exchange/ndjson_import.h"
#include "exchange/store_access.h"

namespace korvane::admin {
namespace {

// Reads a dump through one fixed buffer: a line must fit in it with its line feed.
// Longer lines are skipped with a warning (and counted, so later line numbers stay
// those of the file).
class FileLineSource final : public exchange::NdjsonLineSource {
 public:
  explicit FileLineSource(int fd, std::size_t bufferSize = kImportBufferSize)
      : fd_(fd), buffer_(bufferSize) {}

  static constexpr std::size_t kImportBufferSize = 4 * 1024 * 1024;

  std::uint64_t skipped() const { return skipped_; }

  Result<std::optional<exchange::NdjsonLine>> next() override {
    for (;;) {
      if (auto lf = findLineFeed()) {
        std::string_view line(buffer_.data() + start_, *lf - start_);
        start_ = *lf + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return exchange::NdjsonLine{line, ++number_};
      }
      if (eof_) {
        if (start_ == end_) return std::nullopt;
        std::string_view line(buffer_.data() + start_, end_ - start_);
        start_ = end_;
        return exchange::NdjsonLine{line, ++number_};
      }
      if (start_ == 0 && end_ == buffer_.size()) {
        KORVANE_TRY_VOID(skipLongLine());
        continue;
      }
      KORVANE_TRY_VOID(fill());
    }
  }

 private:
  std::optional<std::size_t> findLineFeed() const {
    const void* at = std::memchr(buffer_.data() + start_, '\n', end_ - start_);
    if (at == nullptr) return std::nullopt;
    return static_cast<std::size_t>(static_cast<const char*>(at) - buffer_.data());
  }

  // Moves what is left to the front and reads behind it.
  Result<void> fill() {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    }
    for (;;) {
      ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(errorFromFileErrno(errno));
      if (n == 0) eof_ = true;
      end_ += static_cast<std::size_t>(n);
      return {};
    }
  }

  Result<void> skipLongLine() {
    log::warn(kAdminScope, "import: line exceeds read buffer (", buffer_.size(),
              " bytes); skipping");
    ++number_;
    ++skipped_;
    for (;;) {
      start_ = end_ = 0;
      KORVANE_TRY_VOID(fill());
      if (auto lf = findLineFeed()) {
        start_ = *lf + 1;
        return {};
      }
      if (eof_) {
        start_ = end_;
        return {};
      }
    }
  }

  int fd_;
  std::vector<char> buffer_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  std::size_t number_ = 0;
  std::uint64_t skipped_ = 0;
};

}  // namespace

Result<void> runExport(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  auto db = openDatabase(
      {.dataDir = dataDir, .name = name, .mapSize = ctx.mapSize, .access = Access::kRead});
  if (!db) return fail(db.error());
  UniqueFd file;
  if (ctx.options.output) {
    file.reset(::open(ctx.options.output->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file.valid()) return fail(fileError(errno, "create", *ctx.options.output));
  }
  const int output = file.valid() ? file.get() : STDOUT_FILENO;
  {
    auto access = db->service().beginReadAccess();
    if (!access) return fail(access.error());
    auto written = exchange::exportNdjson(db->graph(), access->txn(), output);
    if (!written) return fail(written.error());
  }
  if (file.valid()) {
    if (::fsync(file.get()) != 0) return fail(fileError(errno, "fsync", *ctx.options.output));
    KORVANE_TRY_VOID(file.close());
  }
  log::info(kAdminScope, "export complete: ", dataDir, "/", name);
  return {};
}

Result<void> runImport(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  storage::StorageLayout newLayout = storage::StorageLayout::kLayoutB;
  if (ctx.options.layout) {
    auto parsed = cli::parseLayoutFormat(*ctx.options.layout,
                                         [&](std::string_view text) { ctx.io.writeErr(text); });
    if (!parsed) return fail(parsed.error());
    if (*parsed == cli::kLayoutFormatA) newLayout = storage::StorageLayout::kLayoutA;
  }
  UniqueFd input(::open(ctx.options.file->c_str(), O_RDONLY | O_CLOEXEC));
  if (!input.valid()) return fail(fileError(errno, "open", *ctx.options.file));
  auto db = openDatabase({.dataDir = dataDir,
                          .name = name,
                          .mapSize = ctx.mapSize,
                          .access = Access::kWrite,
                          .create = true,
                          .newLayout = newLayout,
                          .force = ctx.options.force});
  if (!db) return fail(db.error());
  FileLineSource lines(input.get());
  exchange::ServiceTransactions transactions(db->service());
  auto imported = exchange::importNdjsonLines(db->graph(), lines, &transactions);
  if (!imported) return fail(imported.error());

  if (auto* store = dynamic_cast<storage::layout_b::LayoutBStore*>(&db->backend())) {
    auto access = db->service().beginWriteAccess();
    if (!access) return fail(Error::LmdbTxnBeginFailed);
    auto entries = prepareDocumentIndexes(*store, access->txn());
    if (!entries) return fail(entries.error());
    if (!access->commit()) return fail(Error::LmdbTxnCommitFailed);
    log::info(kAdminScope, "import: prepared serializer indexes (", *entries, " entries)");
  }
  if (lines.skipped() > 0) {
    // The rest is in, but the dump was not loaded whole: that is no success.
    log::error(kAdminScope, "import: ", lines.skipped(), " line(s) too long were not imported");
    return fail(Error::ImportLinesSkipped);
  }
  return {};
}

}  // namespace korvane::admin
