// rag_search: a keyword search over the document memory. Concepts score by their
// key and aliases, sections by their facts, questions and summary; the best concepts
// come with the sections that mention them, their related concepts and the memories
// about them.
//
// The reply is what scoring every concept and section gives; the reads are shaped so
// that a call costs a few queries per kept concept rather than one per edge, end and
// name: the related edges of a concept come with their ends in one read, and the
// names of all their other ends in one more.
//
// Scoring reads every Concept and Section row. Where the backend names the store's
// committed state, every row read under one state is kept in the document memory
// (search_rows.h, which says when); the calls after it under the same state score the
// kept rows and read nothing but the details of what they return. Otherwise the
// engine hands over only the rows that can score.

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/json_text.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/document_statements.h"
#include "mcp/documents/document_tools.h"
#include "mcp/documents/search_rows.h"
#include "mcp/documents/section_refs.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

constexpr std::int64_t kDefaultLimit = 6;
constexpr std::int64_t kMaxLimit = 20;
constexpr std::string_view kDelimiters = " \t\n,;:.!?()[]{}/-_\"'";
constexpr std::array<std::string_view, 45> kStopWords = {
    "the",    "and",   "for",   "with",  "what", "who",  "whom", "when",  "where",
    "why",    "how",   "did",   "does",  "was",  "were", "are",  "about", "his",
    "her",    "from",  "that",  "this",  "have", "has",  "into", "over",  "any",
    "all",    "which", "there", "their", "you",  "your", "can",  "could", "would",
    "should", "tell",  "say",   "said",  "not",  "but",  "out",  "its",   "than"};
constexpr std::string_view kHint =
    "Read a section's text with rag_read_sections {path, from: index, count: 1} after "
    "rag_begin_document.";

bool isStopWord(std::string_view word) {
  return std::find(kStopWords.begin(), kStopWords.end(), word) != kStopWords.end();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::vector<std::string> tokens(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(kDelimiters, at);
    if (start == std::string_view::npos) break;
    std::size_t end = text.find_first_of(kDelimiters, start);
    if (end == std::string_view::npos) end = text.size();
    if (end - start >= 2) out.emplace_back(text.substr(start, end - start));
    at = end;
  }
  return out;
}

std::string_view stringOr(const JsonValue& row, std::string_view key, std::string_view otherwise) {
  const JsonValue* member = row.find(key);
  return member != nullptr && member->isString() ? std::string_view(member->asString()) : otherwise;
}

std::optional<std::int64_t> integerMember(const JsonValue& row, std::string_view key) {
  const JsonValue* member = row.find(key);
  if (member == nullptr || !member->isInteger()) return std::nullopt;
  return member->asInteger();
}

struct ConceptHit {
  std::int64_t id = 0;
  std::string name;
  std::string key;
  std::string aliases;
  std::uint32_t score = 0;
};

struct RelatedItem {
  std::string name;
  std::string relation;
  std::uint32_t assertions = 0;
};

struct MemoryItem {
  std::string name;
  std::string type;
};

// A scored section: its row and the text that matched.
struct SectionHit {
  std::size_t row = 0;
  std::string_view matchedIn;
  std::string_view matched;
  std::uint32_t score = 0;
};

std::uint32_t countWords(std::string_view lowered, const std::vector<std::string>& words) {
  std::uint32_t hits = 0;
  for (const std::string& word : words) {
    if (contains(lowered, word)) ++hits;
  }
  return hits;
}

// Of a section's facts or questions, the item with the most content words (the
// first on ties) and that count; the empty text and 0 when none holds one.
template <typename ItemAt>
std::pair<SectionText, std::uint32_t> bestMatchingItem(std::size_t count, ItemAt itemAt,
                                                       const std::vector<std::string>& words) {
  std::pair<SectionText, std::uint32_t> best{SectionText{}, 0};
  for (std::size_t i = 0; i < count; ++i) {
    const SectionText item = itemAt(i);
    const std::uint32_t hits = countWords(item.lowered, words);
    if (hits > best.second) best = {item, hits};
  }
  return best;
}

