/*
 * Runs the document tools and answers the two data-source tools, turning failures into replies an
 * assistant can read. runDocumentTool bundles context, document memory and arguments for the
 * worker, then maps the error it returns; the source tools take names and backend straight from
 * context.sources. All three dereference that pointer, so it must be set before a call.
 */
#include "mcp/documents/document_dispatch.h"

#include <algorithm>

#include "access/failure_row.h"
#include "base/json_text.h"
#include "mcp/catalogue.h"
#include "mcp/documents/document_replies.h"

namespace korvane::mcp::documents {

Result<ToolReply> runDocumentTool(const ToolContext& context, DocumentWorker worker,
                                  const JsonValue& arguments) {
  if (!arguments.isObject()) return errorToolText("Arguments must be an object");
  RagToolContext rag{context, *context.sources->documents, arguments, {}, {}};
  auto reply = worker(rag);
  if (reply) return reply;
  // Stays an error rather than a reply, since building reply text would itself need memory.
  if (reply.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
  // The worker shares this rag object, so the detail it left there is still readable after it
  // returns.
  if (reply.error() == Error::GraphError) return formatGraphErrorReply(rag.detail);
  return errorToolText(errorName(reply.error()));
}

Result<ToolReply> listSources(const ToolContext& context, const JsonValue& /*arguments*/) {
  std::string text;
  JsonWriter writer(text);
  writeSourcesList(context.sources->names, writer);
  return ToolReply{std::move(text), false};
}

Result<ToolReply> querySource(const ToolContext& context, const JsonValue& arguments) {
  const DataSources& sources = *context.sources;
  if (!arguments.isObject()) return errorToolText("Arguments must be object");
  const JsonValue* database = arguments.find("database");
  if (database == nullptr) return errorToolText("Missing 'database' argument");
  const JsonValue* query = arguments.find("query");
  if (query == nullptr) return errorToolText("Missing 'query' argument");
  if (!database->isString() || !query->isString()) {
    return errorToolText("'database' and 'query' must be strings");
  }
  const std::string& name = database->asString();
  // The name must match a listed one exactly, letter case included, before the backend is asked.
  if (std::find(sources.names.begin(), sources.names.end(), name) == sources.names.end()) {
    return errorToolText("That database is not a listed data source");
  }
  // Only an endpoint that was given a (read-only) source backend reads sources.
  if (sources.sourceBackend == nullptr) return ToolReply{formatErrorReply("NotImplemented"), true};
  auto rows = sources.sourceBackend->query(name, query->asString());
  if (!rows) return ToolReply{formatErrorReply(errorName(rows.error())), true};
  // A query can also succeed as a call yet return a failure row; it is formatted like other rows
  // but flagged as an error.
  return ToolReply{formatResultsReply(*rows), access::isFailureRow(*rows)};
}

}  // namespace korvane::mcp::documents
