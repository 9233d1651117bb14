// stat: LMDB's statistics of every table, the log's header and the lock file's size.

#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include "admin/command_runners.h"
#include "admin/database_access.h"
#include "base/str_cat.h"
#include "engine/storage/layout_a/layout_a_store.h"
#include "engine/storage/layout_b/layout_b_store.h"

namespace korvane::admin {
namespace {

// Appends one table's figures, or a failure line in their place, so one unreadable table does not
// stop the report.
void tableStat(std::string& out, MDB_txn* txn, MDB_dbi dbi, std::string_view name) {
  MDB_stat s{};
  if (mdb_stat(txn, dbi, &s) != MDB_SUCCESS) {
    out += strCat("  ", name, ": mdb_stat FAILED\n");
    return;
  }
  out += strCat("  ", name, ":\n    entries=", s.ms_entries, " depth=", s.ms_depth,
                " branch_pages=", s.ms_branch_pages, " leaf_pages=", s.ms_leaf_pages,
                " overflow_pages=", s.ms_overflow_pages, " psize=", s.ms_psize, "\n");
}

// Describes the log by its first five bytes: the four of "TESW", then a version byte. A shorter
// file, an empty one included, is reported as legacy/headerless, and one that cannot be opened as
// none.
void walStat(std::string& out, const std::string& folder) {
  int fd = ::open((folder + "/wal.log").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    out += "  WAL: none\n";
  } else {
    struct stat info{};
    const std::uint64_t size =
        ::fstat(fd, &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    char head[5];
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    // The count is tested first, so head is compared only when it has been filled.
    if (got == 5 && std::string_view(head, 4) == "TESW") {
      char version[8];
      // The cast keeps a version byte of 0x80 or more from being sign-extended where char is
      // signed: it prints 80, not ffffff80, which would not fit in the eight bytes with its
      // terminator.
      std::snprintf(version, sizeof version, "%02x", static_cast<unsigned char>(head[4]));
      out += strCat("  WAL: TESW format 0x", version, ", size: ", size, " bytes\n");
    } else {
      out += strCat("  WAL: legacy/headerless, size: ", size, " bytes\n");
    }
  }
  struct stat lock{};
  if (::stat((folder + "/lock.mdb").c_str(), &lock) == 0) {
    out += strCat("  lock.mdb: size ", static_cast<std::uint64_t>(lock.st_size), " bytes\n");
  }
}

}  // namespace

// Collects the whole report in out and writes it once, so a failed open or a failed read
// transaction prints nothing. The table figures come from one read transaction and thus one
// snapshot; the file sizes are taken after it and can be newer. ctx.options.db must be set.
Result<void> runStat(AdminContext& ctx) {
  const std::string dataDir = ctx.dataDir();
  const std::string& name = *ctx.options.db;
  auto db = openDatabase(
      {.dataDir = dataDir, .name = name, .mapSize = ctx.mapSize, .access = Access::kRead});
  if (!db) return fail(db.error());
  std::string out = strCat("STAT: ", dataDir, "/", name, "\n");
  {
    auto access = db->service().beginReadAccess();
    if (!access) return fail(Error::LmdbTxnBeginFailed);
    MDB_txn* txn = access->txn();
    if (auto* b = dynamic_cast<storage::layout_b::LayoutBStore*>(&db->backend())) {
      // Starts at 1, so the table with value 0 is not listed.
      for (std::size_t t = 1; t < storage::layout_b::kTableCount; ++t) {
        tableStat(out, txn, b->dbi(static_cast<storage::layout_b::Table>(t)),
                  storage::layout_b::kTableNames[t]);
      }
    } else if (auto* a = dynamic_cast<storage::layout_a::LayoutAStore*>(&db->backend())) {
      using storage::layout_a::Table;
      tableStat(out, txn, a->dbi(Table::kMain), "default (vertices/edges/props)");
      for (Table t : {Table::kVertexLabels, Table::kEdgeLabels, Table::kIndexedProperties,
                      Table::kPropertyIndex}) {
        tableStat(out, txn, a->dbi(t), storage::layout_a::kTableNames[static_cast<std::size_t>(t)]);
      }
    }
  }
  walStat(out, db->folder());
  ctx.io.writeOut(out);
  return {};
}

}  // namespace korvane::admin
