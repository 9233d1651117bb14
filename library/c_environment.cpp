// The C entries of korvanedb.h for environments: open and close, the entries that
// work on a data folder without one, the host callbacks and the last-error getters.

#include <new>
#include <string_view>

#include "access/database_folders.h"
#include "access/endpoint_stopper.h"
#include "access/environment.h"
#include "access/host_callbacks.h"
#include "access/in_process_server.h"
#include "access/korvanedb.h"
#include "access/last_errors.h"
#include "access/local_engine.h"
#include "access/statement_observer.h"
#include "base/log.h"
#include "base/log_scopes.h"
#include "library/c_text.h"

namespace {

using namespace korvane;
constexpr int kBadName = -1;

}  // namespace

extern "C" {

korvanedb_env* korvanedb_open(const char* data_folder, uint64_t map_size) {
  if (data_folder == nullptr) return nullptr;
  try {
    auto engine = access::LocalEngine::open(data_folder, map_size);
    if (!engine) {
      log::error(log_scope::kFfi, "FFI Registry initialization failed: error.",
                 errorName(engine.error()));
      return nullptr;
    }
    auto env = std::make_unique<korvanedb_env>();
    env->registry = &(*engine)->registry();
    env->owned = std::move(*engine);
    return env.release();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void korvanedb_close(korvanedb_env* env) {
  if (env == nullptr) return;
  access::stopEndpointOf(env->registry);
  if (access::stopServing(env->registry) == access::StopOutcome::kUnclean) {
    // Connection threads of the server may still be using the databases.
    log::warn(log_scope::kFfi,
              "korvanedb_close: the server did not shut down cleanly; leaving the databases open");
    return;
  }
  // An environment lent by a program that opened its engine itself stays its own.
  if (!env->owned) return;
  delete env;
  log::info(log_scope::kFfi, "FFI embedded graph environment shut down cleanly.");
}

int korvanedb_create_database(const char* data_folder, const char* name) {
  if (data_folder == nullptr || name == nullptr) return kBadName;
  return access::createDatabaseAt(data_folder, name);
}

int korvanedb_drop_database(const char* data_folder, const char* name) {
  if (data_folder == nullptr || name == nullptr) return kBadName;
  return access::dropDatabaseAt(data_folder, name);
}

char* korvanedb_list_databases(const char* data_folder) {
  if (data_folder == nullptr) return nullptr;
  try {
    auto listed = access::listDatabaseFolders(data_folder);
    if (!listed) return nullptr;
    return library::cHeapCopy(*listed);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

int korvanedb_add_user(const char* data_folder, const char* name, const char* user,
                       const char* password, uint32_t capabilities) {
  if (data_folder == nullptr || name == nullptr) return kBadName;
  // A user operation without a user or a password is one the store refuses.
  if (user == nullptr || password == nullptr) return -5;
  return access::addUserAt(data_folder, name, user, password, capabilities);
}

int korvanedb_delete_user(const char* data_folder, const char* name, const char* user) {
  if (data_folder == nullptr || name == nullptr) return kBadName;
  if (user == nullptr) return -5;
  return access::deleteUserAt(data_folder, name, user);
}

void korvanedb_set_pdf_extractor(korvanedb_pdf_extractor extractor) {
  access::setPdfTextExtractor(extractor);
}

void korvanedb_set_statement_observer(korvanedb_statement_observer observer) {
  access::setStatementObserver(observer);
}

const char* korvanedb_last_error(void) { return access::clientLastError(); }

const char* korvanedb_mcp_last_error(void) { return access::endpointLastError(); }

const char* korvanedb_serve_last_error(void) { return access::serveLastError(); }

}  // extern "C"
