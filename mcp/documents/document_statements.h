#pragma once
// The Gremlin texts that create and change the document memory's graph: Document,
// Section and Concept vertices, has_section, mentions and rag_related edges.
//
// Every text stored from a document, a report or a path is written percent-encoded
// (percentQuote), so a literal never holds a quote character; identifiers and counts
// are decimal. A pid is percent-quoted too: for the 32 hex digits this system makes
// that is the plain '<pid>', and a pid read back from the graph can never carry a
// quote into a text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mcp::documents {

// The labels of the document memory.
inline constexpr std::string_view kDocumentLabel = "Document";
inline constexpr std::string_view kSectionLabel = "Section";
inline constexpr std::string_view kConceptLabel = "Concept";
inline constexpr std::string_view kRelatedLabel = "rag_related";
// Relations between concepts of an older form; read and cleaned, never written.
inline constexpr std::string_view kOldRelatedLabel = "related_to";

// The extraction contract documents are completed under.
inline constexpr std::int64_t kSchema = 2;

// The properties a reading writes on its Document.
struct DocumentWrite {
  std::string pid;
  std::string path;
  std::string name;
  std::string folder;
  std::string title;
  std::string hash;
  std::int64_t sections = 0;
  std::int64_t size = 0;
  std::int64_t modified = 0;
  std::string sread;
};

// A literal for a pid: '<pid>' for a pid of hex digits, the percent-encoded text for
// any other.
std::string pidLiteral(std::string_view pid);

// g.addV('Document')... .id()
std::string createDocumentStatement(const DocumentWrite& document);
// g.V(<id>).property('hash', ...)... (a document read again)
std::string restartDocumentStatement(std::int64_t id, const DocumentWrite& document);
// g.V(<id>).property('sread', '<sread>')
std::string readingStatement(std::int64_t id, std::string_view sread);
// g.V(<id>).property('dname', <Qname>).property('dfolder', <Qfolder>)
std::string nameBackfillStatement(std::int64_t id, std::string_view name, std::string_view folder);
// g.V(<id>).property('extractor', <Qextractor>)
std::string setDocumentExtractor(std::int64_t id, std::string_view extractor);
// g.V(<id>).property('status', 'complete').property('ingested_at', <now>).property('schema', 2)
std::string markDocumentComplete(std::int64_t id, std::int64_t now);
// g.V().hasLabel('Document').has('pid', '<pid>').elementMap()
std::string findDocumentStatement(std::string_view pid);
// g.V().hasLabel('Document').has('pid', '<pid>').values('dpath')
std::string documentPathStatement(std::string_view pid);
// g.V().hasLabel('Document').elementMap()
std::string allDocumentsStatement();
// What rag_status counts: documents, complete documents, sections, concepts and
// relations, in that order.
std::array<std::string, 5> statusCountStatements();

// The reported contents of one section, as stored.
struct SectionWrite {
  std::string pid;
  std::int64_t index = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string title;
  std::string summary;
  std::vector<std::string> facts;
  std::vector<std::string> questions;
  std::string when;
  std::string where;
};

// g.V().hasLabel('Section').has('pid', '<pid>').has('sidx', <sidx>).drop()
std::string dropSection(std::string_view pid, std::int64_t index);
// g.addV('Section')... .id()
std::string addSection(const SectionWrite& section);
// g.V(<document id>).addE('has_section').to(<section id>)
std::string hasSectionStatement(std::int64_t documentId, std::int64_t sectionId);
// g.V(<section id>).addE('mentions').to(<concept id>)
std::string addMentionsEdge(std::int64_t sectionId, std::int64_t conceptId);
// g.V().hasLabel('Section').has('pid', '<pid>').count()
std::string countSectionsPresent(std::string_view pid);
// g.V().hasLabel('Section').has('pid', '<pid>').values('sidx')
std::string sectionIndexesStatement(std::string_view pid);
// g.V(<concept id>).in('mentions').limit(12).elementMap()
std::string sectionsMentioningStatement(std::int64_t conceptId);

