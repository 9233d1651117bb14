// The C entries of korvanedb.h over the embedded engine.

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "access/embedded_query.h"
#include "access/environment.h"
#include "access/korvanedb.h"
#include "base/log.h"
#include "library/c_text.h"

namespace {

char* queryEntry(korvanedb_env* env, const char* database, const char* query, bool readOnly) {
  if (env == nullptr || env->registry == nullptr) return nullptr;
  // A host that passes no text gets no answer; nothing is read through the pointer.
  if (database == nullptr || query == nullptr) {
    korvane::log::error("ffi", "korvanedb_query: a NULL ",
                        database == nullptr ? "database" : "query", " text was passed");
    return nullptr;
  }
  auto answer = korvane::access::runEmbeddedQuery(*env->registry, database, query, readOnly);
  if (!answer) return nullptr;
  return korvane::library::cHeapCopy(*answer);
}

}  // namespace

extern "C" {

char* korvanedb_query(korvanedb_env* env, const char* database, const char* query) {
  return queryEntry(env, database, query, false);
}

char* korvanedb_query_readonly(korvanedb_env* env, const char* database, const char* query) {
  return queryEntry(env, database, query, true);
}

void korvanedb_free(char* text) { std::free(text); }

}  // extern "C"
