/*
 * Writes a JSON object into the graph as a vertex, with plain members as properties and nested
 * objects, or arrays of objects, as child vertices joined by edges. upsert looks for the vertex an
 * object names and goes on to update or insert; both call writeMembers, which comes back to upsert
 * or update for each child, one level deeper. A member with children stores a marker text as its
 * property, and a later update reads that marker to learn which links need care. All steps share
 * the transaction of the WriteContext and none commits, so after an error the caller must not
 * commit what was written so far.
 */
#include "server/document/document_serializer.h"

#include <charconv>
#include <optional>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "base/log.h"
#include "server/document/document_form.h"
#include "server/document/document_id.h"

namespace korvane::server::document {

namespace {

using storage::PropertyEntry;
using storage::PropertyValue;

constexpr std::string_view kScope = "serializer";

// Reserved names are skipped by writeMembers and set, where needed, by insert and update. `_label`
// counts only where ids are label and counter; under Layout A it is stored like any other member.
bool isReservedMember(std::string_view name, bool labelCounterIds) {
  return name == "_id" || name == "_class" || name == "_key" ||
         (labelCounterIds && name == "_label");
}

// Null stands for both an absent member and one of another kind. The pointer leads into `object`
// and is good only as long as that object is unchanged.
const std::string* stringMember(const JsonValue& object, std::string_view name) {
  const JsonValue* member = object.find(name);
  return member != nullptr && member->isString() ? &member->asString() : nullptr;
}

std::int64_t nowSeconds() { return wallMillis() / 1000; }

// `type` is only given the literals "child" and "relate", so the view cannot outlive its text.
struct ElementClass {
  std::string cls;
  std::string_view type;
};

// For parent "Person" and member "pets" the derived class is "Person:pets". An element without a
// `_class` string, or with exactly that one, is a "child"; an element with `_class` "Animal" keeps
// "Animal" and is linked as "relate".
ElementClass arrayElementClass(std::string_view parent, std::string_view member,
                               const JsonValue& element) {
  std::string derived = childClassName(parent, member);
  if (element.isObject()) {
    if (const std::string* own = stringMember(element, "_class")) {
      const bool owned = *own == derived;
      return ElementClass{*own, owned ? "child" : "relate"};
    }
  }
  return ElementClass{std::move(derived), "child"};
}

enum class ArrayShape { kObjects, kValues, kMixed };

// An array inside the array counts as mixed and is refused later. Null counts as a value. An empty
// array comes out as kObjects, so it is stored as an array member with no links, and an update
// with it drops the children that were there.
ArrayShape shapeOf(const JsonValue::Array& items) {
  bool objects = false;
  bool values = false;
  for (const JsonValue& item : items) {
    if (item.isArray()) return ArrayShape::kMixed;
    (item.isObject() ? objects : values) = true;
  }
  if (objects && values) return ArrayShape::kMixed;
  return values ? ArrayShape::kValues : ArrayShape::kObjects;
}

// Made anew for each top-level call and keeps no progress of its own: vertex id, class and depth
// travel as arguments, which is what lets the methods call each other for nested objects. It
// refers to the context and the graph without owning them.
class Serializer {
 public:
  explicit Serializer(WriteContext& context)
      : context_(context),
        graph_(context.graph),
        txn_(context.txn),
        labelCounterIds_(usesLabelCounterIds(context.graph)) {}

  // `fallback`: the vertex the object is written into when it names no vertex of
  // its own (a nested object in an update); without one a new vertex is inserted.
  Result<std::uint64_t> upsert(std::string_view cls, const JsonValue& value,
                               std::optional<std::uint64_t> fallback, std::size_t depth) {
    if (!value.isObject()) return fail(Error::InvalidEntity);
    // The top object has depth 0 and each child one more than its parent, so depth 100 is written
    // and 101 refused.
    if (depth > kMaxJsonDepth) return fail(Error::NestingTooDeep);
    KORVANE_TRY_VOID(checkClassMember(value));
    // The object's own ids come before the fallback. A nested object that names another vertex is
    // therefore written there, and the caller has to move the link.
    auto existing = findExisting(cls, value);
    if (!existing) return fail(existing.error());
    if (*existing) return update(**existing, cls, value, depth);
    if (fallback) return update(*fallback, cls, value, depth);
    return insert(cls, value, depth);
  }

