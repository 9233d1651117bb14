/*
 * Takes one document out of the graph in ordered steps, where a failed statement ends the call at
 * once. The tool call settles which path is meant, hashes it to a pid, looks up the vertex, has
 * purgeDocument clear what hangs on the document, and drops the vertex last. Failures travel as
 * Result errors with the text in detail, while a path that may not be forgotten comes back as a
 * refusal, which the tool turns into an error reply.
 */
#include "mcp/documents/document_forget.h"

#include "base/json_text.h"
#include "mcp/documents/chosen_folders.h"
#include "mcp/documents/document_hash.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/document_statements.h"
#include "mcp/documents/document_tools.h"
#include "mcp/memory/concept_index.h"
#include "mcp/memory/memory_statements.h"
#include "mcp/memory/result_readers.h"

namespace korvane::mcp::documents {

namespace {

using memory::runCheckedQuery;

// The Result fails when the statement does; an empty optional inside it means the statement gave
// no value, which the callers here take as nothing found.
Result<std::optional<JsonValue>> send(const ToolContext& context, std::string_view statement,
                                      std::string& detail) {
  return runCheckedQuery(context, statement, detail);
}

// Reads a count given bare or as the first item of an array, so 3 and [3] both give 3. Any other
// shape gives 0, which purgeDocument takes as unused, so it returns on a failed statement before
// it gets here.
std::int64_t countOf(const std::optional<JsonValue>& reply) {
  if (!reply) return 0;
  if (reply->isInteger()) return reply->asInteger();
  if (reply->isArray() && !reply->items().empty() && reply->items().front().isInteger()) {
    return reply->items().front().asInteger();
  }
  return 0;
}

void appendIntegers(const std::optional<JsonValue>& reply, std::vector<std::int64_t>& out) {
  if (!reply || !reply->isArray()) return;
  for (const JsonValue& item : reply->items()) {
    if (item.isInteger()) out.push_back(item.asInteger());
  }
}

// Whether the document found by the pid exists; its vertex id when it does.
Result<std::optional<std::int64_t>> documentVertex(const ToolContext& context, std::string_view pid,
                                                   std::string& detail) {
  auto rows = send(context, findDocumentStatement(pid), detail);
  if (!rows) return fail(rows.error());
  if (!*rows) return std::optional<std::int64_t>();
  const JsonValue* row = nullptr;
  // The reply may be a single row or an array of rows, of which the first is used; an empty array
  // means that no document has the pid.
  if ((*rows)->isObject()) row = &**rows;
  if ((*rows)->isArray() && !(*rows)->items().empty()) row = &(*rows)->items().front();
  if (row == nullptr || !row->isObject()) return std::optional<std::int64_t>();
  return memory::memberAsInteger(*row, "t.id");
}

}  // namespace

Result<void> purgeDocument(const ToolContext& context, std::string_view pid, std::string& detail) {
  // Asked before the sections are dropped further down, while the document's mentions can still be
  // found by its pid.
  auto mentioned = send(context, conceptsMentionedBy(pid), detail);
  if (!mentioned) return fail(mentioned.error());

  auto related = send(context, relationsAssertedBy(kRelatedLabel, pid), detail);
  if (!related) return fail(related.error());
  auto older = send(context, relationsAssertedBy(kOldRelatedLabel, pid), detail);
  if (!older) return fail(older.error());
  // These pointers lead into the replies held by related and older, so both must stay alive and
  // unchanged until the loop below is done.
  std::vector<const JsonValue*> edges;
  if (*related && (*related)->isArray()) {
    for (const JsonValue& row : (*related)->items()) edges.push_back(&row);
    if (*older && (*older)->isArray()) {
      for (const JsonValue& row : (*older)->items()) edges.push_back(&row);
    }
  }

  // The colon closes the pid, so that an id which merely begins with the same characters does not
  // match.
  const std::string own = std::string(pid) + ":";
  std::vector<std::int64_t> candidates;
  for (const JsonValue* row : edges) {
    if (!row->isObject()) continue;
    const JsonValue* id = row->find("t.id");
    const JsonValue* asserted = row->find("rassert");
    if (id == nullptr || !id->isInteger() || asserted == nullptr || !asserted->isString()) {
      continue;
    }
    // Splits the list at '|' and skips empty items. With pid p1, "|p1:4|p2:9|" sets ours, keeps
    // "p2:9" and is written back as "|p2:9|"; "|p1:4|" alone leaves nothing, so the edge is
    // dropped.
    std::vector<std::string_view> remaining;
    bool ours = false;
    const std::string_view list = asserted->asString();
    std::size_t at = 0;
    while (at <= list.size()) {
      std::size_t end = list.find('|', at);
      if (end == std::string_view::npos) end = list.size();
      const std::string_view item = list.substr(at, end - at);
      if (!item.empty()) {
        if (item.starts_with(own)) {
          ours = true;
        } else {
          remaining.push_back(item);
        }
      }
      at = end + 1;
    }
    if (!ours) continue;
    const std::int64_t edgeId = id->asInteger();
    // The endpoints are asked for while the edge still exists. They become candidates even if the
    // edge stays, since the use counts below decide.
    auto ends = send(context, relationEndpointIds(edgeId), detail);
    if (!ends) return fail(ends.error());
    appendIntegers(*ends, candidates);
    if (remaining.empty()) {
      auto dropped = send(context, dropEdgeStatement(edgeId), detail);
      if (!dropped) return fail(dropped.error());
    } else {
      std::string kept = "|";
      for (std::string_view item : remaining) kept.append(item).append("|");
      auto set = send(context, setRelationAssertions(edgeId, kept), detail);
      if (!set) return fail(set.error());
    }
  }

  // Has to precede the counting, or this document's own sections could still count as users of its
  // concepts.
  auto sections = send(context, dropSectionsOf(pid), detail);
  if (!sections) return fail(sections.error());

  std::vector<std::int64_t> concepts;
  appendIntegers(*mentioned, concepts);
  concepts.insert(concepts.end(), candidates.begin(), candidates.end());
  for (std::int64_t concept_id : concepts) {
    // The counts of the separate statements are added up, so 0 and 2 keep the concept and only a
    // total of 0 drops it.
    std::int64_t uses = 0;
    for (const std::string& statement : conceptUseCounts(concept_id)) {
      auto count = send(context, statement, detail);
      if (!count) return fail(count.error());
      uses += countOf(*count);
    }
    if (uses == 0) {
      auto dropped = send(context, memory::dropVertexQuery(concept_id), detail);
      if (!dropped) return fail(dropped.error());
    }
  }
  return {};
}

Result<ForgetPath> resolveForgetPath(const ToolContext& context,
                                     const std::vector<std::string>& folders, std::string_view path,
                                     std::string& detail) {
  if (path.size() >= 7 && path.starts_with("memory:")) return ForgetPath{std::string(path), {}};
  // A path that no longer resolves is kept as written, so it finds its document only if it is
  // spelled as it was when stored.
  ForgetPath out{canonicalPath(path).value_or(std::string(path)), {}};
  if (isInChosenFolder(folders, out.path)) return out;
  // A deleted file of a chosen folder: its folder entry as written.
  for (const std::string& entry : folders) {
    if (pathIsBelow(out.path, parseFolderEntry(entry).path)) return out;
  }
  // Last resort for a document whose folder is no longer chosen: being stored is enough to let it
  // be forgotten.
  auto found = documentVertex(context, documentPid(out.path), detail);
  if (!found) return fail(found.error());
  if (!*found) out.refusal = "That path is not in a chosen folder";
  return out;
}

Result<ForgetOutcome> forgetDocument(const ToolContext& context, std::string_view path,
                                     std::string& detail) {
  const std::string pid = documentPid(path);
  auto found = documentVertex(context, pid, detail);
  if (!found) return fail(found.error());
  if (!*found) return ForgetOutcome{{}, "That document is not in the memory"};
  auto purged = purgeDocument(context, pid, detail);
  if (!purged) return fail(purged.error());
  // Dropped last because the lookup above needs this vertex: after a failure in the purge, the
  // same call can be made again and still finds the document.
  auto dropped = send(context, memory::dropVertexQuery(**found), detail);
  if (!dropped) return fail(dropped.error());
  std::string reply = "{\"status\":\"forgotten\",\"path\":";
  appendJsonString(reply, path);
  reply += '}';
  return ForgetOutcome{std::move(reply), {}};
}

Result<ToolReply> ragForgetDocument(RagToolContext& context) {
  auto path = stringArgument(context, "path");
  if (!path) return errorToolText("Missing 'path' argument");
  auto resolved = resolveForgetPath(context.tool, context.memory.folders, *path, context.detail);
  if (!resolved) return fail(resolved.error());
  if (resolved->refusal) return errorToolText(*resolved->refusal);
  auto forgotten = forgetDocument(context.tool, resolved->path, context.detail);
  if (!forgotten) return fail(forgotten.error());
  if (forgotten->refusal) return errorToolText(*forgotten->refusal);
  return ToolReply{std::move(forgotten->reply), false};
}

}  // namespace korvane::mcp::documents
