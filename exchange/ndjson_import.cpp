/*
 * Reads a dump line by line and rebuilds its vertices and edges in the store, translating dump ids
 * to the ids the store gives. Importer::run settles whether ids can be kept, then parses, checks
 * and writes each record through WriteBatch, which holds the one open write transaction. The maps
 * and lists filled on the way (new ids, CONTINUES links, roots, unresolved id properties) outlive
 * the batches and feed two closing passes, finishIds and setChunkCounts. These run after the last
 * record batch is committed, so a failure in them leaves the imported records in the store.
 */
#include "exchange/ndjson_import.h"

#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/log.h"
#include "base/log_scopes.h"
#include "exchange/ndjson_value.h"

namespace korvane::exchange {

namespace {

using storage::GraphStore;
using storage::PropertyEntry;
using storage::PropertyKind;
using storage::PropertyValue;
using storage::Transaction;
constexpr std::string_view kTrimmed = " \t\n\r\v\f";

// One write transaction of the import: from the caller's transactions when it gives
// them, else begun on the store itself.
class WriteBatch {
 public:
  WriteBatch(GraphStore& store, NdjsonTransactions* source) : store_(store), source_(source) {}
  // Rolls back whatever an early return left open, which is why error paths of Importer can simply
  // return.
  ~WriteBatch() { abort(); }
  WriteBatch(const WriteBatch&) = delete;
  WriteBatch& operator=(const WriteBatch&) = delete;

  bool open() const { return txn_.has_value(); }
  Transaction txn() const { return *txn_; }

  // Needs no transaction open: a second begin would overwrite the handle of the first. Code that
  // cannot tell goes through Importer::ensureBatch.
  Result<void> begin() {
    auto txn = source_ ? source_->begin() : store_.beginWrite();
    if (!txn) return fail(txn.error());
    txn_ = *txn;
    return {};
  }
  // Success when nothing is open, so a closing commit does no harm after a record count that is an
  // exact multiple of the batch size. The handle is cleared before the call, so a failed commit is
  // not followed by an abort of the same transaction.
  Result<void> commit() {
    if (!txn_) return {};
    auto txn = *txn_;
    txn_.reset();
    return source_ ? source_->commit() : store_.commit(txn);
  }
  void abort() {
    if (!txn_) return;
    auto txn = *txn_;
    txn_.reset();
    if (source_) {
      source_->abort();
    } else {
      store_.abort(txn);
    }
  }

 private:
  GraphStore& store_;
  NdjsonTransactions* source_;
  std::optional<Transaction> txn_;
};

// A stop at a line: the reason goes to the log, the import fails.
struct Rejection {
  std::string reason;
};

// An id property whose element had not been imported when its record was written.
struct PendingId {
  bool onEdge = false;
  std::uint64_t element = 0;  // the new id of the element holding the property
  std::string key;
  PropertyValue dumpValue;
};

// None for anything but an integer of at least 1: 0, -3, 1.5 and "7" are all turned down. Casting
// the result to unsigned therefore loses nothing.
std::optional<std::int64_t> positiveId(const JsonValue& value) {
  if (!value.isInteger() || value.asInteger() < 1) return std::nullopt;
  return value.asInteger();
}

class Importer {
 public:
  Importer(GraphStore& store, NdjsonTransactions* source) : store_(store), batch_(store, source) {}

  Result<NdjsonImportCounts> run(NdjsonLineSource& source) {
    KORVANE_TRY_VOID(decideIdMode());
    for (;;) {
      auto next = source.next();
      if (!next) {
        batch_.abort();
        return fail(next.error());
      }
      if (!*next) break;
      std::string_view line = trim((*next)->text);
      if (line.empty()) continue;

      std::optional<Rejection> rejection;
      auto done = importLine(line, rejection);
      // Checked before `done`, because a rejected line also returns success; only the rejection
      // tells the two apart.
      if (rejection) {
        log::warn(log_scope::kAdmin, "import line ", (*next)->number, ": ", rejection->reason);
        batch_.abort();
        return fail(Error::MalformedImportLine);
      }
      if (!done) {
        batch_.abort();
        return fail(done.error());
      }
    }
    KORVANE_TRY_VOID(batch_.commit());
    KORVANE_TRY_VOID(finishIds());
    KORVANE_TRY_VOID(setChunkCounts());
    log::info(log_scope::kAdmin, "import complete: ", counts_.vertices, " vertices, ",
              counts_.edges, " edges imported");
    return counts_;
  }

