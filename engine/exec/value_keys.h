#pragma once
// Value keys, conversions and reducers. The key text of a value (what steps
// group and de-duplicate by) is engine/values/value_order.h's.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "engine/exec/traverser.h"
#include "engine/gremlin/compiled_traversal.h"
#include "engine/gremlin/step_id.h"
#include "engine/storage/graph_store.h"
#include "engine/storage/property_value.h"
#include "engine/values/gremlin_value.h"
#include "engine/values/value_order.h"

namespace korvane::exec {

// The key texts (value identity) live with the value order.
using values::distinctKeyText;
using values::doubleText;
using values::valueToKeyText;

// Adds `key` (its text, or the value itself with valueToKeyText as its text when it is
// of another kind) and `value` to `map` as group() and groupCount() key their maps.
void insertValueKey(values::ValueMap& map, values::GremlinValue key, values::GremlinValue value);

// The text of a stored value: "null", the stored bytes of a text or symbolic value
// (a leading marker stays), decimal integers and ids, doubleText for floats,
// "true"/"false".
std::string propertyToText(const storage::PropertyValue& value);

// The key text of a vertex's or edge's property `key` when it is stored as text,
// number or boolean; the element's own key text when the property is absent or of
// another kind; valueToKeyText for values that are no element. Store errors pass.
Result<std::string> elementPropertyKeyText(storage::GraphStore& graph, storage::Transaction txn,
                                           const values::GremlinValue& value, std::string_view key);

// The key of `value` under a by() argument: none gives valueToKeyText; the label
// token or __.label() (`argumentTraversal`: the argument's compiled traversal, null
// when it is none) the element's label; a text, 'label' too, a property key
// (elementPropertyKeyText); anything else valueToKeyText.
Result<std::string> byArgumentKeyText(storage::GraphStore* graph, storage::Transaction txn,
                                      const values::GremlinValue& value,
                                      const values::GremlinValue* argument,
                                      const gremlin::CompiledTraversal* argumentTraversal);

// The stored form of a value for writes: int, long and a date's milliseconds as
// integer, string as text,
// double as float, boolean, a symbolic value as its stored form (symbolic_forms.h);
// InvalidType for every other kind.
Result<storage::PropertyValue> encodePropertyValue(const values::GremlinValue& value);

// The id of the vertex recorded under `label` by as(); otherwise logs why and
// fails with UnresolvedStepLabel. `which` is "from" or "to".
Result<std::uint64_t> warnAddEEndpoint(const exec::Traverser& traverser, std::string_view label,
                                       std::string_view which);

// Creates the edge of a pending addE once its label and both ends are set, and
// makes it the traverser's value; otherwise does nothing.
Result<void> createPendingEdge(storage::GraphStore& graph, storage::Transaction txn,
                               exec::Traverser& traverser);

// {"vertices": [...], "edges": [...]} of copies of the given elements.
values::GremlinValue buildVerticesEdgesMap(std::span<const values::GremlinValue> vertices,
                                           std::span<const values::GremlinValue> edges);

// The reduction of a list's members by a reducing step: count the number of
// members; sum, mean, max and min as NumberReducer reduces them (number_reducer.h),
// 0.0 when no member is a number; any other step the list unchanged.
Result<values::GremlinValue> reduceNumbers(gremlin::StepId step,
                                           std::vector<values::GremlinValue> values);

}  // namespace korvane::exec
