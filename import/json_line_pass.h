#pragma once
// One pass of a JSON-lines reader (GraphSON, APOC) over its file: each line is one
// JSON record; the pass picks the records of its kind and writes them through the
// batch cycle. Blank lines and records of no kind it picks are passed over. A line
// too long for the buffer, or one that is no JSON, is refused by the first pass over
// the file only, so a file read twice counts it once.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"
#include "engine/storage/graph_store.h"
#include "import/batch_cycle.h"
#include "import/loader.h"

namespace korvane::import {

class JsonLinePass {
 public:
  JsonLinePass(const Loader& loader, const std::string& path, ReaderKind kind,
               std::string_view scope, bool refusesBadLines);
  virtual ~JsonLinePass() = default;

  // The counts of this pass; fails only where the whole load has to stop.
  Result<LoadResult> run();

 protected:
  // The name of the record's kind (for log lines), or none when this pass skips it.
  virtual std::optional<std::string_view> pick(const JsonValue& record) = 0;
  // Writes one picked record of the kind `pick` named; an error refuses it.
  virtual Result<void> write(storage::Transaction txn, const JsonValue& record,
                             std::string_view kind) = 0;

 private:
  const Loader& loader_;
  const std::string& path_;
  std::string_view scope_;
  bool refusesBadLines_;
  LoadResult counts_;
  BatchCycle cycle_;
};

// How the JSON-lines files are read: a member name given twice keeps its first
// value, at most kMaxJsonDepth arrays and objects open at once, and numbers no 64-bit
// integer or double can hold kept as their text.
inline constexpr std::size_t kMaxJsonDepth = 128;
inline constexpr JsonReadRules kJsonLineRules{DuplicateMembers::kFirstWins, kMaxJsonDepth, false};

// One record line under kJsonLineRules. A text that is not one JSON value is
// MalformedJson (the name the load reports count lines under); NestingTooDeep and
// OutOfMemory keep their names.
Result<JsonValue> readJsonLine(std::string_view line);

// The stored value of a JSON scalar: a number literal beyond a double's range is kept
// as an integer where it is one, else as a double, else as its text. None for arrays
// and objects.
std::optional<storage::PropertyValue> readJsonScalar(const JsonValue& value);

}  // namespace korvane::import
