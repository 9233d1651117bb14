#pragma once
// What a korvanedb_env handle stands for on this side of the C entries: the Registry
// of one engine environment. Whoever opens the environment owns it and keeps it alive
// while any backend or host call uses it: korvanedb_open makes an environment that
// owns its engine (korvanedb_close releases it); a program that opens its engine
// itself (LocalEngine) lends its Registry.

#include <memory>

#include "access/korvanedb.h"

namespace korvane::storage {
class Registry;
}
namespace korvane::access {
class LocalEngine;
}

struct korvanedb_env {
  korvanedb_env();
  ~korvanedb_env();
  korvanedb_env(const korvanedb_env&) = delete;
  korvanedb_env& operator=(const korvanedb_env&) = delete;

  korvane::storage::Registry* registry = nullptr;
  // Set when korvanedb_open made the environment.
  std::unique_ptr<korvane::access::LocalEngine> owned;
};
