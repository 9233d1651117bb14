/*
 * Prepares one bulk loader and runs it on a single file. The arguments are checked and the
 * database opened first; then the loader receives its service, batch size and two callbacks, one
 * for progress and one for opening input. The import type selects the load function and its buffer
 * and progress settings. Failed records turn the reply into an error, otherwise the totals are
 * sent.
 */
#include "server/admin/admin_import_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/log.h"
#include "base/posix.h"
#include "import/apoc_loader.h"
#include "import/csv_loader.h"
#include "import/graphson_loader.h"
#include "server/admin/admin_exchange_folder.h"
#include "server/admin/admin_import_report.h"
#include "server/admin/admin_reply.h"

namespace korvane::server::admin {

namespace {

constexpr std::uint64_t kDefaultBatchSize = 10000;

std::string_view orNull(const std::optional<std::string>& text) {
  return text ? std::string_view(*text) : std::string_view("null");
}

// "tab" is a tab, one byte is that byte, anything else a comma.
char delimiterOf(const std::optional<std::string>& text) {
  if (!text) return ',';
  if (*text == "tab") return '\t';
  // ";" gives a semicolon, while an empty text or a longer one such as "||" falls through to the
  // comma.
  if (text->size() == 1) return (*text)[0];
  return ',';
}

// A load error: refusals of the exchange folder end the command like its other
// refusals; anything else is answered with the error's bare name.
Result<void> replyLoadError(AdminRun& run, Error error) {
  if (isExchangeRefusal(error)) return fail(error);
  return sendAdminError(run.writer, errorName(error));
}

}  // namespace

Result<void> runImportFile(AdminRun& run, const AdminCommand& command) {
  // Only an explicit 0 is refused; a missing batch size takes the default further down.
  if (command.batchSize && *command.batchSize == 0) return fail(Error::InvalidBatchSize);
  KORVANE_TRY_VOID(checkExchangeName(command.file));
  log::debug(kAdminScope, "import_file: db=", command.dbName, " type=", command.importType,
             " file=", command.file, " label=", orNull(command.label),
             " entity=", orNull(command.entityType), " delim=", orNull(command.delimiter));

  auto service = run.registry.initDatabase(command.dbName);
  if (!service) {
    log::error(kAdminScope, "import_file: failed to open database '", command.dbName, "': error.",
               errorName(service.error()));
    return sendAdminError(run.writer, "Failed to open database");
  }
  log::debug(kAdminScope, "import_file: service ready for '", command.dbName, "'");

  import::Loader loader;
  // The loader holds a bare pointer, so `service` must stay in scope until the load has returned.
  loader.service = service->get();
  loader.batchSize = command.batchSize.value_or(kDefaultBatchSize);
  wire::ResultChunkWriter& writer = run.writer;
  loader.progressCallback = [&writer](std::uint64_t records, std::uint64_t batches) {
    reportImportProgress(writer, records, batches);
  };
  // Inputs come from the exchange folder only, opened by its rules.
  const std::string dataFolder = run.registry.dataFolder();
  // Captures `dataFolder` by reference, so that string must outlive every use of the loader.
  loader.openInput = [&dataFolder](const std::string& name) -> Result<int> {
    auto file = openExchangeFileForReading(dataFolder, name);
    if (!file) return fail(file.error());
    // Gives up ownership, since the wrapper would otherwise close the descriptor on return. From
    // here on it belongs to whoever called openInput.
    return file->release();
  };

  // A starting value only: each branch below either assigns a load result or returns.
  Result<import::LoadResult> result = fail(Error::Unexpected);
  if (command.importType == "graphson" || command.importType == "apoc") {
    loader.bufferSize = 524288;
    loader.progressInterval = 10000;
    result = command.importType == "graphson" ? import::loadGraphsonFile(loader, command.file)
                                              : import::loadApocFile(loader, command.file);
  } else if (command.importType != "csv") {
    return sendAdminError(run.writer, "unknown import_type; use csv, graphson, or apoc");
  } else {
    // The csv arguments are checked before the input file is opened, and the first one missing
    // decides the reply.
    if (!command.label) return sendAdminError(run.writer, "csv import requires label");
    if (command.label->empty()) {
      return sendAdminError(run.writer, "csv import label must not be empty");
    }
    if (!command.entityType) return sendAdminError(run.writer, "csv import requires entity_type");
    const bool edges = *command.entityType == "edge";
    // The header is read through the same openInput as the data, so the exchange folder's rules
    // hold for this first opening too.
    auto schema = import::buildSchemaFromHeader(command.file, *command.label, edges,
                                                delimiterOf(command.delimiter), loader.openInput);
    if (!schema) return replyLoadError(run, schema.error());
    loader.bufferSize = 262144;
    loader.progressInterval = 100000;
    std::vector<import::CsvFileLayout> files = {{command.file, std::move(*schema)}};
    // The loader takes two file lists, and the edge file goes in the second. Any entity type other
    // than exactly "edge" uses the first.
    result =
        edges ? import::loadCsvFiles(loader, {}, files) : import::loadCsvFiles(loader, files, {});
  }
  if (!result) return replyLoadError(run, result.error());

  // A single failed record is enough to make the reply an error, which carries the count and not
  // the other totals. The summary below therefore reports 0 errors.
  if (result->errors > 0) {
    log::error(kAdminScope, "import_file: ", result->errors, " records failed");
    return sendAdminError(run.writer, formatSkippedRecords(result->errors));
  }
  return sendAdminResult(run.writer, formatImportSummary({.records = result->totalRecords,
                                                          .errors = result->errors,
                                                          .batches = result->batches,
                                                          .elapsedNanos = result->elapsedNs}));
}

}  // namespace korvane::server::admin
