#pragma once
// Reading one stored property of a graph element as a traverser value; shared by the
// property access steps and the element map steps.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/storage/graph_store.h"
#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

// A vertex or an edge value: which kind, its id and its label (pointing into the value).
struct ElementRef {
  bool isVertex = false;
  std::uint64_t id = 0;
  const std::string* label = nullptr;
};

// The element a value is; none for any other kind of value.
std::optional<ElementRef> elementOf(const values::GremlinValue& value);

// The stored property `key` of an element, as the store holds it; none when absent.
Result<std::optional<storage::PropertyValue>> readStoredProperty(storage::GraphStore& graph,
                                                                 storage::Transaction txn,
                                                                 const ElementRef& element,
                                                                 std::string_view key);

// A stored value as a traverser value, without the text marker an older writer may
// have left on a text (up to twice).
Result<std::optional<values::GremlinValue>> storedToValue(storage::GraphStore& graph,
                                                          storage::Transaction txn,
                                                          const storage::PropertyValue& stored);

// The property keys of an element, in the store's order.
Result<storage::StoreIteratorPtr<std::string>> openPropertyKeys(storage::GraphStore& graph,
                                                                storage::Transaction txn,
                                                                const ElementRef& element);
// The same keys, each copied into a list.
Result<std::vector<std::string>> propertyKeys(storage::GraphStore& graph, storage::Transaction txn,
                                              const ElementRef& element);

// The property `key` of a `vertex` or `edge` value: none when the element has no
// such property (or `element` is no element). A stored text loses up to two leading
// marker bytes 01 00 00 00. Store failures and values that cannot be read back (an
// edge reference: NotImplemented) are errors, never "absent".
Result<std::optional<values::GremlinValue>> readElementProperty(storage::GraphStore& graph,
                                                                storage::Transaction txn,
                                                                const values::GremlinValue& element,
                                                                std::string_view key);

// The property `key` of `element` (a vertex or an edge value) holding `value`, as
// properties() and propertyMap give it: it knows its element and that element's label.
values::GremlinValue propertyOf(const values::GremlinValue& element, std::string key,
                                values::GremlinValue value);

// What forEachProperty gives for each property it reads.
using PropertyVisitor = std::function<Result<void>(std::string key, values::GremlinValue value)>;

// Gives `visit` the stored properties of `element` in the one order every answer
// lists them: the store's order of the element's keys. With `keys`, only the
// properties of those keys, still in the store's order and each once. Values are read
// as readElementProperty reads them; a key without a value is passed over. Fails with
// the store's or the visitor's error.
Result<void> forEachProperty(storage::GraphStore& graph, storage::Transaction txn,
                             const ElementRef& element, std::span<const std::string_view> keys,
                             const PropertyVisitor& visit);

}  // namespace korvane::exec::steps
