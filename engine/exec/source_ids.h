#pragma once
// What the arguments of a source step (V, E) name: ids, a label, or an id that
// cannot be one, read once when the traversal is compiled.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec {

struct SourceIds {
  // In argument order, duplicates kept.
  std::vector<std::uint64_t> ids;
  // Ids were named, or a list was given (even an empty one): look up, never scan.
  bool idMode = false;
  // The last text argument; earlier ones are forgotten.
  std::optional<std::string> label;
  // A double that names no id exactly, raised when the step runs.
  std::optional<Error> idError;
};

// The id a text spells: plain decimal digits without a leading zero, within 64 bits.
std::optional<std::uint64_t> idOfText(std::string_view text);

// Reads the arguments: numbers, texts that spell an id (idOfText) and values of
// `element`'s kind are ids, a list holds ids (other texts inside it are neither ids
// nor a label), any other text is the label. With
// `nullNamesNothing`, a null argument names no element rather than being skipped.
SourceIds readSourceIds(const std::vector<values::GremlinValue>& args, values::ValueKind element,
                        bool nullNamesNothing);

}  // namespace korvane::exec
