#pragma once
// The Gremlin texts of the memory tools: entities and their bodies, relations, access
// counts and the links of a memory to the document memory's concepts. Each builder
// quotes every text it is given itself (quoteGremlinString, or the literals of
// storedNameSearchLiterals for a text looked for inside stored names) and writes
// identifiers and counts in decimal, so no caller can place a text unquoted and no
// builder relies on a check made elsewhere. Writes whose answer is only checked for
// failure end in ".id()", so the answer stays small.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::mcp::memory {

// The label of a memory entity, and the label and edge of its further body pieces.
inline constexpr std::string_view kRootLabel = "Root";
inline constexpr std::string_view kRopeLeafLabel = "_rope_leaf";
inline constexpr std::string_view kContinuesLabel = "CONTINUES";

// --- Entities by name

// g.V().has('name', <q-name>).id()
std::string findEntityIdQuery(std::string_view name);
// The Roots whose stored name holds `text`, letter case aside, as {"id","name"} rows
// in the order the memories were made (as a scan of the label gives them), read from
// the name index where the database has one: one query for each literal of
// storedNameSearchLiterals,
// g.V().hasLabel('Root').has('name', containingIgnoreCase(<literal>)).order().by(id)
// .project('id','name').by(id()).by(values('name')).
std::vector<std::string> nameSearchQueries(std::string_view text);
// g.V().hasLabel('Root').id(), or only the Roots of one type:
// g.V().hasLabel('Root').has('type', <q-type>).id()
std::string listRootIdsQuery(std::optional<std::string_view> type);
// The value maps of the vertices `ids`, in that order, each with its id:
// g.V(<ids>).project('id','row').by(id()).by(valueMap())
std::string entityRowsQuery(std::span<const std::int64_t> ids);
// g.V().has('name', <q-name>).property('type', <q-type>).id()
std::string setTypeQuery(std::string_view name, std::string_view type);
// g.V().has('name', <q-name>).relabel(<q-label>).id()
std::string relabelQuery(std::string_view name, std::string_view label);
// Every vertex named `name` with the chain of body pieces of each, in one script:
// g.V().has('name', <q-name>).union(identity(), <chain>).fold().unfold().drop()
std::string forgetEntityQuery(std::string_view name);
// The first vertex named `name` with its type, first body piece and piece count:
// g.V().has('name', <q-name>).limit(1).elementMap('type', 'body', 'chunk_count')
std::string entityHeadQuery(std::string_view name);
// The ids of the Roots next to every vertex named `name`, each once.
std::string neighbourIdsQuery(std::string_view name);

// The upsert of a save: the vertex named `name` (a new Root when there is none) gets
// the type; with `onlyPiece`, a body of that one piece (its old chain dropped); with
// `accessedAt`, one more access at that time. Ends in ".id()".
std::string upsertEntityQuery(std::string_view name, std::string_view type,
                              std::optional<std::string_view> onlyPiece,
                              std::optional<std::int64_t> accessedAt);
// g.V().has('name', <q-name>).increment('access_count', 1)
// .property('last_accessed', <now>).id()
std::string bumpAccessQuery(std::string_view name, std::int64_t now);
// The name, type and access figures of every Root.
std::string accessRowsQuery();

// --- Relations

// One property of a relation edge, as the caller gave it. Keys are checked by the
// relation tools (relations.h); the statement quotes them all the same.
struct EdgeProperty {
  std::string key;
  std::variant<std::int64_t, double, std::string> value;
};

// g.V(<source>).sideEffect(outE(<q-relation>).where(inV().hasId(<target>)).drop())
// .addE(<q-relation>).to(<target>)<properties>.id(): the edge replaces every edge of
// that relation between the two. A `weight` of 1.0 is written when no property is
// named weight. A finite double is written as the parser reads it back as the same
// number.
std::string relateQuery(std::int64_t sourceId, std::string_view relation, std::int64_t targetId,
                        const std::vector<EdgeProperty>& properties);
// g.V(<source>).outE(<q-relation>).where(inV().hasId(<target>)).id()
std::string findRelationQuery(std::int64_t sourceId, std::string_view relation,
                              std::int64_t targetId);
// g.V(<source>).outE(<q-relation>).where(inV().hasId(<target>)).drop()
std::string unrelateQuery(std::int64_t sourceId, std::string_view relation, std::int64_t targetId);
// The edges of one side of the vertex `id` (only those of `relation` when given), each
// with its element map and the name and type of the Root at its other end.
std::string edgesOfQuery(std::int64_t id, std::optional<std::string_view> relation, bool outgoing);

// --- Rope bodies (rope.h)

// The body pieces chained to the vertex the traversal stands on, nearest first:
// repeat(out('CONTINUES').hasLabel('_rope_leaf')).emit(), with .times(<n>) when a
// bound is given (n > 0). Only `_rope_leaf` vertices are followed, so a relation
// that a caller named CONTINUES never leads into another entity.
std::string ropeLeavesStep(std::int64_t bound = 0);
// The chain headed by the leaf `head`, that leaf included, dropped.
std::string dropChainQuery(std::int64_t head);
// One script creating pieces [from, to) of `pieces` as a chain, linked after `tail`
// when there is one; answers {"head":<id of the first new leaf>,"tail":<id of the
// last>}.
std::string ropeSegmentQuery(const std::vector<std::string>& pieces, std::size_t from,
                             std::size_t to, std::optional<std::int64_t> tail);
// The Root `rootId` gets `firstPiece` and the count as its body, its old chain
// dropped, and the chain headed by `head` linked when there is one; ends in ".id()".
std::string swapBodyQuery(std::int64_t rootId, std::string_view firstPiece, std::size_t count,
                          std::optional<std::int64_t> head);
// g.V(<root>).<chain>.fold().unfold().drop()
std::string dropRopeLeavesQuery(std::int64_t rootId);
// g.V(<root>).valueMap('body', 'chunk_count')
std::string ropeHeadQuery(std::int64_t rootId);
// The bodies of the first `leaves` further pieces of the Root, as one list.
std::string ropeLeavesQuery(std::int64_t rootId, std::int64_t leaves);
// How many further pieces follow the Root `rootId` (at most count - 1), and the last of
// them: {"leaves":<n>,"last":[<piece>]}.
std::string ropeTailQuery(std::int64_t rootId, std::int64_t count);

// --- Concepts and about links

// g.V().hasLabel('Concept').elementMap()
std::string conceptRowsQuery();
// g.V(<id>).values('cname')
std::string conceptNameQuery(std::int64_t id);
// g.V(<root>).out('about').id()
std::string aboutConceptIdsQuery(std::int64_t rootId);
// g.V(<root>).outE('about').drop()
std::string dropAboutEdgesQuery(std::int64_t rootId);
// g.V(<root>).addE('about').to(<concept>)
std::string addAboutEdgeQuery(std::int64_t rootId, std::int64_t conceptId);

// g.V(<id>).drop()
std::string dropVertexQuery(std::int64_t id);

}  // namespace korvane::mcp::memory
