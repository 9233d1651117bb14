#include "mcp/documents/document_dispatch.h"

#include <array>

#include "access/failure_row.h"
#include "base/json_text.h"
#include "mcp/catalogue.h"
#include "mcp/documents/document_replies.h"
#include "mcp/documents/document_tools.h"
#include "mcp/reply.h"

namespace korvane::mcp::documents {

namespace {

using Tool = Result<ToolReply> (*)(RagToolContext&);

struct NamedTool {
  std::string_view name;
  Tool run;
};

constexpr std::array<NamedTool, 7> kTools = {{
    {"rag_status", ragStatus},
    {"rag_list_documents", ragListDocuments},
    {"rag_begin_document", ragBeginDocument},
    {"rag_read_sections", ragReadSections},
    {"rag_submit_concepts", ragSubmitConcepts},
    {"rag_search", ragSearch},
    {"rag_forget_document", ragForgetDocument},
}};

Tool documentTool(std::string_view name) {
  for (const NamedTool& tool : kTools) {
    if (tool.name == name) return tool.run;
  }
  return nullptr;
}

// The outcome of a document tool as the assistant sees it.
Result<ToolReply> runDocumentTool(const ToolContext& context, const RagMemory& memory, Tool tool,
                                  const JsonValue* arguments) {
  const JsonValue empty = JsonValue::object();
  if (arguments != nullptr && !arguments->isObject()) {
    return errorToolText("Arguments must be an object");
  }
  RagToolContext rag{context, memory, arguments != nullptr ? *arguments : empty, {}};
  auto reply = tool(rag);
  if (reply) return reply;
  if (reply.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
  if (reply.error() == Error::GraphError) return formatGraphErrorReply(rag.detail);
  return errorToolText(errorName(reply.error()));
}

ToolReply querySource(const DataSources& sources, const JsonValue* arguments) {
  if (arguments == nullptr) return errorToolText("Arguments missing");
  if (!arguments->isObject()) return errorToolText("Arguments must be object");
  const JsonValue* database = arguments->find("database");
  if (database == nullptr) return errorToolText("Missing 'database' argument");
  const JsonValue* query = arguments->find("query");
  if (query == nullptr) return errorToolText("Missing 'query' argument");
  if (!database->isString() || !query->isString()) {
    return errorToolText("'database' and 'query' must be strings");
  }
  const std::string& name = database->asString();
  if (std::find(sources.names.begin(), sources.names.end(), name) == sources.names.end()) {
    return errorToolText("That database is not a listed data source");
  }
  // Only an endpoint that was given a (read-only) source backend reads sources.
  if (sources.sourceBackend == nullptr) return {formatErrorReply("NotImplemented"), true};
  auto rows = sources.sourceBackend->query(name, query->asString());
  if (!rows) return {formatErrorReply(errorName(rows.error())), true};
  return {formatResultsReply(*rows), access::isFailureRow(*rows)};
}

}  // namespace

Result<std::optional<std::string>> dispatchDocumentTool(const ToolContext& context,
                                                        const JsonValue& message,
                                                        const JsonValue& id,
                                                        const DataSources& sources) {
  const JsonValue* params = message.find("params");
  if (params == nullptr || !params->isObject()) return std::optional<std::string>();
  const JsonValue* nameMember = params->find("name");
  if (nameMember == nullptr || !nameMember->isString()) return std::optional<std::string>();
  const std::string_view name = nameMember->asString();
  const JsonValue* arguments = params->find("arguments");

  if (sources.desktopHost && name == "list_sources") {
    std::string text;
    JsonWriter writer(text);
    writeSourcesList(sources.names, writer);
    return std::optional<std::string>(writeToolResult(id, text, false));
  }
  if (sources.documents != nullptr) {
    if (Tool tool = documentTool(name)) {
      auto reply = runDocumentTool(context, *sources.documents, tool, arguments);
      if (!reply) return fail(reply.error());
      return std::optional<std::string>(writeToolResult(id, reply->text, reply->isError));
    }
  }
  if (sources.desktopHost && isDesktopHiddenTool(name)) {
    const ToolReply refused = errorToolText("That tool is not available in KorvaneDB Desktop");
    return std::optional<std::string>(writeToolResult(id, refused.text, true));
  }
  if (sources.desktopHost && name == "query_source") {
    const ToolReply reply = querySource(sources, arguments);
    return std::optional<std::string>(writeToolResult(id, reply.text, reply.isError));
  }
  return std::optional<std::string>();
}

}  // namespace korvane::mcp::documents
