/*
 * Rebuilds JSON documents from vertices and edges, and deletes them along the same links. Both
 * walks read a vertex's properties first, recognise links by comparing a text with the marker of
 * its own member, and then follow the out edges labelled with that marker. DocumentBuilder
 * recurses into nested documents or ends at stubs, while DocumentDeleter goes down child edges and
 * removes a vertex after what lies below it. The limits rest on state kept across one walk: the
 * path and vertex count for a rebuild, the set of visited vertices for a delete. The marker
 * functions at the end define the texts that both walks rely on.
 */
#include "server/document/document_form.h"

#include <algorithm>
#include <unordered_set>
#include <utility>
#include <vector>

namespace korvane::server::document {

namespace {

using storage::PropertyKind;
using storage::PropertyValue;

// One property of a vertex, read before anything follows its edges.
struct StoredProperty {
  std::string name;
  PropertyValue value;
};

// Collects the names first and the values second, so the key cursor is closed by the end of the
// inner block before other reads start.
Result<std::vector<StoredProperty>> readProperties(DocumentGraph store, std::uint64_t vertexId) {
  std::vector<std::string> names;
  {
    auto keys = store.graph.vertexPropertyKeys(store.txn, vertexId);
    if (!keys) return fail(keys.error());
    for (;;) {
      auto next = (*keys)->next();
      if (!next) return fail(next.error());
      if (!*next) break;
      names.push_back(std::move(**next));
    }
  }
  std::vector<StoredProperty> properties;
  properties.reserve(names.size());
  for (std::string& name : names) {
    auto value = store.graph.getVertexProperty(store.txn, vertexId, name);
    if (!value) return fail(value.error());
    // A key that yields no value is left out and does not fail the document.
    if (!*value) continue;
    properties.push_back(StoredProperty{std::move(name), std::move(**value)});
  }
  return properties;
}

// Copies the edges into a list, so callers can recurse or delete vertices with no edge cursor
// open. No matching edge gives an empty list, not an error.
Result<std::vector<storage::EdgeEntry>> outEdgesOf(DocumentGraph store, std::uint64_t vertexId,
                                                   std::string_view label) {
  auto edges = store.graph.outEdges(store.txn, vertexId, label, nullptr);
  if (!edges) return fail(edges.error());
  std::vector<storage::EdgeEntry> list;
  for (;;) {
    auto next = (*edges)->next();
    if (!next) return fail(next.error());
    if (!*next) return list;
    // Entries not marked present are passed over.
    if (next->has_value() && (*next)->present) list.push_back(std::move(**next));
  }
}

// A linear search is enough, because build keeps the path no longer than kMaxJsonDepth.
bool onPath(const std::vector<std::uint64_t>& path, std::uint64_t vertexId) {
  return std::find(path.begin(), path.end(), vertexId) != path.end();
}

// Serves one rebuild: visited_ grows over the whole walk and is not reset, and path_ is left as it
// stands when an error ends the walk.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(DocumentGraph store) : store_(store) {}

  Result<JsonValue> build(std::uint64_t vertexId, bool deep) {
    // path_ holds the ancestors without this vertex, so the root is checked at size 0.
    if (path_.size() >= kMaxJsonDepth) return fail(Error::NestingTooDeep);
    // Looks at ancestors only. A child shared by two siblings is no cycle; it is built twice and
    // counted twice in visited_.
    if (onPath(path_, vertexId)) return fail(Error::DocumentCycle);
    if (++visited_ > kMaxDocumentVertices) return fail(Error::ReplyTooLarge);
    auto properties = readProperties(store_, vertexId);
    if (!properties) return fail(properties.error());

    // Must be pushed before the members are built, or a link back to this vertex would go
    // unnoticed. The matching pop lets a sibling reach the same vertex again.
    path_.push_back(vertexId);
    JsonValue document = JsonValue::object();
    for (StoredProperty& property : *properties) {
      auto value = memberValue(vertexId, property, deep);
      if (!value) return fail(value.error());
      // The name is moved out only now, since memberValue needs it to form the markers. An empty
      // value leaves the member out.
      if (*value) document.members().push_back({std::move(property.name), std::move(**value)});
    }
    path_.pop_back();
    KORVANE_TRY_VOID(addDocumentIdFields(store_, document, vertexId));
    return document;
  }

