/*
 * Hands each reported statement to one process-wide callback held in an atomic pointer, along with
 * a tool name kept in a thread-local buffer.
 */
#include "access/statement_observer.h"

#include <atomic>
#include <cstring>

namespace korvane::access {

namespace {

std::atomic<StatementObserver> gObserver{nullptr};
thread_local char tToolName[kToolNameCapacity + 1] = {};

}  // namespace

void setStatementObserver(StatementObserver observer) {
  gObserver.store(observer, std::memory_order_release);
}

StatementObserver statementObserver() { return gObserver.load(std::memory_order_acquire); }

void notifyStatement(const char* database, const char* statement, bool write) {
  // Loaded once into a local, so a removal on another thread cannot make the pointer null between
  // the test and the call.
  StatementObserver observer = statementObserver();
  if (observer == nullptr) return;
  observer(tToolName, database, statement, write ? 1 : 0);
}

const char* currentToolName() { return tToolName; }

void setCurrentToolName(std::string_view name) {
  // The cut is by bytes: a 70-byte name keeps 64, leaving room for the NUL.
  const std::size_t length = name.size() < kToolNameCapacity ? name.size() : kToolNameCapacity;
  std::memcpy(tToolName, name.data(), length);
  tToolName[length] = '\0';
}

void clearCurrentToolName() { tToolName[0] = '\0'; }

}  // namespace korvane::access
