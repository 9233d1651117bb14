#pragma once
// What a korvanedb_env handle stands for on this side of the C entries: the Registry
// of one engine environment. Whoever opens the environment owns it and keeps it alive
// while any backend or host call uses it.

#include "access/korvanedb.h"

namespace korvane::storage {
class Registry;
}

struct korvanedb_env {
  korvane::storage::Registry* registry = nullptr;
};