// Every section with a content word, best first; equal scores keep the rows' order.
std::vector<SectionHit> scoreSections(const SectionRows& rows, const std::string& key,
                                      const std::vector<std::string>& words) {
  std::vector<SectionHit> hits;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    const SectionText summary = rows.summary(row);
    const std::uint32_t summaryHits = countWords(summary.lowered, words);
    const auto [fact, factHits] = bestMatchingItem(
        rows.factCount(row), [&](std::size_t i) { return rows.fact(row, i); }, words);
    const auto [question, questionHits] = bestMatchingItem(
        rows.questionCount(row), [&](std::size_t i) { return rows.question(row, i); }, words);
    std::uint32_t score = 4 * factHits + 4 * questionHits + 2 * summaryHits;
    if (score == 0) continue;
    if (words.size() >= 2 && !fact.decoded.empty() && contains(fact.lowered, key)) score += 10;
    SectionHit hit{row, "summary", summary.decoded, score};
    std::uint32_t weight = 2 * summaryHits;
    if (4 * factHits > weight) {
      weight = 4 * factHits;
      hit.matchedIn = "facts";
      hit.matched = fact.decoded;
    }
    if (4 * questionHits > weight) {
      hit.matchedIn = "questions";
      hit.matched = question.decoded;
    }
    hits.push_back(hit);
  }
  std::stable_sort(hits.begin(), hits.end(),
                   [](const SectionHit& a, const SectionHit& b) { return a.score > b.score; });
  return hits;
}

// The concept hits of the rows, best first, at most `limit`.
std::vector<ConceptHit> scoreConcepts(const ConceptRows& rows, const std::string& key,
                                      const std::vector<std::string>& words, std::size_t limit) {
  const std::string encodedKey = memory::percentEncode(key);
  const std::string barredKey = "|" + encodedKey + "|";
  std::vector<ConceptHit> hits;
  for (const ConceptRow& row : rows.rows()) {
    std::uint32_t score = 0;
    if (row.key == encodedKey || contains(row.aliases, barredKey)) {
      score = 100;
    } else if (contains(row.key, encodedKey)) {
      score = 40;
    }
    for (const std::string& word : words) {
      if (contains(row.key, word)) score += 8;
      if (contains(row.aliases, word)) score += 5;
    }
    if (score == 0) continue;
    hits.push_back({row.id, row.name, row.key, row.aliases, score});
  }
  std::stable_sort(hits.begin(), hits.end(), [](const ConceptHit& a, const ConceptHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.key < b.key;
  });
  if (hits.size() > limit) hits.resize(limit);
  return hits;
}

std::vector<std::int64_t> integerItems(const std::optional<JsonValue>& reply) {
  std::vector<std::int64_t> out;
  if (!reply || !reply->isArray()) return out;
  for (const JsonValue& item : reply->items()) {
    if (item.isInteger()) out.push_back(item.asInteger());
  }
  return out;
}

// Whether the engine, filtering with containing(), matches a word exactly as the scoring
// matches it: printable ASCII or space, nothing percentEncode changes (so its bytes stand
// as they are in the stored, encoded texts), no backslash.
bool plainWord(std::string_view word) {
  for (char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '%' || c == '\'' || c == '"' || c == '\\') {
      return false;
    }
  }
  return !word.empty();
}

// Whether the engine can pick the rows holding one of the words.
bool filterable(const std::vector<std::string>& words) {
  return !words.empty() && std::all_of(words.begin(), words.end(), plainWord);
}

// The rows the scoring reads. Only a row that holds one of `words` can score, so where
// every word is plain the engine leaves the others out (in the order it returns them
// all); a filtered read the engine cannot make over stored values of another kind
// falls back to reading every row.
Result<std::optional<JsonValue>> scoredRows(RagToolContext& context,
                                            const std::vector<std::string>& words,
                                            const std::string& filter, std::string_view all) {
  if (filterable(words)) {
    auto rows = sendStatement(context, filter);
    // Only a value the filter cannot read (a stored property of another kind) sends the
    // search to the plain read; any other failure ends it as it would have.
    if (rows || rows.error() != Error::GraphError || context.engineError != Error::InvalidType) {
      return rows;
    }
    context.detail.clear();
  }
  return sendStatement(context, all);
}