// Forgetting a document.
// g.V().hasLabel('Section').has('pid', '<pid>').out('mentions').id().dedup()
std::string conceptsMentionedBy(std::string_view pid);
// g.E().hasLabel(<q-label>)<filter>.elementMap(): the relation edges of `label`; for a
// pid of hex digits only those whose assertions hold "<pid>:", for any other every
// one of them.
std::string relationsAssertedBy(std::string_view label, std::string_view pid);
// g.E(<edge id>).drop()
std::string dropEdgeStatement(std::int64_t edgeId);
// g.V().hasLabel('Section').has('pid', '<pid>').drop()
std::string dropSectionsOf(std::string_view pid);
// The counts of what still uses a concept: its mentions, its relations and its
// relations of the older form.
std::array<std::string, 3> conceptUseCounts(std::int64_t conceptId);

// Memory notes read as documents.
// g.V().hasLabel('Root').has('name', <q-name>).id()
std::string memoryNodeStatement(std::string_view name);
// g.V().hasLabel('Root').elementMap('name')
std::string memoryNamesStatement();

// g.addV('Concept').property('ckey', ...)... .id(); the texts are stored encoded.
std::string newConceptStatement(std::string_view key, std::string_view name,
                                std::string_view aliases, std::string_view kind);
// g.V(<concept id>).property('aliases', <Qaliases>)
std::string growAliasesStatement(std::int64_t conceptId, std::string_view aliases);

// g.E().hasLabel('rag_related').has('rpair', '<pair>').elementMap()
std::string findRelationByPair(std::string_view pair);
// g.V(<from>).addE('rag_related').to(<to>).property('rtype', ...)...
std::string addConceptRelation(std::int64_t from, std::int64_t to, std::string_view type,
                               std::string_view pair, std::string_view assertions);
// g.E(<edge id>).property('rassert', <Qassertions>)
std::string setRelationAssertions(std::int64_t edgeId, std::string_view assertions);
// g.E(<edge id>).bothV().id()
std::string relationEndpointIds(std::int64_t edgeId);

// "<from>><to>", the ordered pair a relation edge is found by.
std::string formatRelationPair(std::int64_t from, std::int64_t to);
// "<pid>:<type>", one document's assertion of a relation.
std::string formatAssertionItem(std::string_view pid, std::string_view type);
// The bar list `list` with `item` appended: "|a|" and "b" give "|a|b|".
std::string appendBarItem(std::string_view list, std::string_view item);
// "|" + item + "|"
std::string wrapInBars(std::string_view item);
// The literal of a list of facts or questions: each item percent-encoded with its "|"
// written "%7C", in a bar list between single quotes; the empty list is '|'.
std::string encodeBarList(const std::vector<std::string>& items);

// The reads of rag_search. Each word is quoted as a text searched for inside stored
// texts (quoteSearchText), so any word, quotes and backslashes included, stays inside
// its literal; whether a filtered read can match a word as the scoring does is the
// search's own question.
//
// g.V().hasLabel('Concept').or(has('ckey', <any>), has('aliases', <any>)).<fields>,
// <any> being containing(<word 1>).or(containing(<word 2>))...
std::string conceptsHoldingAny(const std::vector<std::string>& words);
// g.V().hasLabel('Concept').<fields>: the key, name and aliases of every concept.
std::string allConcepts();
// The sections whose summary, facts or questions, lower-cased, hold one of `words`.
std::string sectionsHoldingAny(const std::vector<std::string>& words);
// g.V().hasLabel('Section').<fields>: the pid, index, summary, facts and questions of
// every section.
std::string allSections();
// g.V(<ids>).elementMap(<keys>); `keys` is a fixed text of quoted keys.
std::string elementMapsOf(const std::vector<std::int64_t>& ids, std::string_view keys);
// Up to 10 rag_related edges of a concept, as element maps.
std::string relatedEdgesOf(std::int64_t conceptId);
// The ids of up to 20 Roots with an about edge to a concept.
std::string memoriesAboutConcept(std::int64_t conceptId);

}  // namespace korvane::mcp::documents
