#pragma once
// The nested maps tree() builds: one level per path position, each key once per
// level. Keys are held by their identity (distinctKeyText, so the text "29" and the
// number 29 stay two keys) and come out as the values they are (vertices, numbers,
// texts), as Gremlin's tree is keyed.

#include <span>
#include <string>
#include <unordered_map>

#include "engine/values/gremlin_value.h"

namespace korvane::exec::steps {

class TreeBuilder {
 public:
  // Adds the branch `keys`, root first; the levels it shares with earlier branches
  // are reused.
  void addBranch(std::span<const values::GremlinValue> keys);
  // The tree as nested maps keyed by the values themselves.
  values::GremlinValue value() const;

 private:
  values::ValueMap root_;
  std::unordered_map<std::string, values::GremlinValue> keys_;
};

}  // namespace korvane::exec::steps