  // Reads a few named properties and follows no edge, so it needs no path check, but it still
  // counts towards the vertex limit.
  Result<JsonValue> stub(std::uint64_t vertexId) {
    if (++visited_ > kMaxDocumentVertices) return fail(Error::ReplyTooLarge);
    auto read = [&](std::string_view name) {
      return store_.graph.getVertexProperty(store_.txn, vertexId, name);
    };
    auto key = read("_key");
    if (!key) return fail(key.error());
    auto cls = read("_class");
    if (!cls) return fail(cls.error());
    // The `_key` property holds the name of the key member, not its value. With `_key` set to
    // "email" the stub carries "_key":"email" and the member email with its value; without a text
    // there, "_id" is used.
    const std::string keyName = *key && (*key)->isText() ? (*key)->bytes() : std::string("_id");
    auto keyValue = read(keyName);
    if (!keyValue) return fail(keyValue.error());
    auto id = read("_id");
    if (!id) return fail(id.error());

    JsonValue stub = JsonValue::object();
    if (*cls) stub.put("_class", propertyToJson(**cls));
    stub.put("_key", JsonValue::string(keyName));
    if (*id) stub.put("_id", propertyToJson(**id));
    if (*keyValue) stub.put(keyName, propertyToJson(**keyValue));
    KORVANE_TRY_VOID(addDocumentIdFields(store_, stub, vertexId));
    return stub;
  }

 private:
  // A shallow build therefore goes exactly one level down: the root is whole and its nested
  // documents are stubs.
  Result<JsonValue> nested(std::uint64_t vertexId, bool deep) {
    return deep ? build(vertexId, true) : stub(vertexId);
  }

  // The member a property rebuilds to; none when an object link has no edge.
  Result<std::optional<JsonValue>> memberValue(std::uint64_t vertexId,
                                               const StoredProperty& property, bool deep) {
    const PropertyValue& value = property.value;
    // Markers are texts, so any other kind is a plain scalar.
    if (!value.isText()) return std::optional<JsonValue>(propertyToJson(value));
    const std::string& text = value.bytes();
    // The whole text must match: "object:address" is a link in the member address and an ordinary
    // string in the member note. The same text is the label of the edge to follow.
    if (text == objectMarker(property.name)) {
      auto edges = outEdgesOf(store_, vertexId, text);
      if (!edges) return fail(edges.error());
      if (edges->empty()) return std::optional<JsonValue>();
      // An object link has one target, so the first edge is taken.
      auto child = nested(edges->front().inVertexId, deep);
      if (!child) return fail(child.error());
      return std::optional<JsonValue>(std::move(*child));
    }
    // Tested by prefix, under any member. The text "primitive-array:[1,2]" loses its 16 marker
    // characters and reads back as the array [1,2].
    if (text.starts_with(kPrimitiveArrayMarker)) {
      auto items = readDocumentJson(std::string_view(text).substr(kPrimitiveArrayMarker.size()));
      if (items) return std::optional<JsonValue>(std::move(*items));
      // A text that merely starts like the marker and does not parse comes back as the string it
      // is.
      return std::optional<JsonValue>(JsonValue::string(text));
    }
    if (text == arrayMarker(property.name)) {
      // An array without edges comes back as [], unlike an object link without an edge, which
      // drops its member.
      auto items = arrayItems(vertexId, text, deep);
      if (!items) return fail(items.error());
      return std::optional<JsonValue>(std::move(*items));
    }
    return std::optional<JsonValue>(JsonValue::string(text));
  }

  Result<JsonValue> arrayItems(std::uint64_t vertexId, std::string_view label, bool deep) {
    auto edges = outEdgesOf(store_, vertexId, label);
    if (!edges) return fail(edges.error());
    struct Element {
      std::uint64_t target;
      std::int64_t seq;
    };
    std::vector<Element> elements;
    elements.reserve(edges->size());
    for (const storage::EdgeEntry& edge : *edges) {
      auto seq = store_.graph.getEdgeProperty(store_.txn, edge.edgeId, "seq");
      if (!seq) return fail(seq.error());
      // A missing or non-integer position counts as 0 and so sorts before the elements numbered
      // from 1.
      const std::int64_t position = *seq && (*seq)->isIntegral() ? (*seq)->asInt() : 0;
      elements.push_back(Element{edge.inVertexId, position});
    }
    // The order of the edges is not relied on: positions 3, 1 and a missing one come out as 0, 1,
    // 3. Equal positions keep the order in which the edges were read.
    std::stable_sort(elements.begin(), elements.end(),
                     [](const Element& a, const Element& b) { return a.seq < b.seq; });
    JsonValue items = JsonValue::array();
    items.items().reserve(elements.size());
    for (const Element& element : elements) {
      auto child = nested(element.target, deep);
      if (!child) return fail(child.error());
      items.items().push_back(std::move(*child));
    }
    return items;
  }

  DocumentGraph store_;
  std::vector<std::uint64_t> path_;
  std::size_t visited_ = 0;
};

// Serves one delete. done_ spans the whole walk, so the same vertex is handled once whichever
// parent leads to it.
class DocumentDeleter {
 public:
  explicit DocumentDeleter(DocumentGraph store) : store_(store) {}

