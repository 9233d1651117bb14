/*
 * Turns accepted section reports into graph statements. storeSection replaces a section, ties it
 * to its document and hands the report to linkSectionConcepts; storeRelation handles one relation
 * between two names. Both resolve names through findOrCreateConcept, which consults writer.index
 * before it creates anything and enters new keys there. Later calls therefore have to use the same
 * ConceptWriter to find concepts that earlier ones made.
 */
#include "mcp/documents/concept_store.h"

#include <algorithm>

#include "mcp/documents/document_statements.h"
#include "mcp/memory/quoting.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

using memory::conceptKey;
using memory::truncateUtf8;

constexpr std::size_t kNameBytes = 100;
constexpr std::size_t kKindBytes = 30;
constexpr std::size_t kTypeBytes = 40;
constexpr std::size_t kConceptsPerSection = 12;

// The name is cut before its key is made, so names that differ only beyond the limit share one
// key. Lookups and stored keys both come through here and must keep using the same limit.
std::string keyOf(std::string_view name) { return conceptKey(truncateUtf8(name, kNameBytes)); }

std::string_view trimmedBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  // Text of blanks only has no first position to cut from; past this check the search for the last
  // non-blank is sure to succeed.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The single way out to the engine for this code, so that writer.detail is passed along with each
// statement.
Result<std::optional<JsonValue>> send(ConceptWriter& writer, std::string_view statement) {
  return memory::runCheckedQuery(writer.context, statement, writer.detail);
}

// The id a creating statement answers; a reply without one is a GraphError.
Result<std::int64_t> createdId(ConceptWriter& writer, std::string_view statement) {
  auto reply = send(writer, statement);
  if (!reply) return fail(reply.error());
  if (!*reply) return fail(Error::GraphError);
  const JsonValue& value = **reply;
  if (value.isInteger()) return value.asInteger();
  // The id may come bare or as the first item of an array: 42 and [42] both give 42, while [] or
  // an array starting with an object is a GraphError.
  if (value.isArray() && !value.items().empty() && value.items().front().isInteger()) {
    return value.items().front().asInteger();
  }
  return fail(Error::GraphError);
}

}  // namespace

// Tries the name's key first, then the alias keys in the order given, and the first hit decides.
// If the name's key is unknown but its second alias belongs to concept 7, the answer is 7, and the
// keys the index lacks become further aliases of 7. The kind is used only when a concept is
// created; a known concept keeps its own.
Result<std::optional<std::int64_t>> findOrCreateConcept(ConceptWriter& writer,
                                                        std::string_view name,
                                                        const std::vector<std::string>& aliases,
                                                        std::string_view kind) {
  const std::string key = keyOf(name);
  if (key.empty()) return std::optional<std::int64_t>();
  std::vector<std::string> aliasKeys;
  for (const std::string& alias : aliases) {
    std::string aliasKey = keyOf(alias);
    // The concept's own key is left out, as it would add nothing as an alias.
    if (!aliasKey.empty() && aliasKey != key) aliasKeys.push_back(std::move(aliasKey));
  }

  auto& ids = writer.index.ids;
  auto hit = ids.find(key);
  for (std::size_t i = 0; hit == ids.end() && i < aliasKeys.size(); ++i) {
    hit = ids.find(aliasKeys[i]);
  }
  if (hit != ids.end()) {
    const std::int64_t id = hit->second;
    std::string grown = writer.index.aliases[id];
    bool changed = false;
    auto learn = [&](const std::string& item) {
      // A key that already belongs to a concept, be it this one or another, stays where it is, so
      // learning never moves a name between concepts.
      if (ids.contains(item)) return;
      grown = grown.empty() ? wrapInBars(item) : appendBarItem(grown, item);
      ids[item] = id;
      changed = true;
    };
    learn(key);
    for (const std::string& aliasKey : aliasKeys) learn(aliasKey);
    // Nothing is sent when all keys were known, which makes a repeated mention free of writes
    // here.
    if (changed) {
      auto sent = send(writer, growAliasesStatement(id, grown));
      if (!sent) return fail(sent.error());
      writer.index.aliases[id] = grown;
    }
    return std::optional<std::int64_t>(id);
  }

  std::string aliasText;
  // Aliases a and b become "|a|b|"; with a bar on both sides of each item, a search for a whole
  // item cannot hit part of a longer one. Without aliases the text stays empty.
  if (!aliasKeys.empty()) {
    aliasText = "|";
    for (const std::string& aliasKey : aliasKeys) aliasText += aliasKey + "|";
  }
  const std::string cname = truncateUtf8(trimmedBlanks(name), kNameBytes);
  const std::string ckind = truncateUtf8(kind, kKindBytes);
  // The index is filled only after the engine has given an id, so a failed creation leaves no key
  // pointing at a concept that does not exist.
  auto id = createdId(writer, newConceptStatement(key, cname, aliasText, ckind));
  if (!id) return fail(id.error());
  ids[key] = *id;
  writer.index.aliases[*id] = aliasText;
  // This overwrites no other concept's entry: the code gets here only when none of these keys was
  // found.
  for (const std::string& aliasKey : aliasKeys) ids[aliasKey] = *id;
  return std::optional<std::int64_t>(*id);
}

