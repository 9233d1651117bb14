/*
 * Turns a folder's file names into a dataset description and hands it to the loader of the
 * database's layout. Files are told apart by the spelling of their names alone; the scan sorts
 * those names, groups vertex files by type and keeps edge files as a flat list. The import entry
 * point runs the scan first and stops on an empty result before it makes a loader. File contents
 * are not read here, so a bad header or row first shows up in the chosen loader.
 */
#include "import/ldbc_dataset.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "base/log.h"
#include "base/posix.h"
#include "engine/storage/service.h"
#include "engine/storage/wal_file.h"
#include "import/layout_a_dataset_loader.h"
#include "import/layout_b_bulk_loader.h"

namespace korvane::import {

namespace {
constexpr std::string_view kScope = "ldbc_format_loader";

// Empty text is not a number, so the empty piece in "person__0.csv" stops the stripping of numeric
// pieces.
bool allDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}
}  // namespace

// Cuts the stem at underscores, drops the numeric pieces at its end and decides by how many are
// left. "person_knows_person_0_0.csv" gives five pieces, of which three are kept: an edge file.
// Other counts than one or three stay kNone, so a type or label cannot itself contain an
// underscore.
LdbcFileName classifyLdbcFileName(std::string_view name) {
  LdbcFileName out;
  if (name.size() < 4 || !name.ends_with(".csv")) return out;
  std::string_view stem = name.substr(0, name.size() - 4);
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    std::size_t end = stem.find('_', start);
    pieces.push_back(stem.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() > 8) return out;
  std::size_t kept = pieces.size();
  while (kept > 0 && allDigits(pieces[kept - 1])) --kept;
  // At least one numeric piece is required: "person.csv" keeps its single piece and is passed
  // over.
  if (kept == pieces.size()) return out;
  if (kept == 1) {
    out.kind = LdbcFileName::Kind::kVertex;
    out.type = std::string(pieces[0]);
  } else if (kept == 3) {
    out.kind = LdbcFileName::Kind::kEdge;
    out.type = std::string(pieces[0]);
    out.label = std::string(pieces[1]);
    out.targetType = std::string(pieces[2]);
  }
  return out;
}

Result<LdbcDataset> scanLdbcDirectory(const std::string& folder) {
  LdbcDataset dataset;
  dataset.folder = folder;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return fail(errorFromFileErrno(ec.value()));
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return fail(errorFromFileErrno(ec.value()));
    // is_regular_file follows links, so symlinks need their own test. An entry whose status cannot
    // be read counts as not regular and is skipped; the next increment resets `ec`.
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    names.push_back(it->path().filename().string());
  }
  // A failed increment makes the iterator equal to `end` and leaves the loop at once, so without
  // this check a partial listing would pass as complete.
  if (ec) return fail(errorFromFileErrno(ec.value()));
  // The listing order of a folder is arbitrary; name order makes loads repeatable.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    LdbcFileName what = classifyLdbcFileName(name);
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    switch (what.kind) {
      case LdbcFileName::Kind::kNone:
        log::debug(kScope, "  skipping unrecognized file: ", name);
        break;
      case LdbcFileName::Kind::kVertex:
        dataset.vertexTypes[what.type].push_back(std::move(path));
        break;
      case LdbcFileName::Kind::kEdge:
        dataset.edgeFiles.push_back({std::move(path), std::move(what.type), std::move(what.label),
                                     std::move(what.targetType)});
        break;
    }
  }
  return dataset;
}

Result<std::unique_ptr<DatasetLoader>> datasetLoaderFor(storage::Service& service) {
  if (service.graph().layout() == storage::StorageLayout::kLayoutB) {
    return makeLayoutBBulkLoader(service);
  }
  return makeLayoutADatasetLoader(service);
}

std::uint64_t datasetBytes(const LdbcDataset& dataset) {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& [type, paths] : dataset.vertexTypes) {
    for (const auto& path : paths) total += std::filesystem::file_size(path, ec);
  }
  for (const auto& file : dataset.edgeFiles) total += std::filesystem::file_size(file.path, ec);
  return total;
}

// `loader.service` must be set: it is dereferenced as soon as the scan has found something to
// load.
Result<LoadResult> importLdbcDirectory(const Loader& loader, const std::string& folder) {
  auto dataset = scanLdbcDirectory(folder);
  if (!dataset) return fail(dataset.error());
  if (dataset->vertexTypes.empty() && dataset->edgeFiles.empty()) {
    log::error("main", "no LDBC-format files found in ", folder);
    return fail(Error::NoFilesToLoad);
  }
  auto datasetLoader = datasetLoaderFor(*loader.service);
  if (!datasetLoader) return fail(datasetLoader.error());
  return (*datasetLoader)->load(loader, *dataset);
}

}  // namespace korvane::import
