/*
 * Builds the Gremlin texts for a graph of documents, sections, concepts and the relations between
 * them. Nothing here runs a query or keeps state; callers send the text on and feed ids returned
 * by .id() into later texts, so vertices come before the edges that join them. A document is
 * created or restarted as 'ingesting', gets its sections and mentions, and is then marked
 * complete. Forgetting one needs the reverse care: what hangs on its sections is read before they
 * are dropped. Lookups must quote a property as its write did, or they would miss it.
 */
#include "mcp/documents/document_statements.h"

#include "base/decimal.h"
#include "base/str_cat.h"
#include "mcp/documents/document_hash.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

using memory::percentEncode;
using memory::percentQuote;

// Both the writes and the lookups of a pid go through here, so a stored pid and the one searched
// for take the same form.
std::string pidLiteral(std::string_view pid) {
  // The hex form holds nothing percentEncode changes, so both branches agree on it.
  return isPidText(pid) ? memory::singleQuote(pid) : percentQuote(pid);
}

namespace {

// hash and sread hold only hex digits and 0/1; a stored text of another form still
// cannot end its literal.
std::string plainLiteral(std::string_view text) { return percentQuote(text); }

}  // namespace

// The vertex starts as 'ingesting' and keeps that status until markDocumentComplete; the closing
// .id() hands back the id that the later per-document texts need.
std::string createDocumentStatement(const DocumentWrite& d) {
  return strCat("g.addV('Document').property('pid', ", pidLiteral(d.pid), ").property('dpath', ",
                percentQuote(d.path), ").property('dname', ", percentQuote(d.name),
                ").property('dfolder', ", percentQuote(d.folder), ").property('dtitle', ",
                percentQuote(d.title), ").property('hash', ", plainLiteral(d.hash),
                ").property('status', 'ingesting').property('nsections', ", decimal(d.sections),
                ").property('size', ", decimal(d.size), ").property('modified', ",
                decimal(d.modified), ").property('sread', ", plainLiteral(d.sread), ").id()");
}

// Rewrites what createDocumentStatement wrote, except the pid, which stays the document's
// identity. The ingested_at, schema and extractor of an earlier reading are not touched, so only
// the status tells that the document is being read again.
std::string restartDocumentStatement(std::int64_t id, const DocumentWrite& d) {
  return strCat("g.V(", decimal(id), ").property('hash', ", plainLiteral(d.hash),
                ").property('status', 'ingesting').property('nsections', ", decimal(d.sections),
                ").property('size', ", decimal(d.size), ").property('modified', ",
                decimal(d.modified), ").property('dtitle', ", percentQuote(d.title),
                ").property('dpath', ", percentQuote(d.path), ").property('dname', ",
                percentQuote(d.name), ").property('dfolder', ", percentQuote(d.folder),
                ").property('sread', ", plainLiteral(d.sread), ")");
}

std::string readingStatement(std::int64_t id, std::string_view sread) {
  return strCat("g.V(", decimal(id), ").property('sread', ", plainLiteral(sread), ")");
}

std::string nameBackfillStatement(std::int64_t id, std::string_view name, std::string_view folder) {
  return strCat("g.V(", decimal(id), ").property('dname', ", percentQuote(name),
                ").property('dfolder', ", percentQuote(folder), ")");
}

std::string setDocumentExtractor(std::int64_t id, std::string_view extractor) {
  return strCat("g.V(", decimal(id), ").property('extractor', ", percentQuote(extractor), ")");
}

// Belongs after the last section is written, since the status is what statusCountStatements counts
// as complete. The schema is stamped here and not at creation, so it names the contract the
// finished reading followed.
std::string markDocumentComplete(std::int64_t id, std::int64_t now) {
  return strCat("g.V(", decimal(id), ").property('status', 'complete').property('ingested_at', ",
                decimal(now), ").property('schema', ", decimal(kSchema), ")");
}

std::string findDocumentStatement(std::string_view pid) {
  return strCat("g.V().hasLabel('Document').has('pid', ", pidLiteral(pid), ").elementMap()");
}

std::string documentPathStatement(std::string_view pid) {
  return strCat("g.V().hasLabel('Document').has('pid', ", pidLiteral(pid), ").values('dpath')");
}

std::string allDocumentsStatement() { return "g.V().hasLabel('Document').elementMap()"; }

// Callers tell the counts apart by position alone, so the order must hold. The second is a subset
// of the first: 10 and 8 mean two documents not complete.
std::array<std::string, 5> statusCountStatements() {
  return {"g.V().hasLabel('Document').count()",
          "g.V().hasLabel('Document').has('status', 'complete').count()",
          "g.V().hasLabel('Section').count()", "g.V().hasLabel('Concept').count()",
          "g.E().hasLabel('rag_related').count()"};
}

// The pid and sidx together pick out a section. Dropping a vertex takes its edges along, so its
// has_section and mentions edges need no drop of their own.
std::string dropSection(std::string_view pid, std::int64_t index) {
  return strCat("g.V().hasLabel('Section').has('pid', ", pidLiteral(pid), ").has('sidx', ",
                decimal(index), ").drop()");
}

