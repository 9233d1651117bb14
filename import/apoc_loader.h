#pragma once
// The APOC JSON reader: one object per line, a "node" or a "relationship". The file
// is always read twice, nodes first, so relationships may come before their nodes.
// Node ids and relationship ends are matched by their whole id text; every property
// of a relationship is kept.

#include <optional>
#include <string>

#include "base/error.h"
#include "base/json_value.h"
#include "engine/storage/property_value.h"
#include "import/loader.h"

namespace korvane::import {

Result<LoadResult> loadApocFile(const Loader& loader, const std::string& path);

// The stored value of an APOC property value; none for arrays and objects (the
// property is then left out).
std::optional<storage::PropertyValue> readApocPropertyValue(const JsonValue& value);

}  // namespace korvane::import
