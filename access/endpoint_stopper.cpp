/*
 * Keeps one process-wide stopper in an atomic; the call goes through a local copy, so check and
 * call use the same pointer.
 */
#include "access/endpoint_stopper.h"

#include <atomic>

namespace korvane::access {
namespace {

std::atomic<EndpointStopper> gStopper{nullptr};

}  // namespace

void setEndpointStopper(EndpointStopper stopper) { gStopper.store(stopper); }

bool stopEndpointOf(storage::Registry* registry) {
  EndpointStopper stopper = gStopper.load();
  return stopper != nullptr && stopper(registry);
}

}  // namespace korvane::access