  // Repeats the checks of upsert because writeMatched and updateObjectVertex come here directly.
  // Only members present in `value` are written; others keep what they hold, and so do the
  // `_class` and `_key` set at insertion.
  Result<std::uint64_t> update(std::uint64_t vertexId, std::string_view cls, const JsonValue& value,
                               std::size_t depth) {
    if (!value.isObject()) return fail(Error::InvalidEntity);
    if (depth > kMaxJsonDepth) return fail(Error::NestingTooDeep);
    KORVANE_TRY_VOID(checkClassMember(value));
    log::debug(kScope, "Updating vertex ID: ", vertexId, " of class: ", cls);
    KORVANE_TRY_VOID(writeMembers(vertexId, cls, value, true, depth));
    // `_id` is stored as decimal text: vertex 42 holds "42", whatever `_id` the object brought.
    KORVANE_TRY_VOID(set(vertexId, "_id", PropertyValue::ofString(std::to_string(vertexId))));
    KORVANE_TRY_VOID(set(vertexId, "updatedOn", PropertyValue::ofInteger(nowSeconds())));
    return vertexId;
  }

 private:
  static Result<void> checkClassMember(const JsonValue& value) {
    const JsonValue* cls = value.find("_class");
    if (cls != nullptr && !cls->isString()) return fail(Error::InvalidDocumentClass);
    return {};
  }

  Result<void> set(std::uint64_t vertexId, std::string_view name, const PropertyValue& value) {
    return graph_.setProperty(txn_, vertexId, name, value);
  }

  Result<std::optional<std::uint64_t>> findByKey(std::string_view name,
                                                 const PropertyValue& value) {
    return graph_.findVertexByKey(txn_, name, value);
  }

  // The vertex the object's own identifiers name, if any.
  Result<std::optional<std::uint64_t>> findExisting(std::string_view cls, const JsonValue& value) {
    // Goes from the most exact name to the loosest: label with counter, integer `_id`, text `_id`,
    // then the member named by `_key`. An empty result sends upsert on to its fallback or to an
    // insert.
    const JsonValue* id = value.find("_id");
    if (labelCounterIds_) {
      if (const JsonValue* label = value.find("_label")) {
        if (!label->isString()) return fail(Error::InvalidDocumentLabel);
        // `cls` is the label a new vertex would get, so an object cannot claim a different one.
        if (label->asString() != cls) return fail(Error::DocumentLabelMismatch);
        if (id != nullptr) {
          if (!id->isInteger() || id->asInteger() < 1) return fail(Error::InvalidDocumentCounter);
          if (!graph_.hasVertexIdForLabelCounter()) {
            return fail(Error::DocumentIdFormatUnsupported);
          }
          // With label and `_id` both given the search ends here. If the lookup fails, the error
          // is returned and no new vertex is inserted in its place.
          auto found = graph_.vertexIdForLabelCounter(txn_, cls,
                                                      static_cast<std::uint64_t>(id->asInteger()));
          if (!found) return fail(found.error());
          return std::optional<std::uint64_t>(*found);
        }
      }
    }
    // The number is tried as a vertex id first, then as a stored `_id` value. Only NotFound leads
    // on to the second try; any other error ends the write.
    if (id != nullptr && id->isInteger() && id->asInteger() > 0) {
      const auto vertexId = static_cast<std::uint64_t>(id->asInteger());
      auto vertex = graph_.getVertex(txn_, vertexId);
      if (vertex) return std::optional<std::uint64_t>(vertexId);
      if (vertex.error() != Error::NotFound) return fail(vertex.error());
      auto found = findByKey("_id", PropertyValue::ofInteger(id->asInteger()));
      // Returns on an error as well as on a hit; only a clean miss falls through to the `_key`
      // lookup.
      if (!found || *found) return found;
    } else if (id != nullptr && id->isString() && !id->asString().empty()) {
      auto found = findByKey("_id", PropertyValue::ofString(id->asString()));
      if (!found || *found) return found;
    }
    // `_key` holds the name of a member, not a value: {"_key":"sku","sku":"A7"} looks for a vertex
    // whose `sku` is "A7".
    if (const std::string* keyName = stringMember(value, "_key")) {
      if (const JsonValue* keyMember = value.find(*keyName)) {
        // Only a value that can name something is looked up: a null key would match
        // any other document whose key is null.
        if (auto key = keyValueOf(*keyMember)) return findByKey(*keyName, *key);
      }
    }
    return std::optional<std::uint64_t>();
  }