// addV makes a new vertex even if one with this pid and sidx exists, so a section written again
// needs dropSection first; otherwise countSectionsPresent would count both.
std::string addSection(const SectionWrite& s) {
  return strCat("g.addV('Section').property('pid', ", pidLiteral(s.pid), ").property('sidx', ",
                decimal(s.index), ").property('start', ", decimal(s.start), ").property('end', ",
                decimal(s.end), ").property('stitle', ", percentQuote(s.title),
                ").property('summary', ", percentQuote(s.summary), ").property('facts', ",
                encodeBarList(s.facts), ").property('questions', ", encodeBarList(s.questions),
                ").property('swhen', ", percentQuote(s.when), ").property('swhere', ",
                percentQuote(s.where), ").id()");
}

std::string hasSectionStatement(std::int64_t documentId, std::int64_t sectionId) {
  return strCat("g.V(", decimal(documentId), ").addE('has_section').to(", decimal(sectionId), ")");
}

std::string addMentionsEdge(std::int64_t sectionId, std::int64_t conceptId) {
  return strCat("g.V(", decimal(sectionId), ").addE('mentions').to(", decimal(conceptId), ")");
}

std::string countSectionsPresent(std::string_view pid) {
  return strCat("g.V().hasLabel('Section').has('pid', ", pidLiteral(pid), ").count()");
}

std::string sectionIndexesStatement(std::string_view pid) {
  return strCat("g.V().hasLabel('Section').has('pid', ", pidLiteral(pid), ").values('sidx')");
}

// The mentions edges run from section to concept, hence in(). Without an ordering step, which 12
// sections come back is up to the engine.
std::string sectionsMentioningStatement(std::int64_t conceptId) {
  return strCat("g.V(", decimal(conceptId), ").in('mentions').limit(12).elementMap()");
}

// Must run before dropSectionsOf: the mentions edges go with the sections, and the concepts could
// then no longer be reached from the pid. dedup() gives a concept once however many sections
// mention it.
std::string conceptsMentionedBy(std::string_view pid) {
  return strCat("g.V().hasLabel('Section').has('pid', ", pidLiteral(pid),
                ").out('mentions').id().dedup()");
}

std::string relationsAssertedBy(std::string_view label, std::string_view pid) {
  // Only an edge whose assertions hold "<pid>:" can carry one of the document's items,
  // so the engine hands over those alone. The assertions are stored percent-encoded,
  // as the item is looked for.
  const std::string asserting =
      isPidText(pid) ? strCat(".has('rassert', containing(", percentQuote(strCat(pid, ":")), "))")
                     : std::string();
  // The label is a parameter because relations live under two labels, the current one and the
  // older one. Without the filter the caller gets every edge of the label and has to look for the
  // pid itself.
  return strCat("g.E().hasLabel(", memory::quoteGremlinString(label), ")", asserting,
                ".elementMap()");
}

// Once the edge is gone relationEndpointIds has nothing to answer, so endpoints that are still
// needed are read first.
std::string dropEdgeStatement(std::int64_t edgeId) {
  return strCat("g.E(", decimal(edgeId), ").drop()");
}

std::string dropSectionsOf(std::string_view pid) {
  return strCat("g.V().hasLabel('Section').has('pid', ", pidLiteral(pid), ").drop()");
}

// Mentions only arrive at a concept, so inE is enough; a relation may have the concept at either
// end, so bothE is needed.
std::array<std::string, 3> conceptUseCounts(std::int64_t conceptId) {
  // The trailing underscore keeps the name clear of the C++20 keyword.
  const std::string concept_ = strCat("g.V(", decimal(conceptId), ")");
  return {strCat(concept_, ".inE('mentions').count()"),
          strCat(concept_, ".bothE('rag_related').count()"),
          strCat(concept_, ".bothE('related_to').count()")};
}

// The name is matched as a quoted Gremlin string and not percent-encoded, unlike the texts of
// documents.
std::string memoryNodeStatement(std::string_view name) {
  return strCat("g.V().hasLabel('Root').has('name', ", memory::quoteGremlinString(name), ").id()");
}

std::string memoryNamesStatement() { return "g.V().hasLabel('Root').elementMap('name')"; }

std::string newConceptStatement(std::string_view key, std::string_view name,
                                std::string_view aliases, std::string_view kind) {
  return strCat("g.addV('Concept').property('ckey', ", percentQuote(key), ").property('cname', ",
                percentQuote(name), ").property('aliases', ", percentQuote(aliases),
                ").property('ckind', ", percentQuote(kind), ").id()");
}

// Replaces the whole property, so pass the full list, old aliases included, and not just the new
// one.
std::string growAliasesStatement(std::int64_t conceptId, std::string_view aliases) {
  return strCat("g.V(", decimal(conceptId), ").property('aliases', ", percentQuote(aliases), ")");
}

std::string findRelationByPair(std::string_view pair) {
  return strCat("g.E().hasLabel('rag_related').has('rpair', ", plainLiteral(pair),
                ").elementMap()");
}

