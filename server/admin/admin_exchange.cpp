// export_file, import_ndjson and import_file: moving a database's content through the
// exchange folder.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>

#include "base/log.h"
#include "exchange/ndjson_export.h"
#include "exchange/ndjson_import.h"
#include "exchange/store_access.h"
#include "server/admin/admin_exchange_folder.h"
#include "server/admin/admin_handlers.h"
#include "server/admin/admin_import_file.h"
#include "server/admin/admin_reply.h"

namespace korvane::server::admin {

using exchange::exportNdjson;
using exchange::importNdjson;
using exchange::ServiceTransactions;

namespace {

constexpr std::string_view kReaderScope = "admin";

void logExportFailure(const AdminCommand& command, Error error) {
  log::error(kAdminScope, "export_file: '", command.dbName, "' to '", command.file,
             "' failed: error.", errorName(error));
}

// Failures leave by two routes. Refused names and a closed environment return as errors, for the
// caller to answer; the others are logged in detail, while the client gets only a short reply.
Result<void> exportFile(AdminRun& run, const AdminCommand& command) {
  // Checked before the database is looked up, so a bad file name is refused without opening
  // anything.
  KORVANE_TRY_VOID(checkExchangeName(command.file));
  auto service = openExistingDatabase(run.registry, command.dbName);
  if (!service) return fail(service.error());
  // The lookup has two levels: an error in the Result was returned above, while a null pointer
  // inside a successful Result means there is no such database.
  if (!*service) return sendAdminError(run.writer, "Database not found");

  // One read transaction for the whole export: the file shows one state of the
  // database while writers go on.
  auto txn = (*service)->beginReadAccess();
  if (!txn) {
    if (txn.error() == Error::EnvClosed) return fail(txn.error());
    logExportFailure(command, txn.error());
    return sendAdminError(run.writer, "Export failed");
  }
  storage::GraphStore& graph = txn->graph();
  auto file = createExchangeFile(run.registry.dataFolder(), command.file);
  if (!file) {
    if (isExchangeRefusal(file.error())) return fail(file.error());
    logExportFailure(command, file.error());
    return sendAdminError(run.writer, "Export failed");
  }
  auto exported = exportNdjson(graph, txn->txn(), file->fd());
  // The commit runs only after a complete export, since it is what renames the new file over the
  // old one. After a failed export `closed` stays a success, so the log line below picks the
  // export's own error.
  Result<void> closed = exported ? file->commit() : Result<void>{};
  if (!exported || !closed) {
    logExportFailure(command, !exported ? exported.error() : closed.error());
    return sendAdminError(run.writer, "Export failed");
  }
  return sendAdminOk(run.writer, "Exported");
}

void logCannotRead(const AdminCommand& command, Error error) {
  log::error(kAdminScope, "import_ndjson: cannot read '", command.file, "': error.",
             errorName(error));
}

}  // namespace

Result<std::string> readWholeExchangeFile(int fd, std::uint64_t size, std::string_view name) {
  std::string text;
  try {
    // A size of 0 gives an empty string, skips the read loop and returns successfully. A size
    // beyond what a string can hold throws length_error rather than bad_alloc, and both become
    // OutOfMemory.
    text.resize(size);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  } catch (const std::length_error&) {
    return fail(Error::OutOfMemory);
  }
  std::size_t done = 0;
  // One read may return fewer bytes than asked, so `done` moves on until the buffer is full. With
  // size 10, reads of 6 and 4 finish; a read of 6 followed by 0 leaves `done` at 6 and ends in
  // ShortRead. An interrupted read is simply repeated.
  while (done < text.size()) {
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return fail(Error::ReadFailed);
    }
  }
  if (done < text.size()) {
    log::error(kReaderScope, "import: expected ", size, " bytes from '", name, "' but only read ",
               done, " -- refusing to import a truncated file");
    return fail(Error::ShortRead);
  }
  return text;
}

namespace {

Result<void> importNdjsonFile(AdminRun& run, const AdminCommand& command) {
  KORVANE_TRY_VOID(checkExchangeName(command.file));
  auto service = run.registry.initDatabase(command.dbName);
  if (!service) {
    log::error(kAdminScope, "import_ndjson: failed to open database '", command.dbName, "': error.",
               errorName(service.error()));
    return sendAdminError(run.writer, "Failed to open database");
  }

  // The lambda gathers the open, stat and read failures into one Result handled once below, and
  // its file handle goes out of scope before the import starts.
  auto text = [&]() -> Result<std::string> {
    auto file = openExchangeFileForReading(run.registry.dataFolder(), command.file);
    if (!file) return fail(file.error());
    struct stat info{};
    if (::fstat(file->get(), &info) != 0) return fail(Error::InputOutput);
    // The size comes from the open descriptor, not from the path, so it belongs to the very file
    // being read. Bytes appended after the fstat are not read.
    return readWholeExchangeFile(file->get(), static_cast<std::uint64_t>(info.st_size),
                                 command.file);
  }();
  if (!text) {
    if (isExchangeRefusal(text.error())) return fail(text.error());
    logCannotRead(command, text.error());
    return sendAdminError(run.writer, "Cannot read the file");
  }

  // Handed to the importer by pointer, so it has to live until importNdjson returns.
  ServiceTransactions transactions(**service);
  auto imported = importNdjson((*service)->graph(), *text, &transactions);
  if (imported) return sendAdminOk(run.writer, "Imported");
  const Error error = imported.error();
  log::error(kAdminScope, "import_ndjson: '", command.file, "' into '", command.dbName,
             "' failed: error.", errorName(error));
  // A malformed line gets a fixed code and a text pointing to the log; any other error sends its
  // own name as the code.
  if (error == Error::MalformedImportLine) {
    return sendAdminErrorCode(
        run.writer, "MalformedImportLine",
        "Import aborted on the first invalid NDJSON line; see engine log for line number");
  }
  return sendAdminErrorCode(run.writer, errorName(error), "Import failed");
}

}  // namespace

Result<void> runExchangeCommand(AdminRun& run, const AdminCommand& command) {
  switch (command.kind) {
    case AdminCommandKind::kExportFile: return exportFile(run, command);
    case AdminCommandKind::kImportNdjson: return importNdjsonFile(run, command);
    case AdminCommandKind::kImportFile: return runImportFile(run, command);
    // The dispatcher in admin_execute.cpp routes just the three kinds above to this function, so
    // another kind arriving here means the two switches disagree.
    default: return fail(Error::Unexpected);
  }
}

}  // namespace korvane::server::admin