  // Makes sure the properties used to find documents are indexed before a vertex is added. Missing
  // indexes are registered on the spot only in an empty database; a populated one gets
  // ImplicitIndexBackfillRequired, as its existing vertices would have to be indexed first.
  Result<void> guardIndexes(std::string_view keyName) {
    // The third slot is visited only for a key of the document's own: "sku" checks `_id`, `_class`
    // and `sku`, while "_id" checks just the first two and is not tested twice.
    const bool keyIsOwn = keyName != "_key" && keyName != "_id" && keyName != "_class";
    const std::string_view keys[] = {"_id", "_class", keyName};
    for (std::size_t i = 0; i < (keyIsOwn ? 3 : 2); ++i) {
      const std::string_view key = keys[i];
      auto present = graph_.hasPropertyIndex(txn_, "vertex", "", key);
      if (!present) return fail(present.error());
      if (*present) continue;
      if (!context_.databaseEmpty) return fail(Error::ImplicitIndexBackfillRequired);
      KORVANE_TRY_VOID(graph_.registerIndex(txn_, "vertex", "", key));
    }
    return {};
  }

  // The vertex gets `cls` as its label, while the `_class` property keeps the object's own class
  // if it has one, so the two can differ. Without a `_key` string the key is `_id`.
  Result<std::uint64_t> insert(std::string_view cls, const JsonValue& value, std::size_t depth) {
    log::debug(kScope, "Inserting new vertex of class: ", cls);
    const std::string* ownClass = stringMember(value, "_class");
    const std::string* ownKey = stringMember(value, "_key");
    const std::string classText = ownClass ? *ownClass : std::string(cls);
    const std::string keyName = ownKey ? *ownKey : std::string("_id");
    // Runs before addVertex, so a missing index is reported before the vertex exists.
    KORVANE_TRY_VOID(guardIndexes(keyName));
    auto vertexId = graph_.addVertex(txn_, cls);
    if (!vertexId) return fail(vertexId.error());
    KORVANE_TRY_VOID(writeMembers(*vertexId, cls, value, false, depth));
    KORVANE_TRY_VOID(set(*vertexId, "_id", PropertyValue::ofString(std::to_string(*vertexId))));
    KORVANE_TRY_VOID(set(*vertexId, "_class", PropertyValue::ofString(classText)));
    KORVANE_TRY_VOID(set(*vertexId, "_key", PropertyValue::ofString(keyName)));
    KORVANE_TRY_VOID(set(*vertexId, "updatedOn", PropertyValue::ofInteger(nowSeconds())));
    return *vertexId;
  }

  Result<void> writeMembers(std::uint64_t vertexId, std::string_view cls, const JsonValue& object,
                            bool updating, std::size_t depth) {
    for (const JsonMember& member : object.members()) {
      const std::string& name = member.name;
      if (isReservedMember(name, labelCounterIds_)) continue;
      // What the member held before: links to children it may no longer have.
      std::optional<PropertyValue> previous;
      // The old value must be read before anything is overwritten, because its marker is the only
      // sign here that links exist. A newly inserted vertex has none, so the read is skipped.
      if (updating) {
        auto stored = graph_.getVertexProperty(txn_, vertexId, name);
        if (!stored) return fail(stored.error());
        previous = std::move(*stored);
      }
      const bool hadObject =
          previous && previous->isText() && previous->bytes() == objectMarker(name);
      const bool hadArray =
          previous && previous->isText() && previous->bytes() == arrayMarker(name);
      const JsonValue& value = member.value;

      if (value.isObject()) {
        // An object takes the place of an array: the old elements are unlinked first, or their
        // edges would stay behind once the marker is replaced.
        if (hadArray) KORVANE_TRY_VOID(pruneArray(vertexId, cls, name, nullptr));
        KORVANE_TRY_VOID(writeObjectMember(vertexId, cls, name, value, hadObject, depth));
        continue;
      }
      if (value.isArray()) {
        KORVANE_TRY_VOID(writeArrayMember(vertexId, cls, object, name, value, updating, hadObject,
                                          hadArray, depth));
        continue;
      }
      // A plain value, null included, ends whatever links the member had before it is stored.
      if (hadObject) KORVANE_TRY_VOID(dropObjectLinks(vertexId, name, std::nullopt));
      if (hadArray) KORVANE_TRY_VOID(pruneArray(vertexId, cls, name, nullptr));
      KORVANE_TRY_VOID(writeScalar(vertexId, name, value));
    }
    return {};
  }