// The rows a call scores: those kept under the store's current mark; else, when the
// lookup says so, a call already read under this mark, or the engine could not filter
// the rows anyway, every row, kept when small enough; else the rows the engine finds
// holding a word. `filtered` and `all` are the two statements.
template <typename Rows>
Result<std::shared_ptr<const Rows>> rowsToScore(RagToolContext& context,
                                                const std::optional<access::CommitMark>& mark,
                                                KeptRows<Rows>* kept, std::size_t maxKeptBytes,
                                                const std::vector<std::string>& words,
                                                const std::string& filtered,
                                                const std::string& all) {
  KeptLookup<Rows> found;
  if (mark && kept != nullptr) found = kept->find(*mark);
  if (found.rows) return found.rows;
  const bool keep = mark && kept != nullptr &&
                    (found.state == KeptState::kSeen ||
                     (found.state == KeptState::kUnknown && (found.keepNow || !filterable(words))));
  auto result = keep ? sendStatement(context, all) : scoredRows(context, words, filtered, all);
  if (!result) return fail(result.error());
  auto rows = std::make_shared<Rows>();
  if (*result) rows->addRows(**result);
  if (keep) {
    kept->keep(*mark, rows->bytes() <= maxKeptBytes ? rows : nullptr);
  } else if (mark && kept != nullptr && found.state == KeptState::kUnknown) {
    kept->seen(*mark);
  }
  return std::shared_ptr<const Rows>(std::move(rows));
}

// The rows of g.V(<ids>).elementMap(<keys>) by vertex id.
Result<std::unordered_map<std::int64_t, JsonValue>> rowsById(RagToolContext& context,
                                                             const std::vector<std::int64_t>& ids,
                                                             std::string_view keys) {
  std::unordered_map<std::int64_t, JsonValue> out;
  if (ids.empty()) return out;
  auto reply = sendStatement(context, elementMapsOf(ids, keys));
  if (!reply) return fail(reply.error());
  if (!*reply || !(*reply)->isArray()) return out;
  for (JsonValue& row : (*reply)->items()) {
    if (!row.isObject()) continue;
    if (auto id = integerMember(row, "t.id")) out.emplace(*id, std::move(row));
  }
  return out;
}

// The id of an edge end in an elementMap() row ("IN" or "OUT").
std::optional<std::int64_t> endId(const JsonValue& edge, std::string_view end) {
  const JsonValue* member = edge.find(end);
  if (member == nullptr) return std::nullopt;
  if (member->isInteger()) return member->asInteger();
  if (member->isObject()) return integerMember(*member, "t.id");
  return std::nullopt;
}

// Up to 10 related concepts: the other end of each rag_related edge (an edge with no
// end but the concept itself is left out), the edge's type and its number of
// assertions, and the other end's name (an end without one is left out).
Result<std::vector<RelatedItem>> relatedConcepts(RagToolContext& context, std::int64_t id) {
  std::vector<RelatedItem> out;
  auto edges = sendStatement(context, relatedEdgesOf(id));
  if (!edges) return fail(edges.error());
  if (!*edges || !(*edges)->isArray()) return out;
  struct Pending {
    std::int64_t other;
    const JsonValue* edge;
  };
  std::vector<Pending> pending;
  std::vector<std::int64_t> others;
  for (const JsonValue& edge : (*edges)->items()) {
    if (!edge.isObject()) continue;
    // Of the two ends (out, then in), the last that is not the concept itself.
    std::optional<std::int64_t> other;
    for (std::string_view end : {"OUT", "IN"}) {
      auto end_id = endId(edge, end);
      if (end_id && *end_id != id) other = end_id;
    }
    if (!other) continue;
    pending.push_back({*other, &edge});
    if (std::find(others.begin(), others.end(), *other) == others.end()) others.push_back(*other);
  }
  auto names = rowsById(context, others, "'cname'");
  if (!names) return fail(names.error());
  for (const Pending& item : pending) {
    auto row = names->find(item.other);
    if (row == names->end()) continue;
    const JsonValue* name = row->second.find("cname");
    if (name == nullptr || !name->isString()) continue;
    RelatedItem related;
    related.name = memory::percentDecode(name->asString());
    related.relation = std::string(stringOr(*item.edge, "rtype", "related"));
    const std::string_view asserted = stringOr(*item.edge, "rassert", "");
    std::size_t at = 0;
    while (at < asserted.size()) {
      std::size_t end = asserted.find('|', at);
      if (end == std::string_view::npos) end = asserted.size();
      if (end > at) ++related.assertions;
      at = end + 1;
    }
    out.push_back(std::move(related));
  }
  return out;
}

