#include "access/last_errors.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace korvane::access {
namespace {

thread_local char tClientLastError[kClientLastErrorCapacity + 1] = {};

std::mutex gEndpointLock;
char gEndpointLastError[kEndpointLastErrorCapacity + 1] = {};

void store(char* buffer, std::size_t capacity, std::string_view text) {
  const std::size_t n = std::min(text.size(), capacity);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

}  // namespace

void setClientLastError(std::string_view text) {
  store(tClientLastError, kClientLastErrorCapacity, text);
}

const char* clientLastError() { return tClientLastError; }

void setEndpointLastError(std::string_view text) {
  std::lock_guard lock(gEndpointLock);
  store(gEndpointLastError, kEndpointLastErrorCapacity, text);
}

const char* endpointLastError() { return gEndpointLastError; }

}  // namespace korvane::access
