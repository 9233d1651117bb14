#pragma once
// The Gremlin texts the memory tools share. Each builder quotes the texts it is
// given (quoteGremlinString) and writes identifiers in decimal, so no caller can
// place a text unquoted. Writes whose answer is only checked for failure end in
// ".id()", so the answer stays small.

#include <cstdint>
#include <string>
#include <string_view>

namespace korvane::mcp::memory {

// The label of a memory entity, and the label and edge of its further body pieces.
inline constexpr std::string_view kRootLabel = "Root";
inline constexpr std::string_view kRopeLeafLabel = "_rope_leaf";
inline constexpr std::string_view kContinuesLabel = "CONTINUES";

// g.V().has('name', <q-name>).id()
std::string findEntityIdQuery(std::string_view name);
// g.V().has('name', <q-name>).values('type')
std::string entityTypeQuery(std::string_view name);
// g.V().hasLabel('Root').has('name', containingIgnoreCase(<q-text>)).order().by(id)
// .valueMap(), the text quoted by quoteSearchText: any part of the name, letter case
// aside, read from the name index where the database has one, in the order the
// memories were made (as a scan of the label gives them).

std::string nameSearchQuery(std::string_view text);
// g.V().has('name', <q-name>).property('type', <q-type>).id()
std::string setTypeQuery(std::string_view name, std::string_view type);
// g.V().has('name', <q-name>).relabel(<q-label>).id()
std::string relabelQuery(std::string_view name, std::string_view label);
// g.V().has('name', <q-name>).drop()
std::string dropEntityQuery(std::string_view name);
// Every vertex named `name` with the chain of body pieces of each, in one script:
// g.V().has('name', <q-name>).union(identity(), <chain>).fold().unfold().drop()
std::string forgetEntityQuery(std::string_view name);
// g.V(<source id>).outE(<q-relation>).where(inV().hasId(<target id>)).drop()
std::string unrelateQuery(std::int64_t sourceId, std::string_view relation, std::int64_t targetId);
// g.V(<id>).drop()
std::string dropVertexQuery(std::int64_t id);
// g.V(<id>).out('CONTINUES').id()
std::string nextLeafQuery(std::int64_t id);
// g.V(<id>).values('chunk_count')
std::string chunkCountQuery(std::int64_t id);
// g.V(<id>).values('body')
std::string leafBodyQuery(std::int64_t id);

// The body pieces chained to the vertex the traversal stands on, nearest first:
// repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit(), with .times(<n>) when a
// bound is given (n > 0). Only `_rope_leaf` vertices are followed, so a relation
// that a caller named CONTINUES never leads into another entity.
std::string ropeLeavesStep(std::int64_t bound = 0);

// Decimal text of an identifier or count.
std::string decimal(std::int64_t value);

}  // namespace korvane::mcp::memory
