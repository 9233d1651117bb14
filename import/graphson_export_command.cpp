// graphson-export: a database, or the vertices a query selects with the edges between
// them, to a file of GraphSON lines.

#include "base/clock.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/query/script_execution.h"
#include "engine/query/tuning_environment.h"
#include "engine/values/gremlin_value.h"
#include "import/command_support.h"
#include "import/commands.h"
#include "import/graphson_export.h"
#include "import/summary.h"

namespace korvane::import {

namespace {

// Ten minutes in milliseconds (600000 / 1000 / 60 = 10); it limits the --query traversal, not the
// writing of the file.
constexpr std::uint64_t kDefaultTimeoutMs = 600000;

struct ExportOptions {
  std::string file;
  std::string database;
  // Kept optional because absence has a meaning of its own: with no query the whole database is
  // exported, while a --query given without text is still run as a query.
  std::optional<std::string> query;
  std::uint64_t timeoutMs = kDefaultTimeoutMs;
};

// Walks the flags in the order given, so a repeated flag keeps its last value. A missing --output
// is not noticed here; runGraphsonExport checks for it.
Result<ExportOptions> readExportOptions(const cli::ParsedArgs& args) {
  ExportOptions options;
  for (const cli::FlagValue& given : args.values) {
    const std::string_view name = flagName(args, given);
    const std::string value = given.value.value_or("");
    if (name == "output") {
      options.file = value;
    } else if (name == "db") {
      options.database = value;
    } else if (name == "query") {
      options.query = value;
    } else if (name == "timeout") {
      auto ms = parseCount(value);
      if (!ms) {
        log::error("main", "--timeout must be a number of milliseconds");
        return fail(Error::InvalidTimeout);
      }
      options.timeoutMs = *ms;
    }
  }
  return options;
}

// The vertex ids a query selects, in result order. The query runs as a read-only
// session: a query that would write is refused (ReadOnlySession) before it changes
// anything.
Result<std::vector<std::uint64_t>> selectVertices(OpenDatabase& opened, std::string_view database,
                                                  const std::string& query,
                                                  std::uint64_t timeoutMs) {
  // The request holds only a pointer to this environment, so it has to stay alive until
  // runGremlinScript returns.
  query::MapEnvironment environment;
  environment.values.emplace(std::string(query::kTraversalTimeoutVariable), strCat(timeoutMs));
  query::ScriptRequest request;
  request.database = database;
  request.script = query;
  request.pagingFlag = 0;
  request.readOnlySession = true;
  request.environment = &environment;
  bool scalar = false;
  query::InterpretResult result = query::runGremlinScript(opened.registry(), request, &scalar);
  if (!result.ok()) return fail(*result.error);

  std::vector<std::uint64_t> ids;
  const values::GremlinValue& value = result.value;
  // A query may end in one vertex or in a list. List items that are not vertices are passed over
  // and repeats are kept, so a list of vertex 4, a text, vertex 9 and vertex 4 gives 4, 9, 4. Any
  // other kind of result is an error, whereas a list without a vertex gives only a warning and an
  // empty selection.
  if (const auto* vertex = value.getIf<values::ValueKind::kVertex>()) {
    ids.push_back(vertex->id);
  } else if (const auto* list = value.getIf<values::ValueKind::kList>()) {
    for (const values::GremlinValue& item : list->items) {
      if (const auto* v = item.getIf<values::ValueKind::kVertex>()) ids.push_back(v->id);
    }
    if (ids.empty()) log::warn("main", "--query matched 0 vertices; export will be empty");
  } else {
    log::error("main", "--query must select vertices (e.g. g.V()...); got a non-vertex result");
    return fail(Error::QueryDidNotSelectVertices);
  }
  return ids;
}

}  // namespace

Result<void> runGraphsonExport(const CommandContext& context, const cli::ParsedArgs& args) {
  auto options = readExportOptions(args);
  if (!options) return fail(options.error());
  if (options->file.empty()) {
    log::error("main", "graphson-export requires --output <path.json>");
    return fail(Error::MissingFile);
  }
  const std::string& database = chosenDatabase(context, options->database);
  auto opened = OpenDatabase::open(context, database, std::nullopt, false);
  if (!opened) return fail(opened.error());

  // Stays empty without --query. The query runs before the output is created, so a refused or
  // failing query returns with the output path untouched.
  std::optional<std::vector<std::uint64_t>> selection;
  if (options->query) {
    log::info("main", "GraphSON scoped export: db '", database, "' query '", *options->query,
              "' → ", options->file);
    auto ids = selectVertices(*opened, database, *options->query, options->timeoutMs);
    if (!ids) return fail(ids.error());
    selection = std::move(*ids);
  } else {
    log::info("main", "GraphSON export: db '", database, "' → ", options->file);
  }

  // Started after the query, so the elapsed time covers creating, writing and closing the file
  // only.
  const std::int64_t start = monotonicNanos();
  auto file = ExportFile::create(options->file);
  if (!file) return fail(file.error());
  // A null selection means every vertex, an empty one means none; a query that matched nothing
  // must therefore still pass a pointer.
  auto counts = writeGraphsonExport(opened->service(), *file, selection ? &*selection : nullptr,
                                    options->file);
  if (!counts) return fail(counts.error());
  // Close gives the file its final name, so it must succeed before the summary reports a complete
  // export. The error returns above skip it, and the unfinished file is then dropped.
  KORVANE_TRY_VOID(file->close());
  const auto elapsed = static_cast<std::uint64_t>(monotonicNanos() - start);

  logBlankLine();
  log::info("main", "========== GRAPHSON EXPORT COMPLETE ==========");
  log::info("main", "  Database  ", database);
  log::info("main", "  File      ", options->file);
  log::info("main", "  Vertices: ", counts->vertices);
  log::info("main", "  Edges:    ", counts->edges);
  // Nanoseconds to seconds with two decimals: 1500000000 is shown as 1.50s.
  log::info("main", "  Elapsed:  ", formatFixed(static_cast<double>(elapsed) / 1e9, 2), "s");
  // 46 signs, the width of the title line above.
  log::info("main", std::string(46, '='));
  return {};
}

}  // namespace korvane::import
