#pragma once
// The database a benchmark builds its graph in: a registry over a folder of the
// benchmark's scratch space with one database open. Failures end the program.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "bench_support.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"

namespace korvane::bench {

struct BenchDatabase {
  std::unique_ptr<storage::Registry> registry;
  std::shared_ptr<storage::Service> service;
};

// Opens (making when missing) the database `name` under `folder`, in `layout` when
// one is given; `who` names the benchmark in a failure line.
inline BenchDatabase openBenchDatabase(const std::filesystem::path& folder, std::uint64_t mapSize,
                                       const std::string& name, const std::string& who,
                                       std::optional<storage::StorageLayout> layout = {}) {
  BenchDatabase db;
  auto registry = storage::Registry::init(folder.string(), mapSize, std::nullopt);
  checkOrExit(who, registry.has_value(), "Registry::init");
  db.registry = std::move(*registry);
  if (layout) db.registry->newDatabaseLayout = *layout;
  auto service = db.registry->initDatabase(name);
  checkOrExit(who, service.has_value(), "initDatabase");
  db.service = std::move(*service);
  return db;
}

}  // namespace korvane::bench
