// The C entries of korvanedb.h for the in-process graph server.

#include <new>
#include <optional>
#include <string>

#include "access/environment.h"
#include "access/in_process_server.h"
#include "access/korvanedb.h"

extern "C" {

int32_t korvanedb_serve(korvanedb_env* env, const char* database, const char* host, uint16_t port,
                        const char* socket_path) {
  using korvane::access::ServeCode;
  if (env == nullptr || database == nullptr || host == nullptr) {
    return static_cast<int32_t>(ServeCode::kInvalidArguments);
  }
  try {
    std::optional<std::string> socketPath;
    if (socket_path != nullptr) socketPath.emplace(socket_path);
    return static_cast<int32_t>(
        korvane::access::serveGuarded(env->registry, database, host, port, socketPath));
  } catch (const std::bad_alloc&) {
    return static_cast<int32_t>(ServeCode::kNotStarted);
  }
}

unsigned char korvanedb_stop_serving(korvanedb_env* env) {
  if (env == nullptr) return 0;
  return korvane::access::stopServing(env->registry) == korvane::access::StopOutcome::kClean ? 1
                                                                                             : 0;
}

unsigned char korvanedb_serve_running(korvanedb_env* env) {
  if (env == nullptr) return 0;
  return korvane::access::serveRunning(env->registry) ? 1 : 0;
}

}  // extern "C"
