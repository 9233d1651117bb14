/*
 * Loads GraphSON lines into the graph store, in one pass over the file or in two. Each pass is a
 * GraphsonPass: the base class reads and parses the lines, pick selects those of the pass, and
 * write turns them into vertices or edges. Vertices record their id text in a TextIdMap that the
 * passes share, and edges look up both ends there, so an edge can only be stored once its vertices
 * have been. The two free helpers turn typed JSON values into stored values and ids into map keys.
 */
#include "import/graphson_loader.h"

#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/storage/service.h"
#include "import/id_map.h"
#include "import/json_line_pass.h"

namespace korvane::import {

namespace {

constexpr std::string_view kScope = "graphson_loader";

// The records one run over the file takes: kBoth serves the single pass, the other two the
// separate passes.
enum class Pass { kVertices, kEdges, kBoth };

// A double written as text by the export ("NaN", "Infinity", "-Infinity").
std::optional<double> specialDouble(std::string_view text) {
  if (text == "NaN") return std::nan("");
  if (text == "Infinity") return HUGE_VAL;
  if (text == "-Infinity") return -HUGE_VAL;
  return std::nullopt;
}

// An integral double as a 64-bit integer, truncated toward zero; none out of range.
std::optional<std::int64_t> truncatedInteger(double value) {
  // Written as a negated range test so that NaN, for which every comparison is false, is turned
  // away too. The upper bound is exclusive because 2^63 is exact as a double but one more than the
  // largest 64-bit integer; casting it would be undefined.
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

class GraphsonPass final : public JsonLinePass {
 public:
  // A line that is no record of either pass is refused by the first pass only.
  GraphsonPass(const Loader& loader, const std::string& path, Pass pass, TextIdMap& ids)
      : JsonLinePass(loader, path, ReaderKind::kGraphson, kScope, pass != Pass::kEdges),
        pass_(pass),
        ids_(ids),
        graph_(loader.service->graph()) {}

 private:
  std::optional<std::string_view> pick(const JsonValue& document) override {
    const JsonValue* type = document.find("@type");
    // A line without a text "@type" belongs to no pass and is skipped, not counted as refused.
    if (type == nullptr || !type->isString()) return std::nullopt;
    if (type->asString() == "g:Vertex" && pass_ != Pass::kEdges) return "vertex";
    if (type->asString() == "g:Edge" && pass_ != Pass::kVertices) return "edge";
    return std::nullopt;
  }

  Result<void> write(storage::Transaction txn, const JsonValue& document,
                     std::string_view kind) override {
    return kind == "vertex" ? readVertex(txn, document) : readEdge(txn, document);
  }

  // Appends the properties that have a stored form to `out`. Vertices pass firstOfArray as true,
  // since GraphSON holds a list of values under each vertex property name: for "name" with the
  // values "a" and "b" only "a" is stored. Edges pass false, and an array there is left out.
  void setProperties(const JsonValue& properties, std::vector<storage::PropertyEntry>& out,
                     bool firstOfArray) {
    for (const auto& [name, value] : properties.members()) {
      const JsonValue* item = &value;
      if (value.isArray()) {
        if (!firstOfArray || value.items().empty()) continue;
        item = &value.items().front();
      }
      if (auto stored = readGraphsonPropertyValue(*item)) out.push_back({name, std::move(*stored)});
    }
  }

  Result<void> readVertex(storage::Transaction txn, const JsonValue& document) {
    const JsonValue* element = document.find("@value");
    if (element == nullptr) return fail(Error::MissingValue);
    if (!element->isObject()) return fail(Error::InvalidVertex);
    const JsonValue* label = element->find("label");
    // A missing label, or one that is not a string, becomes "vertex"; readEdge falls back to
    // "edge" in the same way.
    auto vertexId =
        graph_.addVertex(txn, label && label->isString() ? std::string_view(label->asString())
                                                         : std::string_view("vertex"));
    if (!vertexId) return fail(vertexId.error());
    // A vertex without an id is stored all the same, but no edge can name it. With a repeated id
    // each line makes its own vertex, and edges go to the first.
    if (const JsonValue* id = element->find("id")) {
      auto key = graphsonIdKey(*id);
      if (!key) return fail(key.error());
      ids_.putFirst(*key, *vertexId);
    }
    const JsonValue* properties = element->find("properties");
    if (properties == nullptr || !properties->isObject()) return {};
    properties_.clear();
    setProperties(*properties, properties_, true);
    for (const storage::PropertyEntry& property : properties_) {
      KORVANE_TRY_VOID(graph_.setProperty(txn, *vertexId, property.key, property.value));
    }
    return {};
  }

  // Resolves both ends before anything is added, so an edge with a missing or unknown end is
  // refused without a write. In a single pass this includes an edge whose line comes before one of
  // its vertices.
  Result<void> readEdge(storage::Transaction txn, const JsonValue& document) {
    const JsonValue* element = document.find("@value");
    if (element == nullptr) return fail(Error::MissingValue);
    if (!element->isObject()) return fail(Error::InvalidEdge);
    const JsonValue* label = element->find("label");
    const JsonValue* outV = element->find("outV");
    if (outV == nullptr) return fail(Error::MissingOutV);
    const JsonValue* inV = element->find("inV");
    if (inV == nullptr) return fail(Error::MissingInV);
    auto outKey = graphsonIdKey(*outV);
    if (!outKey) return fail(outKey.error());
    auto inKey = graphsonIdKey(*inV);
    if (!inKey) return fail(inKey.error());
    auto out = ids_.find(*outKey);
    if (!out) return fail(Error::UnknownOutVertex);
    auto in = ids_.find(*inKey);
    if (!in) return fail(Error::UnknownInVertex);
    // The vector is shared by all records of the pass to reuse its memory, so it must be emptied
    // before each use.
    properties_.clear();
    const JsonValue* properties = element->find("properties");
    if (properties != nullptr && properties->isObject()) {
      setProperties(*properties, properties_, false);
    }
    auto edgeId = graph_.addEdge(
        txn, *out, *in,
        label && label->isString() ? std::string_view(label->asString()) : std::string_view("edge"),
        properties_);
    if (!edgeId) return fail(edgeId.error());
    return {};
  }

  Pass pass_;
  // Owned by loadGraphsonFile, so that the edge pass finds what the vertex pass recorded.
  TextIdMap& ids_;
  storage::GraphStore& graph_;
  std::vector<storage::PropertyEntry> properties_;
};

}  // namespace

std::optional<storage::PropertyValue> readGraphsonPropertyValue(const JsonValue& value) {
  using storage::PropertyValue;
  // Untyped JSON: scalars are stored directly, while an array comes back as none.
  if (!value.isObject()) return readJsonScalar(value);
  const JsonValue* type = value.find("@type");
  const JsonValue* inner = value.find("@value");
  if (type == nullptr || !type->isString() || inner == nullptr) {
    return std::nullopt;
  }
  const std::string& name = type->asString();
  // All four types are stored as plain integers, so a date keeps its number but not its type. A
  // fraction is cut off: 7.9 becomes 7.
  if (name == "g:Int32" || name == "g:Int64" || name == "g:Long" || name == "g:Date") {
    if (inner->isInteger()) return PropertyValue::ofInteger(inner->asInteger());
    if (inner->isFloat()) {
      if (auto integer = truncatedInteger(inner->asFloat()))
        return PropertyValue::ofInteger(*integer);
    }
    return std::nullopt;
  }
  if (name == "g:Double" || name == "g:Float") {
    if (inner->isInteger()) {
      return PropertyValue::ofDouble(static_cast<double>(inner->asInteger()));
    }
    if (inner->isFloat()) return PropertyValue::ofDouble(inner->asFloat());
    // JSON has no literal for these values, so they arrive as text; any other text has no stored
    // form.
    if (inner->isString()) {
      if (auto special = specialDouble(inner->asString())) return PropertyValue::ofDouble(*special);
    }
    return std::nullopt;
  }
  // Unwraps the property object and reads its "value" member, which may itself be typed: a
  // g:VertexProperty around a g:Int32 of 7 gives the integer 7.
  if (name == "g:VertexProperty" || name == "g:Property") {
    const JsonValue* held = inner->find("value");
    if (held == nullptr) return std::nullopt;
    return readGraphsonPropertyValue(*held);
  }
  return std::nullopt;
}

Result<std::string> graphsonIdKey(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kInteger: return strCat(value.asInteger());
    case JsonValue::Kind::kFloat: {
      // The fraction is dropped, so 5.0 and 5 both give the key "5".
      auto integer = truncatedInteger(value.asFloat());
      if (!integer) return fail(Error::InvalidId);
      return strCat(*integer);
    }
    case JsonValue::Kind::kNumberText:
      // An integer too large for 64 bits keeps its digits as the key; a literal with a point or an
      // exponent is refused, as its text would not match the same number written in digits.
      if (value.numberText().find_first_of(".eE") != std::string::npos) {
        return fail(Error::InvalidId);
      }
      return value.numberText();
    case JsonValue::Kind::kString: return value.asString();
    case JsonValue::Kind::kObject: {
      const JsonValue* inner = value.find("@value");
      if (inner == nullptr) return fail(Error::InvalidId);
      // A typed id is reduced to its inner value, so the type name plays no part in matching.
      return graphsonIdKey(*inner);
    }
    default: return fail(Error::InvalidId);
  }
}

Result<LoadResult> loadGraphsonFile(const Loader& loader, const std::string& path) {
  const std::int64_t start = monotonicNanos();
  // Declared outside runPass because it has to outlive the separate GraphsonPass objects.
  TextIdMap ids;
  LoadResult total;
  auto runPass = [&](Pass pass) -> Result<void> {
    GraphsonPass run(loader, path, pass, ids);
    auto counts = run.run();
    // A failed pass ends the load at once: the edge pass never starts after a failed vertex pass.
    if (!counts) return fail(counts.error());
    total.add(*counts);
    return {};
  };
  if (loader.singlePass) {
    log::info(kScope, "single pass: ", path);
    KORVANE_TRY_VOID(runPass(Pass::kBoth));
  } else {
    log::info(kScope, "pass 1/2: vertices — ", path);
    KORVANE_TRY_VOID(runPass(Pass::kVertices));
    log::info(kScope, "pass 2/2: edges — ", path);
    KORVANE_TRY_VOID(runPass(Pass::kEdges));
  }
  total.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
  return total;
}

}  // namespace korvane::import
