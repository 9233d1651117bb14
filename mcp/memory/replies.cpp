#include "mcp/memory/replies.h"

#include "base/json_text.h"
#include "base/log.h"
#include "base/str_cat.h"
#include "mcp/memory/reply_budget.h"

namespace korvane::mcp::memory {

namespace {

// A fixed reply: {"<member>": "<text as JSON string content>"}.
std::string fixedReply(std::string_view member, std::string_view text) {
  std::string out = strCat("{\"", member, "\": ");
  appendJsonString(out, text, JsonEscapes::kAllShortForms);
  out += '}';
  return out;
}

std::string noMemoryNamedText(std::string_view name, std::string_view consequence) {
  return strCat("No memory is named '", name, "'", consequence,
                ". memory_search finds memories by part of their name.");
}

}  // namespace

ToolReply errorReply(std::string_view text) { return {formatErrorReply(text), true}; }

ToolReply messageReply(std::string_view text) { return {fixedReply("message", text), false}; }

std::string formatErrorReply(std::string_view text) { return fixedReply("error", text); }

std::string formatResults(std::string_view json) { return strCat("{\"results\":", json, "}"); }

std::string formatBatchSaved(std::int64_t saved, std::int64_t total) {
  return fixedReply("message", strCat(saved, " of ", total, " entities saved."));
}

std::string formatBatchSavedWithRelations(std::int64_t saved, std::int64_t total,
                                          std::int64_t created, std::int64_t relations) {
  return fixedReply("message", strCat(saved, " of ", total, " entities saved, ", created, " of ",
                                      relations, " relations created."));
}

std::string formatBatchPartlySaved(std::string_view summary, std::string_view failure) {
  return fixedReply("error", strCat(summary, "; ", failure, " (the log names every one)."));
}

std::string formatEndpointMissing(std::string_view name) {
  return fixedReply("error", strCat("Relation endpoint '", name,
                                    "' is not in this batch or in memory; nothing was written."));
}

std::string formatBatchEntityFailed(std::string_view name, std::string_view errorName) {
  return fixedReply("error", strCat("Entity '", name, "' could not be saved (", errorName,
                                    "); nothing was written."));
}

std::string formatBatchRelationFailed(std::string_view source, std::string_view target,
                                      std::string_view errorName) {
  return fixedReply(
      "error", strCat("Relation '", source, "' -> '", target, "' could not be created (", errorName,
                      "); nothing was written."));
}

std::string formatBatchNotWritten(std::string_view errorName) {
  return fixedReply(
      "error", strCat("The batch could not be written (", errorName, "); nothing was written."));
}

std::string formatSaveFailed(std::string_view errorName) {
  return fixedReply("error", strCat("Save failed: ", errorName));
}

std::string saveErrorText(Error error, std::string_view body) {
  if (error != Error::BodyTooLarge) return std::string(errorName(error));
  return strCat(errorName(error), " (the body takes ", bodyLineBytes(body),
                " bytes once escaped for a reply, over the ", kBodyLineBytes,
                " a body may take; quotes, backslashes and control characters count two to seven "
                "times: keep the text in several memories)");
}

ToolReply noMemoryNamed(std::string_view name, std::string_view consequence) {
  return errorReply(noMemoryNamedText(name, consequence));
}

ToolReply nothingToForget(std::string_view name) {
  return messageReply(noMemoryNamedText(name, "; nothing was forgotten"));
}

std::string formatShareFailed(std::string_view errorName) {
  return fixedReply("error", strCat("Share failed: ", errorName));
}

std::string formatZ3Failed(std::string_view errorName) {
  return fixedReply("error", strCat("Z3 invocation failed: ", errorName));
}

std::string formatZ3Refused(std::string_view errorName, std::size_t line, std::string_view what) {
  return fixedReply("error",
                    strCat("Z3 invocation failed: ", errorName, " (line ", line, ": ", what, ")"));
}

std::string formatFetchReply(std::string_view json, std::int64_t imported) {
  return strCat("{\"results\":", json, ",\"imported\":", imported, "}");
}

void logBatchSaveFailed(std::string_view name, Error error) {
  log::warn("mcp", "memory_save_batch: failed to save '", name, "': error.", errorName(error));
}

void logBatchRelationFailed(Error error) {
  log::warn("mcp", "memory_save_batch: relation failed: error.", errorName(error));
}

}  // namespace korvane::mcp::memory
