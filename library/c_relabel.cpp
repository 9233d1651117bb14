// The C entry of korvanedb.h that changes the label of one vertex in place.

#include <cstdint>
#include <exception>
#include <string_view>

#include "access/environment.h"
#include "access/korvanedb.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"

namespace {

// Only a database the environment already has open: relabelling never opens or
// creates one.
bool relabel(korvane::storage::Registry& registry, std::string_view database, std::uint64_t id,
             std::string_view label) {
  auto service = registry.lookup(database);
  if (!service || *service == nullptr) return false;
  korvane::storage::Service& open = **service;
  if (open.standbyReadOnly()) return false;
  auto access = open.beginWriteAccess();
  if (!access) return false;
  if (!access->graph().relabelVertex(access->txn(), id, label)) return false;  // aborts
  return access->commit().has_value();
}

}  // namespace

extern "C" {

unsigned char korvanedb_relabel_vertex(korvanedb_env* env, const char* database, uint64_t vertex_id,
                                       const char* new_label) {
  if (env == nullptr || env->registry == nullptr || database == nullptr || new_label == nullptr) {
    return 0;
  }
  try {
    return relabel(*env->registry, database, vertex_id, new_label) ? 1 : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // extern "C"
