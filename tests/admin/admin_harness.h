#pragma once
// Runs korvanedb-admin in-process against a temporary data folder, and builds the
// small graphs the commands work on.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/storage/storage_types.h"
#include "support/temp_dir.h"

namespace korvane::admin {

struct AdminRun {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error written by the program itself
  std::string log;  // log lines, one per line
};

struct RunOptions {
  std::string input{};
  bool terminal = false;
  std::vector<std::pair<std::string, std::string>> environment{};
};

AdminRun runAdmin(const std::vector<std::string>& args, const RunOptions& options = {});

// A database `name` in `dataDir` with `vertices` "person" vertices (property "name" =
// "p<i>", "age" = i) in a ring of "knows" edges (one edge per vertex when there are at
// least two).
void makeGraph(const std::string& dataDir, const std::string& name, storage::StorageLayout layout,
               std::uint32_t vertices);

// Every element of a database as the NDJSON dump writes it.
std::string dumpOf(const std::string& dataDir, const std::string& name);

std::string readFile(const std::string& path);

}  // namespace korvane::admin
