/*
 * Loads an APOC export into the graph store by running the same line pass twice over one file. The
 * node pass adds a vertex per record and notes which vertex id its text id received; the
 * relationship pass turns the ids of both ends into vertex ids through that shared map and adds
 * the edges. The map lives in loadApocFile, so it outlasts both passes, and the node pass has to
 * finish before the other starts. An error from either pass ends the load without a result.
 */
#include "import/apoc_loader.h"

#include "base/clock.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "engine/storage/service.h"
#include "import/id_map.h"
#include "import/json_line_pass.h"

namespace korvane::import {

namespace {

constexpr std::string_view kScope = "apoc_loader";

// The id text of a node id or relationship end: an integer's decimal text or the
// string itself.
Result<std::string> apocIdKey(const JsonValue& id) {
  // Numbers and strings share one key space: the id 7 and the id "7" both give the key "7", so a
  // node and a relationship may write the same id differently. Ids of any other kind fail with
  // InvalidId.
  if (id.isInteger()) return strCat(id.asInteger());
  if (id.isString()) return id.asString();
  return fail(Error::InvalidId);
}

class ApocPass final : public JsonLinePass {
 public:
  // A line that is no record of either pass is refused by the node pass only.
  ApocPass(const Loader& loader, const std::string& path, bool nodes, TextIdMap& ids)
      : JsonLinePass(loader, path, ReaderKind::kApoc, kScope, nodes),
        nodes_(nodes),
        ids_(ids),
        graph_(loader.service->graph()) {}

 private:
  std::optional<std::string_view> pick(const JsonValue& record) override {
    // Gives none for a record without a text type as well as for one that belongs to the other
    // pass. The returned view points at a literal, so it does not depend on the record's lifetime.
    const JsonValue* type = record.find("type");
    if (type == nullptr || !type->isString()) return std::nullopt;
    const std::string_view kind = nodes_ ? "node" : "relationship";
    if (type->asString() != kind) return std::nullopt;
    return kind;
  }

  Result<void> write(storage::Transaction txn, const JsonValue& record,
                     std::string_view /*kind*/) override {
    return nodes_ ? readNode(txn, record) : readRelationship(txn, record);
  }

  void collect(const JsonValue* properties) {
    // The vector is reused from record to record, so it is cleared before the early return;
    // otherwise a record without properties would take over those of the one before.
    properties_.clear();
    if (properties == nullptr || !properties->isObject()) return;
    for (const auto& [name, value] : properties->members()) {
      if (auto stored = readApocPropertyValue(value)) properties_.push_back({name, *stored});
    }
  }

  Result<void> readNode(storage::Transaction txn, const JsonValue& record) {
    const JsonValue* id = record.find("id");
    if (id == nullptr) return fail(Error::MissingId);
    auto key = apocIdKey(*id);
    if (!key) return fail(key.error());
    // Only one label is stored: ["Person","Admin"] gives "Person", and a plain string is taken as
    // it is. Missing labels, an empty array or a first item that is not a string leave the default
    // "node".
    std::string_view label = "node";
    if (const JsonValue* labels = record.find("labels")) {
      if (labels->isString()) {
        label = labels->asString();
      } else if (labels->isArray() && !labels->items().empty() &&
                 labels->items().front().isString()) {
        label = labels->items().front().asString();
      }
    }
    auto vertexId = graph_.addVertex(txn, label);
    if (!vertexId) return fail(vertexId.error());
    // Recorded only once the vertex exists, since the relationship pass uses the mapped id
    // directly as an end of an edge.
    ids_.putFirst(*key, *vertexId);
    collect(record.find("properties"));
    for (const storage::PropertyEntry& property : properties_) {
      KORVANE_TRY_VOID(graph_.setProperty(txn, *vertexId, property.key, property.value));
    }
    return {};
  }

  // Resolves one end to its vertex id. The caller passes the errors to report, so the same steps
  // serve "start" and "end"; an id of the wrong kind gives InvalidId for both.
  Result<std::uint64_t> endpoint(const JsonValue& record, std::string_view which, Error missing,
                                 Error invalid, Error missingId, Error unknown) {
    const JsonValue* end = record.find(which);
    if (end == nullptr) return fail(missing);
    if (!end->isObject()) return fail(invalid);
    const JsonValue* id = end->find("id");
    if (id == nullptr) return fail(missingId);
    auto key = apocIdKey(*id);
    if (!key) return fail(key.error());
    auto found = ids_.find(*key);
    if (!found) return fail(unknown);
    return *found;
  }

  Result<void> readRelationship(storage::Transaction txn, const JsonValue& record) {
    const JsonValue* label = record.find("label");
    if (label == nullptr) return fail(Error::MissingLabel);
    if (!label->isString()) return fail(Error::InvalidLabel);
    // Both ends are checked in the order the record names them before either is looked
    // up, so a missing end is reported before an unknown one.
    const JsonValue* start = record.find("start");
    if (start == nullptr) return fail(Error::MissingStart);
    if (!start->isObject()) return fail(Error::InvalidStart);
    const JsonValue* end = record.find("end");
    if (end == nullptr) return fail(Error::MissingEnd);
    if (!end->isObject()) return fail(Error::InvalidEnd);
    auto out = endpoint(record, "start", Error::MissingStart, Error::InvalidStart,
                        Error::MissingStartId, Error::UnknownStartNode);
    auto in = endpoint(record, "end", Error::MissingEnd, Error::InvalidEnd, Error::MissingEndId,
                       Error::UnknownEndNode);
    // Id checks (missing, invalid) of both ends come before the look-ups' verdicts.
    for (const auto* result : {&out, &in}) {
      if (!*result && result->error() != Error::UnknownStartNode &&
          result->error() != Error::UnknownEndNode) {
        return fail(result->error());
      }
    }
    if (!out) return fail(out.error());
    if (!in) return fail(in.error());
    collect(record.find("properties"));
    auto edgeId = graph_.addEdge(txn, *out, *in, label->asString(), properties_);
    if (!edgeId) return fail(edgeId.error());
    return {};
  }

  bool nodes_;
  TextIdMap& ids_;
  storage::GraphStore& graph_;
  std::vector<storage::PropertyEntry> properties_;
};

}  // namespace

std::optional<storage::PropertyValue> readApocPropertyValue(const JsonValue& value) {
  return readJsonScalar(value);
}

Result<LoadResult> loadApocFile(const Loader& loader, const std::string& path) {
  const std::int64_t start = monotonicNanos();
  TextIdMap ids;
  LoadResult total;
  log::info(kScope, "pass 1/2: nodes — ", path);
  {
    ApocPass pass(loader, path, true, ids);
    auto counts = pass.run();
    if (!counts) return fail(counts.error());
    total.add(*counts);
  }
  log::info(kScope, "pass 2/2: relationships — ", path);
  {
    ApocPass pass(loader, path, false, ids);
    auto counts = pass.run();
    if (!counts) return fail(counts.error());
    total.add(*counts);
  }
  // Set after both adds, so the time covers the two passes together.
  total.elapsedNs = static_cast<std::uint64_t>(monotonicNanos() - start);
  return total;
}

}  // namespace korvane::import
