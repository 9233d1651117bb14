#include "mcp/memory/memory_statements.h"

#include <cmath>

#include "base/decimal.h"
#include "base/json_text.h"
#include "base/str_cat.h"
#include "mcp/memory/quoting.h"

namespace korvane::mcp::memory {

namespace {

std::string byName(std::string_view name) {
  return strCat("g.V().has('name', ", quoteGremlinString(name), ")");
}

// Drops the chain of the vertex the traversal stands on and goes on from that vertex.
std::string dropLeavesSideEffect() {
  return strCat(".sideEffect(", ropeLeavesStep(), ".fold().unfold().drop())");
}

// A finite double as the engine's parser reads it back as the same number: the
// shortest plain decimal, whole values without a fraction (2.0 is 2) while they fit
// the parser's 64-bit integers, and with one beyond (where a bare integer would
// overflow it).
void appendEdgeNumber(std::string& out, double value) {
  constexpr double kIntegerLimit = 9223372036854775808.0;  // 2^63
  if (std::trunc(value) == value && std::fabs(value) >= kIntegerLimit) {
    appendPlainDouble(out, value);
  } else {
    appendJsonDouble(out, value);
  }
}

std::string edgePropertySteps(const std::vector<EdgeProperty>& properties) {
  std::string steps;
  bool weighted = false;
  for (const EdgeProperty& property : properties) {
    steps += strCat(".property(", quoteGremlinString(property.key), ", ");
    if (const auto* integer = std::get_if<std::int64_t>(&property.value)) {
      steps += decimal(*integer);
    } else if (const auto* number = std::get_if<double>(&property.value)) {
      appendEdgeNumber(steps, *number);
    } else {
      steps += quoteGremlinString(std::get<std::string>(property.value));
    }
    steps += ')';
    weighted = weighted || property.key == "weight";
  }
  if (!weighted) steps += ".property('weight', 1.0)";
  return steps;
}

}  // namespace

std::string findEntityIdQuery(std::string_view name) { return strCat(byName(name), ".id()"); }

std::vector<std::string> nameSearchQueries(std::string_view text) {
  std::vector<std::string> queries;
  for (const std::string& literal : storedNameSearchLiterals(text)) {
    queries.push_back(strCat("g.V().hasLabel('Root').has('name', containingIgnoreCase(", literal,
                             ")).order().by(id).project('id','name').by(id()).by(values('name'))"));
  }
  return queries;
}

std::string listRootIdsQuery(std::optional<std::string_view> type) {
  if (!type) return "g.V().hasLabel('Root').id()";
  return strCat("g.V().hasLabel('Root').has('type', ", quoteGremlinString(*type), ").id()");
}

std::string entityRowsQuery(std::span<const std::int64_t> ids) {
  std::string query = "g.V(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) query += ',';
    query += decimal(ids[i]);
  }
  query += ").project('id','row').by(id()).by(valueMap())";
  return query;
}

std::string setTypeQuery(std::string_view name, std::string_view type) {
  return strCat(byName(name), ".property('type', ", quoteGremlinString(type), ").id()");
}

std::string relabelQuery(std::string_view name, std::string_view label) {
  return strCat(byName(name), ".relabel(", quoteGremlinString(label), ").id()");
}

std::string forgetEntityQuery(std::string_view name) {
  return strCat(byName(name), ".union(identity(), ", ropeLeavesStep(), ").fold().unfold().drop()");
}

std::string entityHeadQuery(std::string_view name) {
  return strCat(byName(name), ".limit(1).elementMap('type', 'body', 'chunk_count')");
}

std::string neighbourIdsQuery(std::string_view name) {
  return strCat(byName(name), ".both().hasLabel('Root').dedup().id()");
}

std::string upsertEntityQuery(std::string_view name, std::string_view type,
                              std::optional<std::string_view> onlyPiece,
                              std::optional<std::int64_t> accessedAt) {
  const std::string quotedName = quoteGremlinString(name);
  std::string upsert = strCat("g.V().has('name', ", quotedName,
                              ").fold().coalesce(unfold(), addV('Root').property('name', ",
                              quotedName, ")).property('type', ", quoteGremlinString(type), ")");
  if (onlyPiece) {
    upsert += strCat(dropLeavesSideEffect(), ".property('body', ", quoteGremlinString(*onlyPiece),
                     ").property('chunk_count', 1)");
  }
  if (accessedAt) {
    upsert += strCat(".increment('access_count', 1).property('last_accessed', ",
                     decimal(*accessedAt), ")");
  }
  upsert += ".id()";
  return upsert;
}

std::string bumpAccessQuery(std::string_view name, std::int64_t now) {
  return strCat(byName(name), ".increment('access_count', 1).property('last_accessed', ",
                decimal(now), ").id()");
}

std::string accessRowsQuery() {
  return "g.V().hasLabel('Root').valueMap('name', 'type', 'access_count', 'last_accessed')";
}

