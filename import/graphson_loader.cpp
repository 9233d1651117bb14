#include "import/graphson_loader.h"

#include <cmath>

#include "base/clock.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/storage/service.h"
#include "import/batch_cycle.h"
#include "import/csv_fields.h"
#include "import/id_map.h"
#include "import/line_reader.h"
#include "import/log_text.h"
#include "import/progress.h"

namespace korvane::import {

namespace {

constexpr std::string_view kScope = "graphson_loader";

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
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

storage::PropertyValue numberText(const std::string& text) {
  if (auto integer = readSignedInteger(text)) return storage::PropertyValue::ofInteger(*integer);
  if (auto real = readFloat(text)) return storage::PropertyValue::ofDouble(*real);
  return storage::PropertyValue::ofString(text);
}

class GraphsonPass {
 public:
  GraphsonPass(const Loader& loader, const std::string& path, Pass pass, TextIdMap& ids)
      : loader_(loader),
        path_(path),
        pass_(pass),
        ids_(ids),
        graph_(loader.service->graph()),
        cycle_(loader, ReaderKind::kGraphson, counts_) {}

  Result<LoadResult> run() {
    auto reader = LineReader::open(path_, loader_.bufferSize, loader_.openInput);
    if (!reader) return fail(reader.error());
    if (loader_.meter) loader_.meter->begin(path_, reader->fileSize());
    for (;;) {
      auto next = reader->next();
      if (!next) {
        cycle_.abort();
        return fail(next.error());
      }
      if (next->event == LineReader::Event::kEnd) break;
      if (next->event == LineReader::Event::kTooLong) {
        log::warn(kScope, "line too long for buffer — skipping (increase buffer_size)");
        // A line that is no record of either pass is counted by the first pass only.
        if (pass_ != Pass::kEdges) counts_.reject(path_, next->number, Error::StreamTooLong);
        continue;
      }
      std::string_view line = trimCarriageReturn(next->line);
      if (line.empty()) continue;
      auto document = parseJson(line);
      if (!document) {
        if (document.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
        if (pass_ != Pass::kEdges) counts_.reject(path_, next->number, document.error());
        continue;
      }
      const JsonValue* type = document->member("@type");
      if (type == nullptr || !type->is(JsonValue::Kind::kString)) continue;
      const bool vertex = type->text == "g:Vertex";
      const bool edge = type->text == "g:Edge";
      if (!(vertex && pass_ != Pass::kEdges) && !(edge && pass_ != Pass::kVertices)) continue;
      auto txn = cycle_.transaction();
      if (!txn) return fail(txn.error());
      auto written = vertex ? readVertex(*txn, *document) : readEdge(*txn, *document);
      if (!written) {
        log::debug(kScope, vertex ? "vertex" : "edge", " load error: ", errorName(written.error()));
        counts_.reject(path_, next->number, written.error());
        continue;
      }
      KORVANE_TRY_VOID(cycle_.recordWritten());
      if (loader_.meter) loader_.meter->update(counts_.totalRecords, reader->bytesConsumed());
    }
    KORVANE_TRY_VOID(cycle_.finish());
    return counts_;
  }

 private:
  void setProperties(const JsonValue& properties, std::vector<storage::PropertyEntry>& out,
                     bool firstOfArray) {
    for (const auto& [name, value] : properties.members) {
      const JsonValue* item = &value;
      if (value.is(JsonValue::Kind::kArray)) {
        if (!firstOfArray || value.items.empty()) continue;
        item = &value.items.front();
      }
      if (auto stored = readGraphsonPropertyValue(*item)) out.push_back({name, std::move(*stored)});
    }
  }

  Result<void> readVertex(storage::Transaction txn, const JsonValue& document) {
    const JsonValue* element = document.member("@value");
    if (element == nullptr) return fail(Error::MissingValue);
    if (!element->is(JsonValue::Kind::kObject)) return fail(Error::InvalidVertex);
    const JsonValue* label = element->member("label");
    auto vertexId = graph_.addVertex(txn, label && label->is(JsonValue::Kind::kString)
                                              ? std::string_view(label->text)
                                              : std::string_view("vertex"));
    if (!vertexId) return fail(vertexId.error());
    if (const JsonValue* id = element->member("id")) {
      auto key = graphsonIdKey(*id);
      if (!key) return fail(key.error());
      ids_.putFirst(*key, *vertexId);
    }
    const JsonValue* properties = element->member("properties");
    if (properties == nullptr || !properties->is(JsonValue::Kind::kObject)) return {};
    properties_.clear();
    setProperties(*properties, properties_, true);
    for (const storage::PropertyEntry& property : properties_) {
      KORVANE_TRY_VOID(graph_.setProperty(txn, *vertexId, property.key, property.value));
    }
    return {};
  }

  Result<void> readEdge(storage::Transaction txn, const JsonValue& document) {
    const JsonValue* element = document.member("@value");
    if (element == nullptr) return fail(Error::MissingValue);
    if (!element->is(JsonValue::Kind::kObject)) return fail(Error::InvalidEdge);
    const JsonValue* label = element->member("label");
    const JsonValue* outV = element->member("outV");
    if (outV == nullptr) return fail(Error::MissingOutV);
    const JsonValue* inV = element->member("inV");
    if (inV == nullptr) return fail(Error::MissingInV);
    auto outKey = graphsonIdKey(*outV);
    if (!outKey) return fail(outKey.error());
    auto inKey = graphsonIdKey(*inV);
    if (!inKey) return fail(inKey.error());
    auto out = ids_.find(*outKey);
    if (!out) return fail(Error::UnknownOutVertex);
    auto in = ids_.find(*inKey);
    if (!in) return fail(Error::UnknownInVertex);
    properties_.clear();
    const JsonValue* properties = element->member("properties");
    if (properties != nullptr && properties->is(JsonValue::Kind::kObject)) {
      setProperties(*properties, properties_, false);
    }
    auto edgeId =
        graph_.addEdge(txn, *out, *in,
                       label && label->is(JsonValue::Kind::kString) ? std::string_view(label->text)
                                                                    : std::string_view("edge"),
                       properties_);
    if (!edgeId) return fail(edgeId.error());
    return {};
  }

  const Loader& loader_;
  const std::string& path_;
  Pass pass_;
  TextIdMap& ids_;
  storage::GraphStore& graph_;
  LoadResult counts_;
  BatchCycle cycle_;
  std::vector<storage::PropertyEntry> properties_;
};

}  // namespace

std::optional<storage::PropertyValue> readGraphsonPropertyValue(const JsonValue& value) {
  using storage::PropertyValue;
  switch (value.kind) {
    case JsonValue::Kind::kNull: return PropertyValue::ofNull();
    case JsonValue::Kind::kBool: return PropertyValue::ofBoolean(value.boolean);
    case JsonValue::Kind::kInteger: return PropertyValue::ofInteger(value.integer);
    case JsonValue::Kind::kFloat: return PropertyValue::ofDouble(value.real);
    case JsonValue::Kind::kNumberText: return numberText(value.text);
    case JsonValue::Kind::kString: return PropertyValue::ofString(value.text);
    case JsonValue::Kind::kArray: return std::nullopt;
    case JsonValue::Kind::kObject: break;
  }
  const JsonValue* type = value.member("@type");
  const JsonValue* inner = value.member("@value");
  if (type == nullptr || !type->is(JsonValue::Kind::kString) || inner == nullptr) {
    return std::nullopt;
  }
  const std::string& name = type->text;
  if (name == "g:Int32" || name == "g:Int64" || name == "g:Long" || name == "g:Date") {
    if (inner->is(JsonValue::Kind::kInteger)) return PropertyValue::ofInteger(inner->integer);
    if (inner->is(JsonValue::Kind::kFloat)) {
      if (auto integer = truncatedInteger(inner->real)) return PropertyValue::ofInteger(*integer);
    }
    return std::nullopt;
  }
  if (name == "g:Double" || name == "g:Float") {
    if (inner->is(JsonValue::Kind::kInteger)) {
      return PropertyValue::ofDouble(static_cast<double>(inner->integer));
    }
    if (inner->is(JsonValue::Kind::kFloat)) return PropertyValue::ofDouble(inner->real);
    if (inner->is(JsonValue::Kind::kString)) {
      if (auto special = specialDouble(inner->text)) return PropertyValue::ofDouble(*special);
    }
    return std::nullopt;
  }
  if (name == "g:VertexProperty" || name == "g:Property") {
    const JsonValue* held = inner->member("value");
    if (held == nullptr) return std::nullopt;
    return readGraphsonPropertyValue(*held);
  }
  return std::nullopt;
}

Result<std::string> graphsonIdKey(const JsonValue& value) {
  switch (value.kind) {
    case JsonValue::Kind::kInteger: return strCat(value.integer);
    case JsonValue::Kind::kFloat: {
      auto integer = truncatedInteger(value.real);
      if (!integer) return fail(Error::InvalidId);
      return strCat(*integer);
    }
    case JsonValue::Kind::kNumberText:
      if (value.text.find_first_of(".eE") != std::string::npos) return fail(Error::InvalidId);
      return value.text;
    case JsonValue::Kind::kString: return value.text;
    case JsonValue::Kind::kObject: {
      const JsonValue* inner = value.member("@value");
      if (inner == nullptr) return fail(Error::InvalidId);
      return graphsonIdKey(*inner);
    }
    default: return fail(Error::InvalidId);
  }
}

Result<LoadResult> loadGraphsonFile(const Loader& loader, const std::string& path) {
  const std::int64_t start = monotonicNanos();
  TextIdMap ids;
  LoadResult total;
  auto runPass = [&](Pass pass) -> Result<void> {
    GraphsonPass run(loader, path, pass, ids);
    auto counts = run.run();
    if (!counts) return fail(counts.error());
    total.add(*counts);
    return {};
  };
  if (loader.singlePass) {
    log::info(kScope, "single pass: ", logText(path));
    KORVANE_TRY_VOID(runPass(Pass::kBoth));
  } else {
    log::info(kScope, "pass 1/2: vertices — ", logText(path));
    KORVANE_TRY_VOID(runPass(Pass::kVertices));
    log::info(kScope, "pass 2/2: edges — ", logText(path));
    KORVANE_TRY_VOID(runPass(Pass::kEdges));
  }
  total.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
  return total;
}

}  // namespace korvane::import