Result<std::uint64_t> linkSectionConcepts(ConceptWriter& writer, std::int64_t sectionId,
                                          const JsonValue& report) {
  const JsonValue* concepts = report.isObject() ? report.find("concepts") : nullptr;
  if (concepts == nullptr || !concepts->isArray()) return std::uint64_t{0};
  std::vector<std::int64_t> linked;
  for (const JsonValue& element : concepts->items()) {
    // The limit counts distinct concepts linked, not elements read, so repeats and names without a
    // key use up no place. Testing it before the lookup also keeps elements beyond the limit from
    // creating concepts.
    if (linked.size() >= kConceptsPerSection) break;
    std::string name;
    std::string kind;
    std::vector<std::string> aliases;
    if (element.isString()) {
      name = element.asString();
    } else if (element.isObject()) {
      auto member = jsonStringMember(element, "name");
      if (!member) continue;
      name = std::move(*member);
      kind = jsonStringMember(element, "kind").value_or("");
      if (const JsonValue* list = element.find("aliases"); list != nullptr && list->isArray()) {
        for (const JsonValue& alias : list->items()) {
          if (alias.isString()) aliases.push_back(alias.asString());
        }
      }
    } else {
      continue;
    }
    auto id = findOrCreateConcept(writer, name, aliases, kind);
    if (!id) return fail(id.error());
    // Two names can lead to one id through an alias; the second then adds no edge, though its new
    // keys have already been learned.
    if (!*id || std::find(linked.begin(), linked.end(), **id) != linked.end()) continue;
    linked.push_back(**id);
    auto sent = send(writer, addMentionsEdge(sectionId, **id));
    if (!sent) return fail(sent.error());
  }
  return static_cast<std::uint64_t>(linked.size());
}

Result<std::uint64_t> storeSection(ConceptWriter& writer, std::string_view pid,
                                   std::int64_t documentId, std::int64_t index,
                                   const SectionSpan& span, const SectionReport& report,
                                   const JsonValue& reportObject) {
  // The old section goes first, so storing the same pid and index again replaces it instead of
  // adding a second. The later steps need the id that the new section is given.
  auto dropped = send(writer, dropSection(pid, index));
  if (!dropped) return fail(dropped.error());
  const SectionWrite section{.pid = std::string(pid),
                             .index = index,
                             .start = static_cast<std::int64_t>(span.start),
                             .end = static_cast<std::int64_t>(span.end),
                             .title = span.title,
                             .summary = report.summary,
                             .facts = report.facts,
                             .questions = report.questions,
                             .when = report.when,
                             .where = report.where};
  auto sectionId = createdId(writer, addSection(section));
  if (!sectionId) return fail(sectionId.error());
  auto edge = send(writer, hasSectionStatement(documentId, *sectionId));
  if (!edge) return fail(edge.error());
  return linkSectionConcepts(writer, *sectionId, reportObject);
}

std::string relationType(const JsonValue& relation) {
  const std::string given = jsonStringMember(relation, "type").value_or("related");
  std::string type = memory::normalizeWords(truncateUtf8(given, kTypeBytes));
  if (type.empty()) return "related";
  for (char& c : type) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
    // Works byte by byte, so a two-byte UTF-8 letter that gets this far turns into "__".
    if (!kept) c = '_';
  }
  return type;
}

Result<RelationOutcome> storeRelation(ConceptWriter& writer, std::string_view pid,
                                      const JsonValue& relation) {
  const std::string type = relationType(relation);
  const std::string from = jsonStringMember(relation, "from").value_or("");
  const std::string to = jsonStringMember(relation, "to").value_or("");
  auto fromId = findOrCreateConcept(writer, from, {}, "");
  if (!fromId) return fail(fromId.error());
  auto toId = findOrCreateConcept(writer, to, {}, "");
  if (!toId) return fail(toId.error());
  // A name without a key ends the call quietly, with neither an edge nor a rejection text.
  if (!*fromId || !*toId) return RelationOutcome{};
  if (**fromId == **toId) {
    // Equal keys mean the same name was given twice; different keys with one id mean an alias
    // joined them, which calls for different advice.
    return RelationOutcome{
        false, keyOf(from) == keyOf(to)
                   ? std::string("'from' and 'to' are the same concept")
                   : std::string("'from' and 'to' are one concept: one name is an alias of the "
                                 "other. Keep a distinct idea out of another concept's aliases")};
  }
  // The item holds both document and type, so one document can assert several types for the same
  // pair, each as its own item on one edge.
  const std::string item = formatAssertionItem(pid, type);
  const std::string pair = formatRelationPair(**fromId, **toId);
  auto found = send(writer, findRelationByPair(pair));
  if (!found) return fail(found.error());
  if (*found && (*found)->isArray() && !(*found)->items().empty() &&
      (*found)->items().front().isObject()) {
    const JsonValue& row = (*found)->items().front();
    const JsonValue* edgeId = row.find("t.id");
    if (edgeId == nullptr || !edgeId->isInteger()) return RelationOutcome{};
    const std::string asserted = jsonStringMember(row, "rassert").value_or("|");
    // Searching with the bars compares whole items: "|x|" is not found in "|xy|". A repeated
    // assertion is thus left alone and reported as not added.
    if (asserted.find(wrapInBars(item)) != std::string::npos) return RelationOutcome{};
    auto set =
        send(writer, setRelationAssertions(edgeId->asInteger(), appendBarItem(asserted, item)));
    if (!set) return fail(set.error());
    return RelationOutcome{true, std::nullopt};
  }
  auto added = send(writer, addConceptRelation(**fromId, **toId, type, pair, wrapInBars(item)));
  if (!added) return fail(added.error());
  return RelationOutcome{true, std::nullopt};
}

}  // namespace korvane::mcp::documents
