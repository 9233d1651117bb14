// The C entries of korvanedb.h for the server's JSON services on an environment:
// administration commands and document requests.

#include <new>

#include "access/embedded_services.h"
#include "access/environment.h"
#include "access/korvanedb.h"
#include "library/c_text.h"

extern "C" {

char* korvanedb_admin_command(korvanedb_env* env, const char* command) {
  if (env == nullptr || command == nullptr) return nullptr;
  try {
    auto reply = korvane::access::runAdminCommand(*env->registry, command);
    if (!reply || !*reply) return nullptr;
    return korvane::library::cHeapCopy(**reply);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

char* korvanedb_document(korvanedb_env* env, const char* database, const char* request) {
  if (env == nullptr || database == nullptr || request == nullptr) return nullptr;
  try {
    auto reply = korvane::access::runDocumentRequestOn(*env->registry, database, request);
    if (!reply) return nullptr;
    return korvane::library::cHeapCopy(*reply);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // extern "C"
