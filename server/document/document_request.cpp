/*
 * Turns one line of JSON into one operation on the session's database and one reply line.
 * parseDocumentRequest fills a DocumentRequest, runOperation picks the run function, and that
 * function checks the members it needs, works through a transaction or the document store, and
 * renders its reply. A reply is added to the caller's text after the steps that can fail, so an
 * error leaves that text as it was and travels up as an Error, for which documentErrorLine builds
 * the line. The one state shared between requests is the started flag that server_info reads.
 */
#include "server/document/document_request.h"

#include <array>
#include <charconv>
#include <new>

#include "base/log.h"
#include "server/admin/admin_index.h"
#include "server/commands.h"
#include "server/document/cql_execute.h"
#include "server/document/document_access.h"
#include "server/document/document_form.h"
#include "server/document/document_id.h"
#include "server/document/document_store.h"

namespace korvane::server::document {

namespace {

constexpr std::string_view kScope = "service";

// Atomic because server_info may read it on one thread while another sets it.
std::atomic<bool> gServerStarted{false};

// The position of a name is its ordinal and must equal the DocumentOp enumerator, since readOp
// casts the index. kAuth has the value 11, just past the end, so no ordinal reaches it.
constexpr std::array<std::string_view, 11> kOpNames = {
    "use", "store",          "store_many",          "retrieve",    "delete",        "query",
    "ls",  "register_index", "is_index_registered", "server_info", "database_info",
};

// Goes into the server_info reply as raw text, without passing the JSON writer, so it must itself
// stay a valid JSON array.
constexpr std::string_view kServerFeatures =
    R"(["register_index_backfill","register_index_optin_backfill","is_index_registered",)"
    R"("index_numeric_normalized","traversal_cancel_on_disconnect","store_many",)"
    R"("document_label_counter_id","database_info"])";

// Tries the forms in turn: a JSON integer, a name from the table, "auth", then a text of digits.
// Both 3 and "3" give kRetrieve; 11, "11" and -1 are refused with InvalidEnumTag.
Result<DocumentOp> readOp(const JsonValue& value) {
  if (value.isInteger()) {
    if (value.asInteger() >= 0 && value.asInteger() < static_cast<std::int64_t>(kOpNames.size())) {
      return static_cast<DocumentOp>(value.asInteger());
    }
    return fail(Error::InvalidEnumTag);
  }
  if (!value.isString()) return fail(Error::InvalidEnumTag);
  const std::string& text = value.asString();
  for (std::size_t i = 0; i < kOpNames.size(); ++i) {
    if (text == kOpNames[i]) return static_cast<DocumentOp>(i);
  }
  if (text == "auth") return DocumentOp::kAuth;
  std::size_t ordinal = 0;
  // The number has to use up the whole text: "3x" stops at the x and is refused, while "03" reads
  // as 3. A number too large for the type sets `ec` and is refused too.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ordinal);
  if (!text.empty() && ec == std::errc() && end == text.data() + text.size() &&
      ordinal < kOpNames.size()) {
    return static_cast<DocumentOp>(ordinal);
  }
  return fail(Error::InvalidEnumTag);
}

// On a value of the wrong type `into` is left unset and the error ends the parse.
Result<void> takeString(JsonValue& value, std::optional<std::string>& into) {
  if (!value.isString()) return fail(Error::UnexpectedToken);
  into = value.asString();
  return {};
}

// --- replies ---

void okText(std::string& reply, std::string_view text) {
  // Appends straight to the reply with no size check, which suits the short fixed texts passed
  // here; values of open size go through okValue.
  reply += R"({"status":"ok","message":)";
  writeJsonString(reply, text);
  reply += "}\n";
}

// Builds the whole line aside first, so a value that is too large leaves `reply` untouched. The
// limit counts the envelope and the newline: a line of exactly 67108864 bytes passes, one byte
// more fails.
Result<void> okValue(std::string& reply, const JsonValue& value) {
  std::string line = R"({"status":"ok","message":)";
  writeDocumentJson(line, value);
  line += "}\n";
  if (line.size() > kMaxDocumentReply) return fail(Error::ReplyTooLarge);
  reply += line;
  return {};
}

// --- operations ---

Result<storage::Service*> currentService(storage::SessionDatabase& session) {
  // The session keeps holding the service and the pointer is only borrowed, so it must not be kept
  // past a switch of database.
  if (!session.service) return fail(Error::NoDatabaseSelected);
  return session.service.get();
}

Result<void> runUse(storage::SessionDatabase& session, const DocumentRequest& request,
                    std::string& reply) {
  if (!request.database) return fail(Error::MissingDatabaseName);
  KORVANE_TRY_VOID(storage::switchDatabase(session, *request.database));
  okText(reply, "Database switched");
  return {};
}

// Settles which id the entity carries before it is stored. The request is not const because the
// request's `id` is written into the entity, where the store step then finds it.
Result<void> runStore(storage::Service& service, DocumentRequest& request, std::string& reply) {
  if (!request.entity) return fail(Error::MissingProperties);
  JsonValue& entity = *request.entity;
  if (!entity.isObject()) return fail(Error::InvalidRequest);
  const bool labelCounterIds = usesLabelCounterIds(service.graph());
  // With an `id` of {"_label":"Person","_id":7}, the entity may leave out both members or repeat
  // them, but may not contradict them. After the two checks the puts make both present, so an
  // entity of {"name":"Ann"} goes on with label "Person" and counter 7.
  if (request.id && labelCounterIds) {
    auto id = parseDocumentId(*request.id);
    if (!id) return fail(id.error());
    if (const JsonValue* label = entity.find("_label")) {
      if (!label->isString() || label->asString() != id->label) {
        return fail(Error::DocumentLabelMismatch);
      }
    }
    if (const JsonValue* counter = entity.find("_id")) {
      // The sign is tested before the cast, as a negative number would turn into a huge unsigned
      // one.
      if (!counter->isInteger() || counter->asInteger() < 0 ||
          static_cast<std::uint64_t>(counter->asInteger()) != id->counter) {
        return fail(Error::DocumentIdMismatch);
      }
    }
    entity.put("_label", JsonValue::string(id->label));
    entity.put("_id", JsonValue::integer(static_cast<std::int64_t>(id->counter)));
  } else if (request.id) {
    if (!request.id->isInteger() || request.id->asInteger() <= 0) {
      return fail(Error::InvalidDocumentId);
    }
    // Under Layout A the request's id takes the place of an `_id` in the entity, with no
    // comparison between the two.
    entity.put("_id", *request.id);
  } else if (labelCounterIds && entity.find("_id") != nullptr) {
    // Parsed only for its errors: an entity that brings its own `_id` must bring a valid `_label`
    // too. One without `_id` skips this check, whatever its label.
    auto id = parseDocumentId(entity);
    if (!id) return fail(id.error());
  }
  auto stored = storeDocument(service, true, request.label, entity);
  if (!stored) return fail(stored.error());
  return okValue(reply, stored->documentId);
}

Result<void> runStoreMany(storage::Service& service, const DocumentRequest& request,
                          std::string& reply) {
  if (!request.entities) return fail(Error::MissingProperties);
  if (!request.entities->isArray()) return fail(Error::InvalidRequest);
  const JsonValue::Array& elements = request.entities->items();
  const bool labelCounterIds = usesLabelCounterIds(service.graph());
  // Every element is checked before the first is stored, so a bad id or label at the end of the
  // array fails the request before storeDocuments is called. Layout A elements go on without these
  // checks.
  if (labelCounterIds) {
    for (const JsonValue& element : elements) {
      if (!element.isObject()) return fail(Error::InvalidRequest);
      if (element.find("_id") != nullptr) {
        auto id = parseDocumentId(element);
        if (!id) return fail(id.error());
        // A label given for the whole request must agree with the label of each element that has
        // one; an element without `_id` and `_label` passes.
        if (request.label && id->label != *request.label) {
          return fail(Error::DocumentLabelMismatch);
        }
      } else if (const JsonValue* label = element.find("_label")) {
        if (!label->isString()) return fail(Error::InvalidDocumentLabel);
        if (request.label && label->asString() != *request.label) {
          return fail(Error::DocumentLabelMismatch);
        }
      }
    }
  }
  auto stored = storeDocuments(service, request.label, request.key, elements);
  if (!stored) return fail(stored.error());
  JsonValue ids = JsonValue::array();
  ids.items().reserve(stored->size());
  for (StoredDocument& document : *stored) {
    // The ids follow the order of `stored`: full document ids where the store uses label and
    // counter, bare vertex ids otherwise. The ids are moved out, so `stored` is not to be read
    // afterwards.
    ids.items().push_back(labelCounterIds
                              ? std::move(document.documentId)
                              : JsonValue::integer(static_cast<std::int64_t>(document.vertexId)));
  }
  return okValue(reply, ids);
}

// Has three outcomes: an error, an empty optional when no vertex holds the value, or the document.
// The search is handed the deadline of the read, and the document is built while that read is
// still open.
Result<std::optional<JsonValue>> findDocumentByKey(storage::Service& service, std::string_view key,
                                                   const JsonValue& value) {
  auto read = DocumentRead::begin(service);
  if (!read) return fail(read.error());
  auto keyValue = keyValueOf(value);
  if (!keyValue) return fail(Error::UnsupportedKeyValueType);
  auto found = read->graph().findVertexByKey(read->txn(), key, *keyValue, read->deadline());
  if (!found) return fail(found.error());
  if (!*found) return std::optional<JsonValue>();
  auto document = buildDocument(DocumentGraph{read->graph(), read->txn()}, **found, true);
  if (!document) return fail(document.error());
  return std::optional<JsonValue>(std::move(*document));
}

Result<void> runRetrieve(storage::Service& service, const DocumentRequest& request,
                         std::string& reply) {
  // An `id` wins over `key` and `value` when all are given. The two ways also differ on a miss: an
  // id that cannot be resolved is an error, while a key without a match is answered with a null
  // message.
  if (request.id) {
    auto read = DocumentRead::begin(service);
    if (!read) return fail(read.error());
    // Resolving the id and building the document share one transaction, so both see the same state
    // of the graph.
    const DocumentGraph store{read->graph(), read->txn()};
    auto vertexId = resolveDocumentVertex(store, *request.id);
    if (!vertexId) return fail(vertexId.error());
    log::debug(kScope, "Retrieving vertex ID: ", *vertexId, " (deep: true)");
    auto document = buildDocument(store, *vertexId, true);
    if (!document) return fail(document.error());
    return okValue(reply, *document);
  }
  if (!request.key || !request.value) return fail(Error::MissingId);
  auto found = findDocumentByKey(service, *request.key, *request.value);
  if (!found) return fail(found.error());
  return okValue(reply, *found ? **found : JsonValue::null());
}

Result<void> runDelete(storage::Service& service, const DocumentRequest& request,
                       std::string& reply) {
  if (!request.id) return fail(Error::MissingId);
  // Declared outside the block so that the id outlives the read; it starts as a failure only
  // because it needs some value before it is assigned.
  Result<std::uint64_t> vertexId = fail(Error::DocumentVertexNotFound);
  {
    // The inner block ends the read before the write begins. Only the vertex id, a plain number,
    // is carried over.
    auto read = DocumentRead::begin(service);
    if (!read) return fail(read.error());
    vertexId = resolveDocumentVertex(DocumentGraph{read->graph(), read->txn()}, *request.id);
    if (!vertexId) return fail(vertexId.error());
  }
  // These tests come after the id is resolved, so a bad id gets its own error even on a store that
  // refuses writes.
  if (service.standbyReadOnly()) return fail(Error::StandbyReadOnly);
  if (service.writeExclusive()) return fail(Error::PolicyReadOnly);
  auto write = DocumentWrite::begin(service);
  if (!write) return fail(write.error());
  log::debug(kScope, "Deleting vertex ID: ", *vertexId);
  KORVANE_TRY_VOID(deleteDocument(DocumentGraph{write->graph(), write->txn()}, *vertexId));
  // The commit has to succeed before the reply is written, or the client could be told of a
  // deletion that did not take place.
  KORVANE_TRY_VOID(write->commit());
  okText(reply, "Vertex deleted");
  return {};
}

Result<void> runQuery(storage::Service& service, const DocumentRequest& request,
                      std::string& reply) {
  if (!request.query) return fail(Error::MissingQuery);
  auto result = executeCql(service, *request.query);
  if (!result) return fail(result.error());
  return okValue(reply, *result);
}

// Lists documents as they are built, so the reply's size is checked as it grows
// rather than after every document of the database is in memory.
Result<void> runLs(storage::Service& service, const DocumentRequest& request, std::string& reply) {
  auto read = DocumentRead::begin(service);
  if (!read) return fail(read.error());
  const DocumentGraph store{read->graph(), read->txn()};
  auto vertices = request.label
                      ? read->graph().verticesByLabel(read->txn(), *request.label, nullptr)
                      : read->graph().vertices(read->txn(), nullptr);
  if (!vertices) return fail(vertices.error());
  // Collected apart from `reply`, because an error can still come up after many documents have
  // been written.
  std::string line = R"({"status":"ok","message":[)";
  bool first = true;
  for (;;) {
    auto next = (*vertices)->next();
    // A failed `next` ends the listing with an error, an empty optional is the normal end.
    if (!next) return fail(next.error());
    if (!*next) break;
    auto document = buildDocument(store, **next, false);
    if (!document) return fail(document.error());
    if (!first) line += ',';
    first = false;
    writeDocumentJson(line, *document);
    // Tested after each document, so at most one document's text is added beyond the limit before
    // the listing stops.
    if (line.size() > kMaxDocumentReply) return fail(Error::ReplyTooLarge);
  }
  line += "]}\n";
  reply += line;
  return {};
}

Result<void> runRegisterIndex(storage::Service& service, const DocumentRequest& request,
                              std::string& reply) {
  if (!request.propertyKey) return fail(Error::MissingProperties);
  // Left-out members mean a vertex index, an empty label and no backfill. runIsIndexRegistered
  // uses the same defaults for type and label, so the same request members ask about the same
  // index; change them together.
  KORVANE_TRY_VOID(storage::registerServiceIndex(service, request.elementType.value_or("vertex"),
                                                 request.label.value_or(""), *request.propertyKey,
                                                 request.allowBackfill.value_or(false)));
  okText(reply, "Index registered");
  return {};
}

Result<void> runIsIndexRegistered(storage::Service& service, const DocumentRequest& request,
                                  std::string& reply) {
  if (!request.propertyKey) return fail(Error::MissingProperties);
  auto read = DocumentRead::begin(service);
  if (!read) return fail(read.error());
  auto present = read->graph().hasPropertyIndex(read->txn(), request.elementType.value_or("vertex"),
                                                request.label.value_or(""), *request.propertyKey);
  if (!present) return fail(present.error());
  return okValue(reply, JsonValue::boolean(*present));
}

void runServerInfo(std::string& reply) {
  // `message` is put together by hand because the feature list is already JSON text; only the
  // version passes through the string writer.
  reply += R"({"status":"ok","message":{"version":)";
  writeJsonString(reply, gServerStarted.load() ? kProgramVersion : std::string_view("unknown"));
  reply += R"(,"features":)";
  reply += kServerFeatures;
  reply += "}}\n";
}

void runDatabaseInfo(storage::SessionDatabase& session, storage::Service& service,
                     std::string& reply) {
  JsonValue info = JsonValue::object();
  info.put("database", JsonValue::string(session.name));
  info.put("id_format",
           JsonValue::string(service.graph().layout() == storage::StorageLayout::kLayoutB
                                 ? "label_counter_v1"
                                 : "legacy_integer"));
  (void)okValue(reply, info);
}

Result<void> runOperation(storage::SessionDatabase& session, DocumentRequest& request,
                          std::string& reply) {
  // These operations run without a selected database. `use` has to be handled before
  // currentService, since it is the one that selects a database, and `auth` is refused here
  // whether or not there is one.
  switch (request.op) {
    case DocumentOp::kUse: return runUse(session, request, reply);
    case DocumentOp::kServerInfo: runServerInfo(reply); return {};
    case DocumentOp::kAuth: return fail(Error::InvalidRequest);
    default: break;
  }
  auto service = currentService(session);
  if (!service) return fail(service.error());
  storage::Service& db = **service;
  switch (request.op) {
    case DocumentOp::kStore: return runStore(db, request, reply);
    case DocumentOp::kStoreMany: return runStoreMany(db, request, reply);
    case DocumentOp::kRetrieve: return runRetrieve(db, request, reply);
    case DocumentOp::kDelete: return runDelete(db, request, reply);
    case DocumentOp::kQuery: return runQuery(db, request, reply);
    case DocumentOp::kLs: return runLs(db, request, reply);
    case DocumentOp::kRegisterIndex: return runRegisterIndex(db, request, reply);
    case DocumentOp::kIsIndexRegistered: return runIsIndexRegistered(db, request, reply);
    case DocumentOp::kDatabaseInfo: runDatabaseInfo(session, db, reply); return {};
    default: return fail(Error::InvalidRequest);
  }
}

}  // namespace

// Members are taken in the order of the line, and the first fault ends the parse. The reader has
// already refused repeated names, so no member can overwrite an earlier one.
Result<DocumentRequest> parseDocumentRequest(std::string_view line) {
  auto parsed = readDocumentJson(line);
  if (!parsed) return fail(parsed.error());
  if (!parsed->isObject()) return fail(Error::UnexpectedToken);
  DocumentRequest request;
  bool haveOp = false;
  for (JsonMember& member : parsed->members()) {
    const std::string& name = member.name;
    JsonValue& value = member.value;
    // Skipping null before the names are compared makes {"op":null} end in MissingField rather
    // than InvalidEnumTag.
    if (value.isNull()) continue;
    if (name == "op") {
      auto op = readOp(value);
      if (!op) return fail(op.error());
      request.op = *op;
      haveOp = true;
    } else if (name == "id") {
      // `id`, `value`, `entity` and `entities` are moved in with whatever kind they have; the
      // operation that uses them checks the shape.
      request.id = std::move(value);
    } else if (name == "value") {
      request.value = std::move(value);
    } else if (name == "entity") {
      request.entity = std::move(value);
    } else if (name == "entities") {
      request.entities = std::move(value);
    } else if (name == "key") {
      KORVANE_TRY_VOID(takeString(value, request.key));
    } else if (name == "label") {
      KORVANE_TRY_VOID(takeString(value, request.label));
    } else if (name == "query") {
      KORVANE_TRY_VOID(takeString(value, request.query));
    } else if (name == "database") {
      KORVANE_TRY_VOID(takeString(value, request.database));
    } else if (name == "element_type") {
      KORVANE_TRY_VOID(takeString(value, request.elementType));
    } else if (name == "property_key") {
      KORVANE_TRY_VOID(takeString(value, request.propertyKey));
    } else if (name == "user") {
      KORVANE_TRY_VOID(takeString(value, request.user));
    } else if (name == "password") {
      KORVANE_TRY_VOID(takeString(value, request.password));
    } else if (name == "allow_backfill") {
      if (!value.isBoolean()) return fail(Error::UnexpectedToken);
      request.allowBackfill = value.asBoolean();
    }
  }
  // `op` has kServerInfo as its default, so without this flag a request that names no operation
  // would run server_info.
  if (!haveOp) return fail(Error::MissingField);
  return request;
}

Result<void> runDocumentRequest(storage::SessionDatabase& session, DocumentRequest& request,
                                std::string& reply) {
  try {
    // Running out of memory becomes an ordinary error of this request instead of an exception that
    // reaches the caller.
    return runOperation(session, request, reply);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> handleDocumentRequest(storage::SessionDatabase& session, std::string_view line,
                                   std::string& reply) {
  try {
    // Parsing sits inside the try as well, since building the tree of a large line allocates too.
    auto request = parseDocumentRequest(line);
    if (!request) return fail(request.error());
    return runOperation(session, *request, reply);
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

std::string documentErrorLine(Error error) {
  // `code` keeps the bare error name, so a client can compare it; only `message` is replaced by a
  // longer text.
  std::string_view message = errorName(error);
  switch (error) {
    case Error::MissingDocumentLabel:
      message = "Layout B document _id requires _label (the real vertex label).";
      break;
    case Error::IndexBackfillRequired:
      message =
          "IndexBackfillRequired: database is populated. Stop the server and run "
          "korvanedb-admin create-index, or pass allow_backfill=true knowingly; the server "
          "will block during one backfill transaction.";
      break;
    case Error::ImplicitIndexBackfillRequired:
      message =
          "ImplicitIndexBackfillRequired: document key index is missing on a populated "
          "database. Stop the server and run korvanedb-admin reindex-all or create-index "
          "before storing documents.";
      break;
    default: break;
  }
  std::string line = R"({"status":"error","code":)";
  writeJsonString(line, errorName(error));
  line += R"(,"message":)";
  writeJsonString(line, message);
  line += "}\n";
  return line;
}

void markDocumentServerStarted() { gServerStarted.store(true); }

}  // namespace korvane::server::document