// Up to 20 memories about the concept: name and type as stored (a Root without a
// text name is left out; one without a text type has the empty type).
Result<std::vector<MemoryItem>> memoriesAbout(RagToolContext& context, std::int64_t id) {
  std::vector<MemoryItem> out;
  auto roots = sendStatement(context, memoriesAboutConcept(id));
  if (!roots) return fail(roots.error());
  const std::vector<std::int64_t> ids = integerItems(*roots);
  auto rows = rowsById(context, ids, "'name', 'type'");
  if (!rows) return fail(rows.error());
  for (std::int64_t root : ids) {
    auto row = rows->find(root);
    if (row == rows->end()) continue;
    const JsonValue* name = row->second.find("name");
    if (name == nullptr || !name->isString()) continue;
    out.push_back({name->asString(), std::string(stringOr(row->second, "type", ""))});
  }
  return out;
}

// The concepts that score best. A concept scores only when its key or aliases hold
// the encoded query key or a word.
Result<std::vector<ConceptHit>> findConcepts(RagToolContext& context,
                                             const std::optional<access::CommitMark>& mark,
                                             SearchRowCache* cache, const std::string& key,
                                             const std::vector<std::string>& allWords,
                                             std::size_t limit) {
  std::vector<std::string> conceptWords = allWords;
  conceptWords.push_back(memory::percentEncode(key));
  auto conceptRows =
      rowsToScore<ConceptRows>(context, mark, cache != nullptr ? &cache->concepts : nullptr,
                               cache != nullptr ? cache->maxConceptBytes : 0, conceptWords,
                               conceptsHoldingAny(conceptWords), allConcepts());
  if (!conceptRows) return fail(conceptRows.error());
  return scoreConcepts(**conceptRows, key, allWords, limit);
}

void writeConcept(JsonWriter& writer, const ConceptHit& hit,
                  const std::vector<SectionRef>& sections, const std::vector<RelatedItem>& related,
                  const std::vector<MemoryItem>& memories) {
  writer.beginObject();
  writer.key("name");
  writer.string(hit.name);
  writer.key("aliases");
  writer.beginArray();
  std::size_t at = 0;
  while (at < hit.aliases.size()) {
    std::size_t end = hit.aliases.find('|', at);
    if (end == std::string::npos) end = hit.aliases.size();
    if (end > at) writer.string(std::string_view(hit.aliases).substr(at, end - at));
    at = end + 1;
  }
  writer.endArray();
  writer.key("sections");
  writeSectionRefs(writer, sections);
  writer.key("related");
  writer.beginArray();
  for (const RelatedItem& item : related) {
    writer.beginObject();
    writer.key("name");
    writer.string(item.name);
    writer.key("relation");
    writer.string(item.relation);
    writer.key("assertions");
    writer.unsignedInteger(item.assertions);
    writer.endObject();
  }
  writer.endArray();
  writer.key("memory");
  writer.beginArray();
  for (const MemoryItem& item : memories) {
    writer.beginObject();
    writer.key("name");
    writer.string(item.name);
    writer.key("type");
    writer.string(item.type);
    writer.endObject();
  }
  writer.endArray();
  writer.endObject();
}

// The "concepts" member: each hit with the sections that mention it, its related
// concepts and the memories about it.
Result<void> writeConcepts(RagToolContext& context, JsonWriter& writer,
                           const std::vector<ConceptHit>& hits, DocumentPathCache& paths) {
  writer.key("concepts");
  writer.beginArray();
  for (const ConceptHit& hit : hits) {
    auto sections = sectionsMentioning(context, hit.id, paths);
    if (!sections) return fail(sections.error());
    auto related = relatedConcepts(context, hit.id);
    if (!related) return fail(related.error());
    auto memories = memoriesAbout(context, hit.id);
    if (!memories) return fail(memories.error());
    writeConcept(writer, hit, *sections, *related, *memories);
  }
  writer.endArray();
  return {};
}