  // Works from the bottom up: the properties and edges of a vertex are what lead to its children,
  // so it is deleted after them. The root has depth 0.
  Result<void> remove(std::uint64_t vertexId, std::size_t depth) {
    if (depth > kMaxJsonDepth) return fail(Error::NestingTooDeep);
    // A document reached again (over a cycle, or shared by two parents) is already
    // being removed.
    if (!done_.insert(vertexId).second) return {};
    auto properties = readProperties(store_, vertexId);
    if (!properties) return fail(properties.error());

    for (const StoredProperty& property : *properties) {
      if (!property.value.isText()) continue;
      const std::string& text = property.value.bytes();
      // Primitive arrays and plain texts have no vertices of their own, so there is nothing to
      // follow.
      if (text != objectMarker(property.name) && text != arrayMarker(property.name)) continue;
      auto edges = outEdgesOf(store_, vertexId, text);
      if (!edges) return fail(edges.error());
      for (const storage::EdgeEntry& edge : *edges) {
        auto type = store_.graph.getEdgeProperty(store_.txn, edge.edgeId, "type");
        if (!type) return fail(type.error());
        // Edges of type "relate", or without a text type, lead to documents this one does not own.
        if (!*type || !(*type)->isText() || (*type)->bytes() != "child") continue;
        KORVANE_TRY_VOID(remove(edge.inVertexId, depth + 1));
      }
    }

    auto label = store_.graph.getVertexLabel(store_.txn, vertexId);
    if (!label) return fail(label.error());
    // Also the answer for a root that does not exist, provided the reads above let it get this
    // far.
    if (!*label) return fail(Error::DocumentVertexNotFound);
    // A document of its own class reached over a child edge stays.
    if (depth == 0 || (*label)->find(':') != std::string::npos) {
      KORVANE_TRY_VOID(store_.graph.deleteVertex(store_.txn, vertexId));
    }
    return {};
  }

 private:
  DocumentGraph store_;
  std::unordered_set<std::uint64_t> done_;
};

}  // namespace

// Used both as the property text and as the edge label, so a change here would cut stored
// documents off from their links.
std::string objectMarker(std::string_view member) {
  std::string text(kObjectMarker);
  text += member;
  return text;
}

std::string arrayMarker(std::string_view member) {
  std::string text(kArrayMarker);
  text += member;
  return text;
}

// Mirrors the tests in memberValue and must change with them. Under the member note, "object:note"
// is reserved and "object:x" is not, while "primitive-array:" is reserved under any member.
bool isReservedDocumentText(std::string_view member, std::string_view text) {
  if (text.starts_with(kPrimitiveArrayMarker)) return true;
  if (text.starts_with(kObjectMarker)) return text.substr(kObjectMarker.size()) == member;
  if (text.starts_with(kArrayMarker)) return text.substr(kArrayMarker.size()) == member;
  return false;
}

JsonValue propertyToJson(const PropertyValue& value) {
  switch (value.kind()) {
    case PropertyKind::kNull: return JsonValue::null();
    case PropertyKind::kString: return JsonValue::string(value.bytes());
    case PropertyKind::kInteger:
    case PropertyKind::kLong: return JsonValue::integer(value.asInt());
    case PropertyKind::kFloat:
    case PropertyKind::kDouble: return JsonValue::number(value.asDouble());
    case PropertyKind::kBoolean: return JsonValue::boolean(value.asBool());
    case PropertyKind::kVertexId:
    case PropertyKind::kEdgeId: return JsonValue::integer(static_cast<std::int64_t>(value.asId()));
    case PropertyKind::kSymbolic: return JsonValue::string("(SymbolicExpr)");
  }
  // Reached only by a kind outside the enum.
  return JsonValue::null();
}

std::optional<PropertyValue> keyValueOf(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kBoolean: return PropertyValue::ofBoolean(value.asBoolean());
    case JsonValue::Kind::kInteger: return PropertyValue::ofInteger(value.asInteger());
    case JsonValue::Kind::kFloat: return PropertyValue::ofFloat(value.asFloat());
    case JsonValue::Kind::kString: return PropertyValue::ofString(value.asString());
    // Null, arrays and objects end here.
    default: return std::nullopt;
  }
}

// A new builder for each call, so the vertex limit applies to one document and not to a series of
// them.
Result<JsonValue> buildDocument(DocumentGraph store, std::uint64_t vertexId, bool deep) {
  return DocumentBuilder(store).build(vertexId, deep);
}

// Nested vertices go first, so an error can leave some already deleted in the transaction; the
// caller should then abort it, not commit.
Result<void> deleteDocument(DocumentGraph store, std::uint64_t vertexId) {
  return DocumentDeleter(store).remove(vertexId, 0);
}

}  // namespace korvane::server::document