std::string relateQuery(std::int64_t sourceId, std::string_view relation, std::int64_t targetId,
                        const std::vector<EdgeProperty>& properties) {
  const std::string label = quoteGremlinString(relation);
  return strCat("g.V(", sourceId, ").sideEffect(outE(", label, ").where(inV().hasId(", targetId,
                ")).drop()).addE(", label, ").to(", targetId, ")", edgePropertySteps(properties),
                ".id()");
}

std::string findRelationQuery(std::int64_t sourceId, std::string_view relation,
                              std::int64_t targetId) {
  return strCat("g.V(", sourceId, ").outE(", quoteGremlinString(relation), ").where(inV().hasId(",
                targetId, ")).id()");
}

std::string unrelateQuery(std::int64_t sourceId, std::string_view relation, std::int64_t targetId) {
  return strCat("g.V(", sourceId, ").outE(", quoteGremlinString(relation), ").where(inV().hasId(",
                targetId, ")).drop()");
}

std::string edgesOfQuery(std::int64_t id, std::optional<std::string_view> relation, bool outgoing) {
  const std::string filter = relation ? quoteGremlinString(*relation) : std::string();
  return strCat("g.V(", id, ").", outgoing ? "outE(" : "inE(", filter,
                ").project('e','v').by(elementMap()).by(", outgoing ? "inV()" : "outV()",
                ".hasLabel('Root').valueMap('name', 'type'))");
}

std::string ropeLeavesStep(std::int64_t bound) {
  std::string step = "repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit()";
  if (bound > 0) step += strCat(".times(", bound, ")");
  return step;
}

std::string dropChainQuery(std::int64_t head) {
  return strCat("g.V(", head, ").union(identity(), ", ropeLeavesStep(), ").fold().unfold().drop()");
}

std::string ropeSegmentQuery(const std::vector<std::string>& pieces, std::size_t from,
                             std::size_t to, std::optional<std::int64_t> tail) {
  // What the steps around each piece and the ends of the script take, at most.
  constexpr std::size_t kStepBytes = 96;
  std::size_t size = kStepBytes;
  for (std::size_t i = from; i < to; ++i) size += pieces[i].size() + kStepBytes;
  std::string script;
  script.reserve(size);
  if (tail) {
    script += strCat("g.V(", *tail, ").as('a0')");
  } else {
    script += "g";
  }
  for (std::size_t i = from; i < to; ++i) {
    const std::size_t label = i - from + 1;
    script += strCat(".addV('_rope_leaf').property('body', ", quoteGremlinString(pieces[i]),
                     ").as('a", label, "')");
    if (label > 1 || tail) script += strCat(".addE('CONTINUES').from('a", label - 1, "').inV()");
  }
  script += ".project('head','tail').by(select('a1').id()).by(id())";
  return script;
}

std::string swapBodyQuery(std::int64_t rootId, std::string_view firstPiece, std::size_t count,
                          std::optional<std::int64_t> head) {
  std::string swap =
      strCat("g.V(", rootId, ")", dropLeavesSideEffect(), ".property('body', ",
             quoteGremlinString(firstPiece), ").property('chunk_count', ", count, ")");
  if (head) swap += strCat(".addE('CONTINUES').to(", *head, ").outV()");
  swap += ".id()";
  return swap;
}

std::string dropRopeLeavesQuery(std::int64_t rootId) {
  return strCat("g.V(", rootId, ").", ropeLeavesStep(), ".fold().unfold().drop()");
}

std::string ropeHeadQuery(std::int64_t rootId) {
  return strCat("g.V(", rootId, ").valueMap('body', 'chunk_count')");
}

std::string ropeLeavesQuery(std::int64_t rootId, std::int64_t leaves) {
  return strCat("g.V(", rootId, ").", ropeLeavesStep(leaves), ".values('body').fold()");
}

std::string ropeTailQuery(std::int64_t rootId, std::int64_t count) {
  const std::string chain = ropeLeavesStep(count - 1);
  return strCat("g.V(", rootId, ").project('leaves','last').by(", chain, ".count()).by(", chain,
                ".tail(1).values('body').fold())");
}

std::string conceptRowsQuery() { return "g.V().hasLabel('Concept').elementMap()"; }

std::string conceptNameQuery(std::int64_t id) {
  return strCat("g.V(", decimal(id), ").values('cname')");
}

std::string aboutConceptIdsQuery(std::int64_t rootId) {
  return strCat("g.V(", decimal(rootId), ").out('about').id()");
}

std::string dropAboutEdgesQuery(std::int64_t rootId) {
  return strCat("g.V(", decimal(rootId), ").outE('about').drop()");
}

std::string addAboutEdgeQuery(std::int64_t rootId, std::int64_t conceptId) {
  return strCat("g.V(", decimal(rootId), ").addE('about').to(", decimal(conceptId), ")");
}

std::string dropVertexQuery(std::int64_t id) { return strCat("g.V(", id, ").drop()"); }

}  // namespace korvane::mcp::memory