  Result<void> writeScalar(std::uint64_t vertexId, const std::string& name,
                           const JsonValue& value) {
    switch (value.kind()) {
      case JsonValue::Kind::kBoolean:
        return set(vertexId, name, PropertyValue::ofBoolean(value.asBoolean()));
      case JsonValue::Kind::kInteger:
        return set(vertexId, name, PropertyValue::ofInteger(value.asInteger()));
      case JsonValue::Kind::kFloat:
        return set(vertexId, name, PropertyValue::ofFloat(value.asFloat()));
      case JsonValue::Kind::kString:
        // Stored texts are later compared with markers and steer the removal of links, so a string
        // reported as reserved for this member is refused rather than stored.
        if (isReservedDocumentText(name, value.asString())) {
          return fail(Error::ReservedDocumentText);
        }
        return set(vertexId, name, PropertyValue::ofString(value.asString()));
      // A JSON null is stored as a null property; the property is not removed.
      default: return set(vertexId, name, PropertyValue::ofNull());
    }
  }

  // Copies the edges into a list before returning, so callers can delete edges or vertices in
  // their loop without an iterator still open on them. Entries not marked present are left out.
  Result<std::vector<storage::EdgeEntry>> edgesOf(std::uint64_t vertexId, std::string_view label) {
    auto edges = graph_.outEdges(txn_, vertexId, label, nullptr);
    if (!edges) return fail(edges.error());
    std::vector<storage::EdgeEntry> list;
    for (;;) {
      auto next = (*edges)->next();
      if (!next) return fail(next.error());
      if (!*next) return list;
      if ((*next)->present) list.push_back(std::move(**next));
    }
  }

  // Gives an empty string for a property that is missing or not text, which pruneArray then takes
  // as a class the document does not own.
  Result<std::string> propertyText(std::uint64_t vertexId, std::string_view name) {
    auto value = graph_.getVertexProperty(txn_, vertexId, name);
    if (!value) return fail(value.error());
    if (!*value || !(*value)->isText()) return std::string();
    return (*value)->bytes();
  }

  // Removes the links of an object member except the one to `keep`; a child the
  // document owns (a "child" edge to a label with ':') is deleted with them.
  Result<void> dropObjectLinks(std::uint64_t vertexId, std::string_view name,
                               std::optional<std::uint64_t> keep) {
    auto edges = edgesOf(vertexId, objectMarker(name));
    if (!edges) return fail(edges.error());
    for (const storage::EdgeEntry& edge : *edges) {
      if (keep && edge.inVertexId == *keep) continue;
      // The type has to be read while the edge still exists, as it decides below whether the child
      // goes too.
      auto type = graph_.getEdgeProperty(txn_, edge.edgeId, "type");
      if (!type) return fail(type.error());
      KORVANE_TRY_VOID(graph_.deleteEdge(txn_, edge.edgeId));
      if (!*type || !(*type)->isText() || (*type)->bytes() != "child") continue;
      auto label = graph_.getVertexLabel(txn_, edge.inVertexId);
      if (!label) return fail(label.error());
      // writeObjectMember marks its edges "child" even when the object named a vertex of its own,
      // so the label decides: "Person:address" is deleted, while a document labelled "City" only
      // loses the link.
      if (*label && (*label)->find(':') != std::string::npos) {
        KORVANE_TRY_VOID(deleteDocument(DocumentGraph{graph_, txn_}, edge.inVertexId));
      }
    }
    return {};
  }

