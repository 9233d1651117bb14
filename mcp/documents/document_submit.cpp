// rag_submit_concepts: what an assistant reports about the sections it read, judged
// against the extraction rules and stored; the document is complete once every
// section has a stored report.

#include <variant>

#include "mcp/documents/concept_store.h"
#include "mcp/documents/document_hash.h"
#include "mcp/documents/document_loading.h"
#include "mcp/documents/document_records.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/document_statements.h"
#include "mcp/documents/document_tools.h"
#include "mcp/documents/section_reports.h"
#include "mcp/documents/section_split.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

constexpr std::size_t kExtractorBytes = 60;

// Returns a view into the caller's text, so it must not outlive that text. Blanks alone give the
// empty view, which the extractor check treats as a missing name.
std::string_view trimmedBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  // For two blanks, "abc" and one more blank, first is 2 and the last non-blank is 4, so the
  // length is 4 - 2 + 1 = 3. The second search cannot fail once the first has found something.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Judges and stores each reported section; a report that breaks the rules is a
// rejection, not a failure.
Result<void> storeSectionReports(ConceptWriter& writer, const JsonValue& sections,
                                 const DocumentLoad& load, const DocumentRecord& record,
                                 const std::string& pid, const std::vector<SectionSpan>& spans,
                                 SubmitCounters& counters) {
  for (const JsonValue& element : sections.items()) {
    if (!element.isObject()) continue;
    const JsonValue* given = element.find("index");
    if (given == nullptr) continue;
    // The sign is tested before the cast, which would turn a negative index into a huge number.
    // With 3 sections, 0 to 2 pass and 3 is rejected; an index that is no integer is reported as
    // -1.
    if (!given->isInteger() || given->asInteger() < 0 ||
        static_cast<std::uint64_t>(given->asInteger()) >= spans.size()) {
      counters.rejected.push_back({given->isInteger() ? given->asInteger() : -1,
                                   "index is not a section of this document"});
      continue;
    }
    const std::int64_t i = given->asInteger();
    const std::size_t at = static_cast<std::size_t>(i);
    // sread holds one character per section, and a string that ends before this position counts as
    // not read. With "101", section 1 is rejected.
    if (at >= record.sread.size() || record.sread[at] != '1') {
      counters.rejected.push_back(
          {i, "this section was not read: read it with rag_read_sections first"});
      continue;
    }
    const SectionSpan& span = spans[at];
    // The report is judged against its own section's bytes. The end is exclusive: a span from 120
    // to 450 gives 330 bytes.
    const std::string_view bytes =
        std::string_view(load.text).substr(span.start, span.end - span.start);
    auto judged = parseSectionReport(element, bytes, load.light);
    if (auto* reason = std::get_if<std::string>(&judged)) {
      counters.rejected.push_back({i, std::move(*reason)});
      continue;
    }
    auto linked =
        storeSection(writer, pid, record.id, i, span, std::get<SectionReport>(judged), element);
    // A failed store ends the loop and later sections are not tried, while the rejections above
    // let it run on.
    if (!linked) return fail(linked.error());
    ++counters.sectionsReported;
    counters.conceptsLinked += *linked;
  }
  return {};
}

// Stores the relations between concepts, when the call names any.
Result<void> storeRelations(ConceptWriter& writer, const JsonValue* relations,
                            const std::string& pid, SubmitCounters& counters) {
  // Relations are optional: a missing member, or one that is no array, stores nothing and is no
  // error.
  if (relations == nullptr || !relations->isArray()) return {};
  for (std::size_t r = 0; r < relations->items().size(); ++r) {
    const JsonValue& relation = relations->items()[r];
    const auto position = static_cast<std::int64_t>(r);
    if (!relation.isObject()) {
      counters.rejectedRelations.push_back({position, "a relation is an object {from, to, type}"});
      continue;
    }
    if (!jsonStringMember(relation, "from")) {
      counters.rejectedRelations.push_back(
          {position, "relation has no 'from' (use from, to, type)"});
      continue;
    }
    if (!jsonStringMember(relation, "to")) {
      counters.rejectedRelations.push_back({position, "relation has no 'to' (use from, to, type)"});
      continue;
    }
    auto stored = storeRelation(writer, pid, relation);
    if (!stored) return fail(stored.error());
    // A relation neither refused nor added changes no counter, so relationsAdded can stay below
    // the number sent with nothing rejected.
    if (stored->rejection) {
      counters.rejectedRelations.push_back({position, std::move(*stored->rejection)});
    } else if (stored->added) {
      ++counters.relationsAdded;
    }
  }
  return {};
}