 private:
  static std::string_view trim(std::string_view line) {
    // For two spaces, {} and a CR, the first kept character is at 2 and the last at 3, so 3 - 2 +
    // 1 = 2 characters remain. Once a first one is found, a last one exists too, so the second
    // search cannot fail.
    const std::size_t first = line.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos) return {};
    return line.substr(first, line.find_last_not_of(kTrimmed) - first + 1);
  }

  // Ids are kept only by layouts that let them be chosen, and only in an empty store.
  Result<void> decideIdMode() {
    if (store_.layout() == storage::StorageLayout::kLayoutB) return {};
    // The counts are read in a write transaction that is then rolled back. Edges are counted only
    // when there are no vertices, as one vertex already rules out kept ids.
    KORVANE_TRY_VOID(batch_.begin());
    auto vertices = store_.vertexCount(batch_.txn());
    if (!vertices) return fail(vertices.error());
    std::uint64_t edges = 0;
    if (*vertices == 0) {
      auto counted = store_.edgeCount(batch_.txn());
      if (!counted) return fail(counted.error());
      edges = *counted;
    }
    batch_.abort();
    keepIds_ = *vertices == 0 && edges == 0;
    return {};
  }

  Result<void> importLine(std::string_view line, std::optional<Rejection>& rejection) {
    auto parsed = readJson(line, kNdjsonReadRules);
    if (!parsed) {
      // Running out of memory says nothing about the line, so it is returned as an error and not
      // as a malformed line.
      if (parsed.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      rejection =
          Rejection{std::string("malformed JSON: ") + std::string(errorName(parsed.error()))};
      return {};
    }
    const JsonValue& record = *parsed;
    if (!record.isObject()) return reject(rejection, "expected object");
    const JsonValue* type = record.find("type");
    if (type == nullptr) return reject(rejection, "missing type");
    if (!type->isString()) return reject(rejection, "type is not a string");
    if (type->asString() == "V") return importVertex(record, rejection);
    if (type->asString() == "E") return importEdge(record, rejection);
    return reject(rejection, "unknown record type");
  }

  static Result<void> reject(std::optional<Rejection>& rejection, std::string_view reason) {
    rejection = Rejection{std::string(reason)};
    return {};
  }

  // The properties of a record's props object in order; none when a value has no
  // stored form. `skip` names a member that is not copied.
  static std::optional<std::vector<PropertyEntry>> convertProps(const JsonValue* props,
                                                                std::string_view skip) {
    std::vector<PropertyEntry> entries;
    if (props == nullptr) return entries;
    for (const JsonMember& member : props->members()) {
      if (member.name == skip) continue;
      auto value = jsonToPropertyValue(member.value);
      // None comes only from a typed object with an unusable payload, such as {"$vertex_id":-1},
      // and refuses the whole record. Arrays and other objects become null instead.
      if (!value) return std::nullopt;
      entries.push_back(PropertyEntry{member.name, std::move(*value)});
    }
    return entries;
  }

  // Points an id value at the new id of the element it names. False when that element
  // has not been imported (yet): the value stays as it is for now.
  bool remapId(PropertyValue& value) const {
    const PropertyKind kind = value.kind();
    if (kind != PropertyKind::kVertexId && kind != PropertyKind::kEdgeId) return true;
    const auto& ids = kind == PropertyKind::kVertexId ? vertexIds_ : edgeIds_;
    auto it = ids.find(value.asId());
    if (it == ids.end()) return false;
    value = kind == PropertyKind::kVertexId ? PropertyValue::ofVertexId(it->second)
                                            : PropertyValue::ofEdgeId(it->second);
    return true;
  }

  Result<void> ensureBatch() {
    if (batch_.open()) return {};
    return batch_.begin();
  }

  Result<void> countRecord() {
    // The 2000th record since the last full batch commits it, and the next record's ensureBatch
    // opens a new one. This must stay the last step of a record, so that no record is split across
    // two transactions.
    if (++inBatch_ < kNdjsonImportBatch) return {};
    inBatch_ = 0;
    return batch_.commit();
  }

  Result<void> importVertex(const JsonValue& record, std::optional<Rejection>& rejection) {
    const JsonValue* idValue = record.find("id");
    if (idValue == nullptr) return reject(rejection, "vertex missing id");
    auto id = positiveId(*idValue);
    if (!id) return reject(rejection, "invalid vertex id");
    const JsonValue* label = record.find("label");
    if (label == nullptr) return reject(rejection, "vertex missing label");
    if (!label->isString()) return reject(rejection, "invalid vertex label");
    const auto dumpId = static_cast<std::uint64_t>(*id);
    if (vertexIds_.contains(dumpId)) return reject(rejection, "duplicate vertex id");
    const JsonValue* props = record.find("props");
    if (props != nullptr && !props->isObject()) {
      return reject(rejection, "vertex props is not an object");
    }
    auto entries = convertProps(props, "_id");
    if (!entries) return reject(rejection, "unsupported vertex property value");

    KORVANE_TRY_VOID(ensureBatch());
    std::uint64_t newId = dumpId;
    if (keepIds_) {
      KORVANE_TRY_VOID(store_.addVertexWithId(batch_.txn(), label->asString(), dumpId));
      largestVertexId_ = std::max(largestVertexId_, dumpId);
    } else {
      auto added = store_.addVertex(batch_.txn(), label->asString());
      if (!added) return fail(added.error());
      newId = *added;
    }
    // Entered before the properties are converted, so a property that names its own vertex is
    // resolved at once rather than through pending_.
    vertexIds_.emplace(dumpId, newId);
    for (PropertyEntry& entry : *entries) {
      // An unresolved id is still stored below as the dump gave it, which is what remains if its
      // element never turns up. pending_ keeps that dump id for the later lookup.
      if (!remapId(entry.value))
        pending_.push_back(PendingId{false, newId, entry.key, entry.value});
      KORVANE_TRY_VOID(store_.setProperty(batch_.txn(), newId, entry.key, entry.value));
    }
    // convertProps left "_id" out, as the dump's text may no longer fit: dump vertex 7 stored as
    // 12 gets "12".
    const bool hadId = props != nullptr && props->find("_id") != nullptr;
    if (hadId || label->asString().find(':') != std::string::npos) {
      KORVANE_TRY_VOID(store_.setProperty(batch_.txn(), newId, "_id",
                                          PropertyValue::ofString(std::to_string(newId))));
    }
    if (label->asString() == "Root") roots_.push_back(newId);
    ++counts_.vertices;
    return countRecord();
  }

  Result<void> importEdge(const JsonValue& record, std::optional<Rejection>& rejection) {
    const JsonValue* out = record.find("out");
    if (out == nullptr) return reject(rejection, "edge missing out");
    auto outId = positiveId(*out);
    if (!outId) return reject(rejection, "invalid edge out");
    const JsonValue* in = record.find("in");
    if (in == nullptr) return reject(rejection, "edge missing in");
    auto inId = positiveId(*in);
    if (!inId) return reject(rejection, "invalid edge in");
    const JsonValue* label = record.find("label");
    if (label == nullptr) return reject(rejection, "edge missing label");
    if (!label->isString()) return reject(rejection, "invalid edge label");
    // Edges are joined through the new ids in this map, so both end vertices must stand on earlier
    // lines.
    auto outVertex = vertexIds_.find(static_cast<std::uint64_t>(*outId));
    if (outVertex == vertexIds_.end())
      return reject(rejection, "edge references unknown out vertex");
    auto inVertex = vertexIds_.find(static_cast<std::uint64_t>(*inId));
    if (inVertex == vertexIds_.end()) return reject(rejection, "edge references unknown in vertex");

    const JsonValue* props = record.find("props");
    const bool propsObject = props != nullptr && props->isObject();
    std::vector<PropertyEntry> entries;
    // A top-level weight must be a number even when props overrides it: with "weight":2 and props
    // {"weight":5} only the 5 is stored.
    if (const JsonValue* weight = record.find("weight")) {
      if (!weight->isNumber()) return reject(rejection, "invalid edge weight");
      if (!propsObject || props->find("weight") == nullptr) {
        entries.push_back(PropertyEntry{
            "weight", PropertyValue::ofDouble(jsonNumberToDouble(weight->numberText()))});
      }
    }
    if (const JsonValue* timestamp = record.find("timestamp")) {
      if (!timestamp->isInteger()) return reject(rejection, "invalid edge timestamp");
      const std::int64_t stamp = timestamp->asInteger();
      if (!propsObject || props->find("timestamp") == nullptr) {
        entries.push_back(PropertyEntry{"timestamp", PropertyValue::ofLong(stamp)});
      }
    }
    if (props != nullptr && !propsObject) return reject(rejection, "edge props is not an object");
    auto stored = convertProps(props, {});
    if (!stored) return reject(rejection, "unsupported edge property value");
    for (auto& entry : *stored) entries.push_back(std::move(entry));

    // Ids of elements not imported yet are fixed once the edge has its own new id.
    std::vector<PropertyEntry> later;
    // The copy in `later` still holds the dump id, and the edge is first stored with that id too,
    // so it stays if the named element never appears.
    for (PropertyEntry& entry : entries) {
      if (!remapId(entry.value)) later.push_back(entry);
    }

    KORVANE_TRY_VOID(ensureBatch());
    const JsonValue* edgeIdValue = record.find("id");
    std::optional<std::int64_t> dumpEdgeId;
    // An id that is not a positive integer does not reject the edge; it is treated as absent, and
    // the edge gets a new id.
    if (edgeIdValue != nullptr) dumpEdgeId = positiveId(*edgeIdValue);
    std::optional<std::uint64_t> newEdgeId;
    if (keepIds_ && dumpEdgeId) {
      // The id may be taken, for example by an earlier edge that had none in the dump and was
      // given this number. Only that error falls through to addEdge; any other ends the import.
      auto kept =
          store_.addEdgeWithId(batch_.txn(), static_cast<std::uint64_t>(*dumpEdgeId),
                               outVertex->second, inVertex->second, label->asString(), entries);
      if (kept) {
        newEdgeId = static_cast<std::uint64_t>(*dumpEdgeId);
      } else if (kept.error() != Error::EdgeIdInUse) {
        return fail(kept.error());
      }
    }
    if (!newEdgeId) {
      auto added = store_.addEdge(batch_.txn(), outVertex->second, inVertex->second,
                                  label->asString(), entries);
      if (!added) return fail(added.error());
      newEdgeId = *added;
    }
    // emplace keeps the first entry: if two edges carry id 7, properties naming edge 7 point to
    // the first of them.
    if (dumpEdgeId) edgeIds_.emplace(static_cast<std::uint64_t>(*dumpEdgeId), *newEdgeId);
    for (PropertyEntry& entry : later) {
      pending_.push_back(PendingId{true, *newEdgeId, std::move(entry.key), entry.value});
    }
    // Holds one successor per vertex, by new ids: with several CONTINUES edges from the same
    // vertex, the last one read wins.
    if (label->asString() == "CONTINUES") continues_[outVertex->second] = inVertex->second;
    ++counts_.edges;
    return countRecord();
  }

  // After the last record: the id counter of kept ids, and the id properties that
  // named elements imported after them.
  Result<void> finishIds() {
    // Dump ids start at 1, so 0 means that no vertex was imported.
    if (keepIds_ && largestVertexId_ != 0) {
      KORVANE_TRY_VOID(batch_.begin());
      KORVANE_TRY_VOID(store_.setNextVertexId(batch_.txn(), largestVertexId_));
      KORVANE_TRY_VOID(batch_.commit());
    }
    std::size_t written = 0;
    for (const PendingId& pending : pending_) {
      const bool vertexKind = pending.dumpValue.kind() == PropertyKind::kVertexId;
      const auto& ids = vertexKind ? vertexIds_ : edgeIds_;
      // Looked up by the dump id and not by what the store now holds, since a new id may equal
      // some other element's dump id.
      auto it = ids.find(pending.dumpValue.asId());
      if (it == ids.end()) continue;
      const PropertyValue value =
          vertexKind ? PropertyValue::ofVertexId(it->second) : PropertyValue::ofEdgeId(it->second);
      KORVANE_TRY_VOID(ensureBatch());
      if (pending.onEdge) {
        KORVANE_TRY_VOID(store_.setEdgeProperty(batch_.txn(), pending.element, pending.key, value));
      } else {
        KORVANE_TRY_VOID(store_.setProperty(batch_.txn(), pending.element, pending.key, value));
      }
      if (++written % kNdjsonImportBatch == 0) KORVANE_TRY_VOID(batch_.commit());
    }
    return batch_.commit();
  }

  Result<void> setChunkCounts() {
    for (std::uint64_t root : roots_) {
      std::unordered_set<std::uint64_t> seen{root};
      std::int64_t count = 1;
      // `it` is tested against the end before it is read, and the insert into `seen` fails on a
      // vertex already met, which ends a loop. For 1 to 2 to 3 and back to 1, the count becomes 2
      // at vertex 2 and 3 at vertex 3, then stops because 1 is in `seen`.
      for (auto it = continues_.find(root);
           it != continues_.end() && seen.insert(it->second).second;
           it = continues_.find(it->second)) {
        ++count;
      }
      KORVANE_TRY_VOID(batch_.begin());
      KORVANE_TRY_VOID(
          store_.setProperty(batch_.txn(), root, "chunk_count", PropertyValue::ofInteger(count)));
      KORVANE_TRY_VOID(batch_.commit());
    }
    return {};
  }

  GraphStore& store_;
  WriteBatch batch_;
  bool keepIds_ = false;
  std::size_t inBatch_ = 0;
  NdjsonImportCounts counts_;
  std::unordered_map<std::uint64_t, std::uint64_t> vertexIds_;
  std::unordered_map<std::uint64_t, std::uint64_t> edgeIds_;
  std::unordered_map<std::uint64_t, std::uint64_t> continues_;
  std::vector<std::uint64_t> roots_;
  std::uint64_t largestVertexId_ = 0;
  std::vector<PendingId> pending_;
};

// The lines of a text held in memory.
class TextLineSource final : public NdjsonLineSource {
 public:
  explicit TextLineSource(std::string_view text) : text_(text) {}
  Result<std::optional<NdjsonLine>> next() override {
    if (text_.empty()) return std::nullopt;
    const std::size_t end = text_.find('\n');
    NdjsonLine line{text_.substr(0, end), ++number_};
    // Without a final line feed, find gives npos: substr has then taken the rest, and the whole
    // text is removed here, as end + 1 would wrap to 0 and the loop over lines would never finish.
    text_.remove_prefix(end == std::string_view::npos ? text_.size() : end + 1);
    return line;
  }

 private:
  std::string_view text_;
  std::size_t number_ = 0;
};

}  // namespace

Result<NdjsonImportCounts> importNdjsonLines(GraphStore& store, NdjsonLineSource& source,
                                             NdjsonTransactions* transactions) {
  try {
    Importer importer(store, transactions);
    return importer.run(source);
  } catch (const std::bad_alloc&) {
    // By the time this handler runs the importer has been destroyed, and its destructor has rolled
    // back any open batch.
    return fail(Error::OutOfMemory);
  }
}

Result<NdjsonImportCounts> importNdjson(GraphStore& store, std::string_view lines,
                                        NdjsonTransactions* transactions) {
  TextLineSource source(lines);
  return importNdjsonLines(store, source, transactions);
}

}  // namespace korvane::exchange