  Result<void> writeObjectMember(std::uint64_t vertexId, std::string_view cls,
                                 const std::string& name, const JsonValue& value, bool hadObject,
                                 std::size_t depth) {
    log::debug(kScope, "Processing object property: ", name);
    const std::string childClass = childClassName(cls, name);
    const std::string marker = objectMarker(name);
    std::optional<std::uint64_t> current;
    bool linked = false;
    // The child linked now becomes the fallback, so an object without ids updates that child
    // instead of adding a second one.
    if (hadObject) {
      auto edges = edgesOf(vertexId, marker);
      if (!edges) return fail(edges.error());
      if (!edges->empty()) current = edges->front().inVertexId;
    }
    auto child = upsert(childClass, value, current, depth + 1);
    if (!child) return fail(child.error());
    if (hadObject) {
      // The edges are read again because the upsert in between may have changed the graph. If the
      // object named another vertex, `linked` stays false and the links to the old child are
      // dropped.
      auto edges = edgesOf(vertexId, marker);
      if (!edges) return fail(edges.error());
      for (const storage::EdgeEntry& edge : *edges) linked |= edge.inVertexId == *child;
      KORVANE_TRY_VOID(dropObjectLinks(vertexId, name, *child));
    }
    if (!linked) {
      // Dropping old links can delete vertices, so the child is checked once more before an edge
      // leads to it.
      auto exists = graph_.vertexExists(txn_, *child);
      if (!exists) return fail(exists.error());
      if (!*exists) return fail(Error::DocumentVertexNotFound);
      const PropertyEntry type{"type", PropertyValue::ofString("child")};
      auto edge = graph_.addEdge(txn_, vertexId, *child, marker, std::span(&type, 1));
      if (!edge) return fail(edge.error());
    }
    // The marker equals the label of the edge, so a later update can find the links from the
    // member name alone.
    return set(vertexId, name, PropertyValue::ofString(marker));
  }

  // Whether an existing child stands for an array element: its key member (the
  // child's "_key", else "_id") holds the element's value of that member.
  Result<bool> childMatches(std::uint64_t child, const JsonValue& element) {
    if (!element.isObject()) return false;
    auto keyText = graph_.getVertexProperty(txn_, child, "_key");
    if (!keyText) return fail(keyText.error());
    const std::string keyName =
        *keyText && (*keyText)->isText() ? (*keyText)->bytes() : std::string("_id");
    // An element that lacks the child's key member matches nothing. It ends up as an upsert of its
    // own, and the old child is pruned unless another element matches it.
    const JsonValue* wanted = element.find(keyName);
    if (wanted == nullptr) return false;
    if (labelCounterIds_ && keyName == "_id" && wanted->isInteger()) {
      // A rebuilt element carries its document id, not the stored vertex id text.
      const std::string* label = stringMember(element, "_label");
      // The counter alone is not unique, so the label must agree too: child 3 * 2^48 + 7 matches
      // `_id` 7 only with the label of that child.
      if (label == nullptr || wanted->asInteger() < 1 ||
          static_cast<std::uint64_t>(wanted->asInteger()) != (child & kDocumentCounterMask)) {
        return false;
      }
      auto childLabel = graph_.getVertexLabel(txn_, child);
      if (!childLabel) return fail(childLabel.error());
      return *childLabel && **childLabel == *label;
    }
    auto stored = graph_.getVertexProperty(txn_, child, keyName);
    if (!stored) return fail(stored.error());
    if (!*stored) return false;
    const PropertyValue& have = **stored;
    // Kinds have to agree: a stored string "7" does not match the integer 7. A vertex id is the
    // exception and also matches its own decimal text. Kinds not listed, such as floats, never
    // match.
    switch (have.kind()) {
      case storage::PropertyKind::kVertexId: {
        if (wanted->isInteger())
          return static_cast<std::uint64_t>(wanted->asInteger()) == have.asId();
        if (!wanted->isString()) return false;
        const std::string& text = wanted->asString();
        std::uint64_t parsed = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
        return ec == std::errc() && end == text.data() + text.size() && parsed == have.asId();
      }
      case storage::PropertyKind::kInteger:
        return wanted->isInteger() && wanted->asInteger() == have.asInt();
      case storage::PropertyKind::kString:
        return wanted->isString() && wanted->asString() == have.bytes();
      default: return false;
    }
  }