// The pair goes through the same quoting as in findRelationByPair, which is how the edge is found
// again. addE does not look for an existing edge, so that lookup comes first if a pair is to have
// one edge.
std::string addConceptRelation(std::int64_t from, std::int64_t to, std::string_view type,
                               std::string_view pair, std::string_view assertions) {
  return strCat("g.V(", decimal(from), ").addE('rag_related').to(", decimal(to),
                ").property('rtype', ", percentQuote(type), ").property('rpair', ",
                plainLiteral(pair), ").property('rassert', ", percentQuote(assertions), ")");
}

// Overwrites the stored list; to add an assertion, extend the old list with appendBarItem and
// write the result.
std::string setRelationAssertions(std::int64_t edgeId, std::string_view assertions) {
  return strCat("g.E(", decimal(edgeId), ").property('rassert', ", percentQuote(assertions), ")");
}

std::string relationEndpointIds(std::int64_t edgeId) {
  return strCat("g.E(", decimal(edgeId), ").bothV().id()");
}

// Direction counts: 12 to 7 gives "12>7" and 7 to 12 gives "7>12", two different relations.
std::string formatRelationPair(std::int64_t from, std::int64_t to) {
  return strCat(decimal(from), ">", decimal(to));
}

// The pid comes first and the colon ends it, which is what lets relationsAssertedBy search for
// "<pid>:" whatever the type is.
std::string formatAssertionItem(std::string_view pid, std::string_view type) {
  return strCat(pid, ":", type);
}

// The list must already end in a bar. An empty one would give "b|" with no leading bar, so a new
// list starts with wrapInBars.
std::string appendBarItem(std::string_view list, std::string_view item) {
  return strCat(list, item, "|");
}

// With bars on both sides an item can be matched whole: "|a|" occurs in "|a|b|" but not in "|ab|".
std::string wrapInBars(std::string_view item) { return strCat("|", item, "|"); }

// The separators are written after the encoding, so they stay plain bars in the stored text. The
// items "a|b" and "c" give '|a%7Cb|c|', which still splits into two.
std::string encodeBarList(const std::vector<std::string>& items) {
  std::string out = "'|";
  for (const std::string& item : items) {
    for (char c : percentEncode(item)) {
      // A bar left inside an item would read as a separator and cut the item in two.
      if (c == '|') {
        out += "%7C";
      } else {
        out += c;
      }
    }
    out += '|';
  }
  out += '\'';
  return out;
}

namespace {

// What the search reads of a section. valueMap reads the named properties alone (a
// section holds more); each value comes as a one-element list.
constexpr std::string_view kSectionFields =
    "valueMap('pid', 'sidx', 'summary', 'facts', 'questions')";
// elementMap also returns the vertex id, which the edge reads of a concept take; the valueMap used
// for sections does not, so those are known by pid and sidx.
constexpr std::string_view kConceptFields = "elementMap('ckey', 'cname', 'aliases')";

// Chains the words into one predicate: a, b and c give
// containing(a).or(containing(b)).or(containing(c)), each later word closing two brackets. No
// words give an empty text, which leaves the has() or is() around it without a predicate, so
// callers need at least one.
std::string anyOf(const std::vector<std::string>& words) {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    out += i == 0 ? "containing(" : ".or(containing(";
    out += memory::quoteSearchText(words[i]);
    out += i == 0 ? ")" : "))";
  }
  return out;
}

}  // namespace

std::string conceptsHoldingAny(const std::vector<std::string>& words) {
  const std::string match = anyOf(words);
  return strCat("g.V().hasLabel('Concept').or(has('ckey', ", match, "), has('aliases', ", match,
                ")).", kConceptFields);
}

std::string allConcepts() { return strCat("g.V().hasLabel('Concept').", kConceptFields); }

// values() yields the three texts one by one, and the filter keeps a section as soon as one of
// them matches. Only the stored side is lower-cased here, so the words must come in lower case.
std::string sectionsHoldingAny(const std::vector<std::string>& words) {
  return strCat(
      "g.V().hasLabel('Section').filter(values('summary', 'facts', 'questions')"
      ".toLower().is(",
      anyOf(words), ")).", kSectionFields);
}

std::string allSections() { return strCat("g.V().hasLabel('Section').", kSectionFields); }

// The keys go in unquoted, so they must be a ready list such as 'ckey', 'cname'. With no ids the
// text would begin g.V(), which selects every vertex, so callers should skip the read then.
std::string elementMapsOf(const std::vector<std::int64_t>& ids, std::string_view keys) {
  std::string out = "g.V(";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) out += ", ";
    out += decimal(ids[i]);
  }
  return strCat(out, ").elementMap(", keys, ")");
}

std::string relatedEdgesOf(std::int64_t conceptId) {
  return strCat("g.V(", decimal(conceptId), ").bothE('rag_related').limit(10).elementMap()");
}

// dedup() stands before limit(20), so a Root with several about edges takes up one of the 20
// places and not several.
std::string memoriesAboutConcept(std::int64_t conceptId) {
  return strCat("g.V(", decimal(conceptId),
                ").in('about').hasLabel('Root').id().dedup().limit(20)");
}

}  // namespace korvane::mcp::documents
