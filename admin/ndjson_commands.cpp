// export and import: the NDJSON graph dump of a database folder.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "admin/index_build.h"
#include "base/line_reader.h"
#include "base/log.h"
#include "base/output_file.h"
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
  static constexpr std::size_t kImportBufferSize = 4 * 1024 * 1024;

  explicit FileLineSource(LineReader reader) : reader_(std::move(reader)) {}

  std::uint64_t skipped() const { return skipped_; }

  Result<std::optional<exchange::NdjsonLine>> next() override {
    for (;;) {
      auto next = reader_.next();
      if (!next) return fail(next.error());
      switch (next->event) {
        case LineReader::Event::kEnd: return std::nullopt;
        case LineReader::Event::kTooLong:
          log::warn(kAdminScope, "import: line exceeds read buffer (", kImportBufferSize,
                    " bytes); skipping");
          ++skipped_;
          continue;
        case LineReader::Event::kLine: {
          // A last line without a line feed keeps its carriage return.
          const std::string_view line = next->newline ? trimCarriageReturn(next->line) : next->line;
          return exchange::NdjsonLine{line, next->number};
        }
      }
    }
  }

 private:
  LineReader reader_;
  std::uint64_t skipped_ = 0;
};

}  // namespace

Result<void> runExport(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  auto db = openDatabase(
      {.dataDir = dataDir, .name = name, .mapSize = ctx.mapSize, .access = Access::kRead});
  if (!db) return fail(db.error());
  // A dump file is made new beside its name and renamed over it once whole: what was
  // placed at that name is never written through, and a failed export leaves it be.
  std::optional<OutputFile> file;
  if (ctx.options.output) {
    auto created = OutputFile::create(*ctx.options.output, ExistingOutput::kReplace);
    if (!created) return fail(created.error());
    file.emplace(std::move(*created));
  }
  const int output = file ? file->fd() : STDOUT_FILENO;
  {
    auto access = db->service().beginReadAccess();
    if (!access) return fail(access.error());
    auto written = exchange::exportNdjson(db->graph(), access->txn(), output);
    if (!written) return fail(written.error());
  }
  if (file) KORVANE_TRY_VOID(file->commit());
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
  auto reader = LineReader::over(std::move(input), FileLineSource::kImportBufferSize,
                                 LineReader::LastLine::kNeedsRoomForNewline);
  if (!reader) return fail(reader.error());
  FileLineSource lines(std::move(*reader));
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