  // Unlinks every child under the array member that no element stands for (all of
  // them when `elements` is null); the ones the document owns are deleted too.
  Result<void> pruneArray(std::uint64_t vertexId, std::string_view ownerClass,
                          std::string_view name, const JsonValue::Array* elements) {
    // Ownership goes by class: with owner "Person" and member "pets", a child of `_class`
    // "Person:pets" is deleted, while one of class "Animal" is only unlinked.
    const std::string owned = childClassName(ownerClass, name);
    auto edges = edgesOf(vertexId, arrayMarker(name));
    if (!edges) return fail(edges.error());
    // Two edges of the list can lead to the same child. Once it is deleted, its remaining edges
    // are passed over, since there is nothing left to compare or unlink.
    std::unordered_set<std::uint64_t> deleted;
    for (const storage::EdgeEntry& edge : *edges) {
      if (deleted.contains(edge.inVertexId)) continue;
      bool matched = false;
      if (elements != nullptr) {
        for (const JsonValue& element : *elements) {
          auto matches = childMatches(edge.inVertexId, element);
          if (!matches) return fail(matches.error());
          if (*matches) {
            matched = true;
            break;
          }
        }
      }
      if (matched) continue;
      // Read before the edge and the child go, as the class is needed afterwards to decide on the
      // deletion.
      auto cls = propertyText(edge.inVertexId, "_class");
      if (!cls) return fail(cls.error());
      KORVANE_TRY_VOID(graph_.deleteEdge(txn_, edge.edgeId));
      if (*cls == owned) {
        KORVANE_TRY_VOID(deleteDocument(DocumentGraph{graph_, txn_}, edge.inVertexId));
        deleted.insert(edge.inVertexId);
      }
    }
    return {};
  }

  // Writes an element into the child it was matched to.
  Result<std::uint64_t> writeMatched(std::uint64_t child, const ElementClass& elementClass,
                                     const JsonValue& element, std::size_t depth) {
    KORVANE_TRY_VOID(checkClassMember(element));
    // upsert checks the label in findExisting, but a matched element goes straight to update, so
    // the same check is made here.
    if (labelCounterIds_) {
      if (const JsonValue* label = element.find("_label")) {
        if (!label->isString()) return fail(Error::InvalidDocumentLabel);
        if (label->asString() != elementClass.cls) return fail(Error::DocumentLabelMismatch);
      }
    }
    return update(child, elementClass.cls, element, depth);
  }