// The sections that score best, only when the query has content words. A section
// scores only when its summary, a fact or a question holds a content word in any
// letter case. `rows` keeps the rows the hits point into.
Result<std::vector<SectionHit>> findSections(RagToolContext& context,
                                             const std::optional<access::CommitMark>& mark,
                                             SearchRowCache* cache, const std::string& key,
                                             const std::vector<std::string>& contentWords,
                                             std::size_t limit, DocumentPathCache& paths,
                                             std::shared_ptr<const SectionRows>& rows) {
  std::vector<SectionHit> sectionHits;
  if (contentWords.empty()) return sectionHits;
  auto found =
      rowsToScore<SectionRows>(context, mark, cache != nullptr ? &cache->sections : nullptr,
                               cache != nullptr ? cache->maxSectionBytes : 0, contentWords,
                               sectionsHoldingAny(contentWords), allSections());
  if (!found) return fail(found.error());
  rows = std::move(*found);
  // The best hits whose document has a path: a section without one is left out
  // before the ranking is cut, so paths are asked in rank order until enough are kept.
  std::vector<SectionHit> ranked = scoreSections(*rows, key, contentWords);
  for (const SectionHit& hit : ranked) {
    if (sectionHits.size() >= limit) break;
    auto path = documentPathByPid(context, rows->pid(hit.row), paths);
    if (!path) return fail(path.error());
    if (*path) sectionHits.push_back(hit);
  }
  return sectionHits;
}

void writeSections(JsonWriter& writer, const std::vector<SectionHit>& hits, const SectionRows* rows,
                   const DocumentPathCache& paths) {
  writer.key("sections");
  writer.beginArray();
  for (const SectionHit& hit : hits) {
    writer.beginObject();
    writer.key("path");
    writer.string(*paths.at(std::string(rows->pid(hit.row))));
    writer.key("index");
    writer.integer(rows->index(hit.row));
    writer.key("summary");
    writer.string(rows->summary(hit.row).decoded);
    writer.key("matched_in");
    writer.string(hit.matchedIn);
    writer.key("matched");
    writer.string(hit.matched);
    writer.key("score");
    writer.unsignedInteger(hit.score);
    writer.endObject();
  }
  writer.endArray();
}

}  // namespace

Result<ToolReply> ragSearch(RagToolContext& context) {
  auto query = stringArgument(context, "query");
  if (!query) return errorToolText("Missing 'query' argument");
  std::int64_t limit = kDefaultLimit;
  if (const JsonValue* given = context.arguments.find("limit"); given && given->isInteger()) {
    limit = std::clamp<std::int64_t>(given->asInteger(), 1, kMaxLimit);
  }
  const std::string key = memory::conceptKey(*query);
  if (key.empty()) return errorToolText("The query is empty");
  const std::vector<std::string> allWords = tokens(key);
  std::vector<std::string> contentWords;
  for (const std::string& word : allWords) {
    if (!isStopWord(word)) contentWords.push_back(word);
  }

  // The store's committed state, taken before any row is read: a write that races the
  // reads only makes what is kept look older than it is.
  auto mark = context.tool.backend.commitMark(context.tool.database);
  if (!mark) return fail(mark.error());
  SearchRowCache* cache = context.memory.searchRows.get();

  auto hits = findConcepts(context, *mark, cache, key, allWords, static_cast<std::size_t>(limit));
  if (!hits) return fail(hits.error());
  std::string out;
  JsonWriter writer(out);
  writer.beginObject();
  DocumentPathCache paths;
  KORVANE_TRY_VOID(writeConcepts(context, writer, *hits, paths));
  std::shared_ptr<const SectionRows> sectionRows;
  auto sectionHits = findSections(context, *mark, cache, key, contentWords,
                                  static_cast<std::size_t>(limit), paths, sectionRows);
  if (!sectionHits) return fail(sectionHits.error());
  writeSections(writer, *sectionHits, sectionRows.get(), paths);
  writer.key("hint");
  writer.string(kHint);
  writer.endObject();
  return ToolReply{std::move(out), false};
}

}  // namespace korvane::mcp::documents
