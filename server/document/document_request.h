#pragma once
// One request of the document service: a JSON object on one line, answered by one
// reply line.
//
// The member `op` names the operation (case matters), or gives its ordinal as a
// number or a text of digits: use 0, store 1, store_many 2, retrieve 3, delete 4,
// query 5, ls 6, register_index 7, is_index_registered 8, server_info 9,
// database_info 10. The connection handles `auth` itself (document_connection.h);
// it has no ordinal. Other members: `id`, `value`, `entity`, `entities` (any JSON),
// `key`, `label`, `query`, `database`, `element_type`, `property_key`, `user`,
// `password` (strings), `allow_backfill` (boolean); null counts as absent, members
// not listed are ignored.
//
// Parse errors, in the order met: the JSON reader's (SyntaxError,
// UnexpectedEndOfInput, DuplicateField, NestingTooDeep), UnexpectedToken for a line
// that is not an object or a member of the wrong type, InvalidEnumTag for an
// unknown operation, MissingField when `op` is absent.
//
// Replies: {"status":"ok","message":<text or value>}. A failed request is answered
// by `documentErrorLine`: {"status":"error","code":"<Name>","message":"<text>"},
// the text being the name except for three errors that explain what to do.
// Operations that need a database fail with NoDatabaseSelected before any other
// check when the session has none.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "engine/storage/registry.h"
#include "server/document/document_json.h"

namespace korvane::server::document {

enum class DocumentOp : std::uint8_t {
  kUse,
  kStore,
  kStoreMany,
  kRetrieve,
  kDelete,
  kQuery,
  kLs,
  kRegisterIndex,
  kIsIndexRegistered,
  kServerInfo,
  kDatabaseInfo,
  kAuth,
};

struct DocumentRequest {
  DocumentOp op = DocumentOp::kServerInfo;
  std::optional<JsonValue> id;
  std::optional<JsonValue> value;
  std::optional<JsonValue> entity;
  std::optional<JsonValue> entities;
  std::optional<std::string> key;
  std::optional<std::string> label;
  std::optional<std::string> query;
  std::optional<std::string> database;
  std::optional<std::string> elementType;
  std::optional<std::string> propertyKey;
  std::optional<std::string> user;
  std::optional<std::string> password;
  std::optional<bool> allowBackfill;
};

Result<DocumentRequest> parseDocumentRequest(std::string_view line);

// Runs a parsed request (any but `auth`) and appends its reply line, "\n" included,
// to `reply`. On an error nothing has been appended.
Result<void> runDocumentRequest(storage::SessionDatabase& session, DocumentRequest& request,
                                std::string& reply);

// Parses and runs one line.
Result<void> handleDocumentRequest(storage::SessionDatabase& session, std::string_view line,
                                   std::string& reply);

// The reply line, "\n" included, of a request that failed with `error`.
std::string documentErrorLine(Error error);

// Replies of one line are refused past this size with ReplyTooLarge.
inline constexpr std::size_t kMaxDocumentReply = 64u * 1024 * 1024;

// `server_info` reports the version once the server has finished its start-up and
// "unknown" before.
void markDocumentServerStarted();

}  // namespace korvane::server::document