  Result<void> writeArrayMember(std::uint64_t vertexId, std::string_view cls,
                                const JsonValue& object, const std::string& name,
                                const JsonValue& value, bool updating, bool hadObject,
                                bool hadArray, std::size_t depth) {
    const JsonValue::Array& items = value.items();
    log::debug(kScope, "Processing array property: ", name, " (size: ", items.size(), ")");
    const ArrayShape shape = shapeOf(items);
    // Refused before any link is touched.
    if (shape == ArrayShape::kMixed) return fail(Error::MixedArrayItems);
    if (hadObject) KORVANE_TRY_VOID(dropObjectLinks(vertexId, name, std::nullopt));

    if (shape == ArrayShape::kValues) {
      if (hadArray) KORVANE_TRY_VOID(pruneArray(vertexId, cls, name, nullptr));
      // The whole array becomes one text: the marker followed by its compact JSON, such as
      // ["a",2]. There are no child vertices, so old ones are pruned first.
      std::string text(kPrimitiveArrayMarker);
      writeDocumentJson(text, value);
      return set(vertexId, name, PropertyValue::ofString(std::move(text)));
    }

    const std::string label = arrayMarker(name);
    // Marks the elements already paired with an existing child, by position; the loop at the end
    // creates links for the rest.
    std::vector<bool> matched(items.size(), false);
    if (updating && hadArray) {
      const std::string* ownClass = stringMember(object, "_class");
      // Pruning comes first, so the edges read next lead only to children some element stands for.
      // With stored [a, b] and new [b, c], a is dropped, b moves from `seq` 2 to 1, and c is added
      // with `seq` 2.
      KORVANE_TRY_VOID(pruneArray(vertexId, ownClass ? *ownClass : cls, name, &items));
      auto edges = edgesOf(vertexId, label);
      if (!edges) return fail(edges.error());
      for (const storage::EdgeEntry& edge : *edges) {
        std::optional<std::size_t> position;
        // Takes the first matching element that is still free, so one element is never written
        // into two children.
        for (std::size_t i = 0; i < items.size() && !position; ++i) {
          if (matched[i]) continue;
          auto matches = childMatches(edge.inVertexId, items[i]);
          if (!matches) return fail(matches.error());
          if (*matches) position = i;
        }
        if (!position) {
          // A second link to a child another link already stands for.
          KORVANE_TRY_VOID(graph_.deleteEdge(txn_, edge.edgeId));
          continue;
        }
        matched[*position] = true;
        const ElementClass elementClass = arrayElementClass(cls, name, items[*position]);
        auto written = writeMatched(edge.inVertexId, elementClass, items[*position], depth + 1);
        if (!written) return fail(written.error());
        // `seq` counts from 1, so the element at index 0 has `seq` 1. It is written only when it
        // differs, which spares a write for elements that kept their place.
        const auto seq = static_cast<std::int64_t>(*position + 1);
        auto stored = graph_.getEdgeProperty(txn_, edge.edgeId, "seq");
        if (!stored) return fail(stored.error());
        if (!*stored || !(*stored)->isIntegral() || (*stored)->asInt() != seq) {
          KORVANE_TRY_VOID(
              graph_.setEdgeProperty(txn_, edge.edgeId, "seq", PropertyValue::ofInteger(seq)));
        }
      }
    }

    for (std::size_t i = 0; i < items.size(); ++i) {
      if (matched[i]) continue;
      const ElementClass elementClass = arrayElementClass(cls, name, items[i]);
      // No fallback is passed, so an element that names no existing vertex is inserted as a new
      // one.
      auto child = upsert(elementClass.cls, items[i], std::nullopt, depth + 1);
      if (!child) return fail(child.error());
      const PropertyEntry properties[] = {
          {"type", PropertyValue::ofString(std::string(elementClass.type))},
          {"seq", PropertyValue::ofInteger(static_cast<std::int64_t>(i + 1))},
          {"key", PropertyValue::ofString(name)},
      };
      auto edge = graph_.addEdge(txn_, vertexId, *child, label, properties);
      if (!edge) return fail(edge.error());
    }
    return set(vertexId, name, PropertyValue::ofString(label));
  }

  WriteContext& context_;
  storage::GraphStore& graph_;
  storage::Transaction txn_;
  bool labelCounterIds_;
};

}  // namespace

// The colon matters beyond naming: dropObjectLinks recognises owned children by a ':' in the
// label, and pruneArray compares the stored class with this result. "Person" and "address" give
// "Person:address".
std::string childClassName(std::string_view parent, std::string_view member) {
  std::string name(parent);
  name += ':';
  name += member;
  return name;
}

Result<std::uint64_t> upsertObject(WriteContext& context, std::string_view classLabel,
                                   const JsonValue& value) {
  // Without a fallback, an object whose ids lead to no vertex is inserted.
  return Serializer(context).upsert(classLabel, value, std::nullopt, 0);
}

Result<std::uint64_t> updateObjectVertex(WriteContext& context, std::uint64_t vertexId,
                                         std::string_view classLabel, const JsonValue& object) {
  // Skips the lookup: the given vertex is written even if the object carries an `_id`, which is
  // reserved and therefore ignored.
  return Serializer(context).update(vertexId, classLabel, object, 0);
}

}  // namespace korvane::server::document