// Counts the sections with a stored report; the document is complete once every
// section has one.
Result<void> settleStatus(RagToolContext& context, const DocumentRecord& record,
                          const std::string& pid, std::size_t sectionCount,
                          SubmitCounters& counters) {
  // The store is asked instead of using counters.sectionsReported, which covers this call alone
  // and counts a section twice when it is reported twice.
  auto present = sendStatement(context, countSectionsPresent(pid));
  if (!present) return fail(present.error());
  std::int64_t count = 0;
  if (*present) {
    const JsonValue& value = **present;
    // The number may come bare or as the first item of a list; an empty or different answer leaves
    // the count at 0.
    if (value.isInteger()) count = value.asInteger();
    if (value.isArray() && !value.items().empty() && value.items().front().isInteger()) {
      count = value.items().front().asInteger();
    }
  }
  counters.sectionsPresent = count;
  // A negative count is caught before the cast, which would make it look complete. With 5
  // sections, a count of 4 stays in_progress and 5 goes on to mark the record.
  if (count < 0 || static_cast<std::uint64_t>(count) < sectionCount) {
    counters.status = "in_progress";
    return {};
  }
  auto done = sendStatement(context, markDocumentComplete(record.id, nowSeconds(context)));
  if (!done) return fail(done.error());
  counters.status = "complete";
  return {};
}

}  // namespace

// Checks the arguments, then that the file, the caller's hash and the record agree on one text,
// and then stores in order: extractor, sections, relations, status. Mistakes the assistant can
// correct come back as error replies; other errors fail the call.
Result<ToolReply> ragSubmitConcepts(RagToolContext& context) {
  const JsonValue& arguments = context.arguments;
  auto path = stringArgument(context, "path");
  if (!path) return errorToolText("Missing 'path' argument");
  auto hash = stringArgument(context, "hash");
  if (!hash) return errorToolText("Missing 'hash' argument");
  const JsonValue* sections = arguments.find("sections");
  if (sections == nullptr) return errorToolText("Missing 'sections' argument");
  if (!sections->isArray()) return errorToolText("'sections' must be an array");

  auto load = loadDocumentText(context, *path);
  if (!load) {
    // pathRefusal gets the first look at a load error and may turn it into a reply; what it leaves
    // fails the call.
    if (auto refused = pathRefusal(context, *path, load.error())) return std::move(*refused);
    return fail(load.error());
  }
  const std::string textHashNow = textHash(load->text);
  // Section indexes and sread marks mean something for one exact text only. The current file must
  // therefore match both the caller's hash here and the recorded hash below before an index is
  // used.
  if (textHashNow != *hash) {
    return errorToolText("The hash does not match the file; call rag_begin_document again");
  }
  const std::string pid = documentPid(load->path);
  auto found = findDocumentByPid(context, pid);
  if (!found) return fail(found.error());
  if (!*found) return errorToolText("Call rag_begin_document first");
  const DocumentRecord& record = **found;
  if (record.hash != textHashNow) {
    return errorToolText("The file changed since rag_begin_document; call it again");
  }
  const std::vector<SectionSpan> spans = splitSections(load->text);

  const std::string_view extractor =
      trimmedBlanks(stringArgument(context, "extractor").value_or(""));
  if (extractor.empty()) {
    return errorToolText("Missing 'extractor' argument: the name of the model you are");
  }
  // The name is stored before the reports are judged, so it is recorded even when every section is
  // then rejected.
  auto named = sendStatement(
      context, setDocumentExtractor(record.id, memory::truncateUtf8(extractor, kExtractorBytes)));
  if (!named) return fail(named.error());

  auto index = memory::buildConceptIndex(context.tool, context.detail);
  if (!index) return fail(index.error());
  ConceptWriter writer{context.tool, std::move(*index), {}};
  // The writer keeps its own detail; a failure hands it on to the call's.
  auto failed = [&](Error error) {
    // An empty writer detail is not copied, so it cannot wipe one already in the context.
    if (!writer.detail.empty()) context.detail = writer.detail;
    return fail(error);
  };

  SubmitCounters counters;
  counters.sectionsTotal = spans.size();
  if (auto stored = storeSectionReports(writer, *sections, *load, record, pid, spans, counters);
      !stored) {
    return failed(stored.error());
  }
  if (auto stored = storeRelations(writer, arguments.find("relations"), pid, counters); !stored) {
    return failed(stored.error());
  }
  // Runs last because it has to count the sections just stored. Its statements go through the
  // context, which receives their detail directly, so the failed helper is not needed.
  KORVANE_TRY_VOID(settleStatus(context, record, pid, spans.size(), counters));
  return ToolReply{formatSubmitReply(counters), false};
}

}  // namespace korvane::mcp::documents
