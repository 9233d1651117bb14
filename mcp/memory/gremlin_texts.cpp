#include "mcp/memory/gremlin_texts.h"

#include "base/str_cat.h"
#include "mcp/memory/quoting.h"

namespace korvane::mcp::memory {

namespace {

std::string byName(std::string_view name) {
  return strCat("g.V().has('name', ", quoteGremlinString(name), ")");
}

}  // namespace

std::string decimal(std::int64_t value) { return strCat(value); }

std::string findEntityIdQuery(std::string_view name) { return strCat(byName(name), ".id()"); }

std::string entityTypeQuery(std::string_view name) {
  return strCat(byName(name), ".values('type')");
}

std::string nameSearchQuery(std::string_view text) {
  return strCat("g.V().hasLabel('Root').has('name', containingIgnoreCase(", quoteSearchText(text),
                ")).order().by(id).valueMap()");
}

std::string setTypeQuery(std::string_view name, std::string_view type) {
  return strCat(byName(name), ".property('type', ", quoteGremlinString(type), ").id()");
}

std::string relabelQuery(std::string_view name, std::string_view label) {
  return strCat(byName(name), ".relabel(", quoteGremlinString(label), ").id()");
}

std::string dropEntityQuery(std::string_view name) { return strCat(byName(name), ".drop()"); }

std::string forgetEntityQuery(std::string_view name) {
  return strCat(byName(name), ".union(identity(), ", ropeLeavesStep(), ").fold().unfold().drop()");
}

std::string unrelateQuery(std::int64_t sourceId, std::string_view relation, std::int64_t targetId) {
  return strCat("g.V(", sourceId, ").outE(", quoteGremlinString(relation), ").where(inV().hasId(",
                targetId, ")).drop()");
}

std::string dropVertexQuery(std::int64_t id) { return strCat("g.V(", id, ").drop()"); }

std::string nextLeafQuery(std::int64_t id) { return strCat("g.V(", id, ").out('CONTINUES').id()"); }

std::string chunkCountQuery(std::int64_t id) {
  return strCat("g.V(", id, ").values('chunk_count')");
}

std::string leafBodyQuery(std::int64_t id) { return strCat("g.V(", id, ").values('body')"); }

std::string ropeLeavesStep(std::int64_t bound) {
  std::string step = "repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit()";
  if (bound > 0) step += strCat(".times(", bound, ")");
  return step;
}

}  // namespace korvane::mcp::memory
