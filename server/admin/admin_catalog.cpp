// add_user, delete_user and the four listings: the database's user table, labels and
// registered indexes, reached through its StorageBackend.

#include <string>
#include <vector>

#include "base/json_text.h"
#include "exchange/store_access.h"
#include "server/admin/admin_handlers.h"
#include "server/admin/admin_reply.h"

namespace korvane::server::admin {

using exchange::HeldService;

namespace {

// The user record keeps the name's length in one byte.
constexpr std::size_t kMaxUserName = 255;

// A backend that leaves an operation out answers Unsupported; here that is the
// command's own refusal.
Error backendError(Error error) {
  return error == Error::Unsupported ? Error::AdminOperationUnsupported : error;
}

Result<void> addUser(AdminRun& run, const AdminCommand& command) {
  if (command.username.size() > kMaxUserName) return fail(Error::NameTooLong);
  // Like every command that names a database to write to, this one creates it.
  auto service = run.registry.initDatabase(command.dbName);
  if (!service) return fail(service.error());
  auto access = HeldService::hold(*service);
  if (!access) return fail(access.error());
  auto added =
      access->service().backend().addUser(command.username, command.password, command.capabilities);
  if (!added) return fail(backendError(added.error()));
  return sendAdminOk(run.writer, "User created");
}

Result<void> deleteUser(AdminRun& run, const AdminCommand& command) {
  auto service = openExistingDatabase(run.registry, command.dbName);
  if (!service) return fail(service.error());
  if (!*service) return sendAdminError(run.writer, "Database not found");
  auto access = HeldService::hold(*service);
  if (!access) return fail(access.error());
  auto removed = access->service().backend().deleteUser(command.username);
  if (!removed) return fail(backendError(removed.error()));
  if (!*removed) return sendAdminError(run.writer, "User not found");
  return sendAdminOk(run.writer, "User deleted");
}

std::string namesArray(const std::vector<std::string>& names) {
  std::string json = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) json += ',';
    appendJsonString(json, names[i]);
  }
  json += ']';
  return json;
}

std::string indexArray(const std::vector<storage::IndexListing>& indexes) {
  std::string json = "[";
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (i > 0) json += ',';
    json += "{\"element_type\":";
    appendJsonString(json, indexes[i].element);
    json += ",\"property_key\":";
    appendJsonString(json, indexes[i].propertyKey);
    json += '}';
  }
  json += ']';
  return json;
}

// A listing reads: a database that does not exist is not created for it.
Result<void> list(AdminRun& run, const AdminCommand& command) {
  auto service = openExistingDatabase(run.registry, command.dbName);
  if (!service) return fail(service.error());
  if (!*service) return sendAdminError(run.writer, "Database not found");
  auto access = HeldService::hold(*service);
  if (!access) return fail(access.error());
  storage::StorageBackend& backend = access->service().backend();
  Result<std::vector<std::string>> names;
  switch (command.kind) {
    case AdminCommandKind::kListUsers: names = backend.listUsers(); break;
    case AdminCommandKind::kListLabels: names = backend.listLabels(); break;
    case AdminCommandKind::kListVertexLabels: names = backend.listVertexLabels(); break;
    case AdminCommandKind::kListIndexes: {
      auto indexes = backend.listIndexes();
      if (!indexes) return fail(backendError(indexes.error()));
      return sendAdminResult(run.writer, indexArray(*indexes));
    }
    default: return fail(Error::Unexpected);
  }
  if (!names) return fail(backendError(names.error()));
  return sendAdminResult(run.writer, namesArray(*names));
}

}  // namespace

Result<void> runCatalogCommand(AdminRun& run, const AdminCommand& command) {
  switch (command.kind) {
    case AdminCommandKind::kAddUser: return addUser(run, command);
    case AdminCommandKind::kDeleteUser: return deleteUser(run, command);
    default: return list(run, command);
  }
}

}  // namespace korvane::server::admin
