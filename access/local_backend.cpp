#include "access/local_backend.h"

#include <chrono>
#include <new>

#include "access/embedded_query.h"
#include "access/failure_row.h"
#include "access/statement_observer.h"
#include "engine/storage/database_name.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"

namespace korvane::access {

namespace {

class LocalWriteTransaction final : public WriteTransaction {
 public:
  LocalWriteTransaction(std::unique_ptr<EmbeddedWrite> write, std::string database, bool observe)
      : write_(std::move(write)), database_(std::move(database)), observe_(observe) {}

  Result<std::string> query(std::string_view database, std::string_view gremlin) override {
    if (database != database_) return failureRow(Error::Unsupported);
    try {
      if (observe_) notify(gremlin, false);
      return write_->query(gremlin);
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  Result<void> execute(std::string_view database, std::string_view gremlin) override {
    if (database != database_) return {};
    try {
      if (observe_) notify(gremlin, true);
      write_->execute(gremlin);
      return {};
    } catch (const std::bad_alloc&) {
      return fail(Error::OutOfMemory);
    }
  }
  Result<void> commit() override { return write_->commit(); }

 private:
  void notify(std::string_view gremlin, bool write) {
    const std::string statement(gremlin);
    notifyStatement(database_.c_str(), statement.c_str(), write);
  }

  std::unique_ptr<EmbeddedWrite> write_;
  std::string database_;
  bool observe_;
};

}  // namespace

Result<std::string> LocalBackend::query(std::string_view database, std::string_view gremlin) {
  try {
    if (observe_) {
      // The observer takes NUL-terminated texts.
      const std::string databaseText(database);
      const std::string statement(gremlin);
      notifyStatement(databaseText.c_str(), statement.c_str(), false);
    }
    auto answer = runEmbeddedQuery(registry_, database, gremlin, readOnly_);
    if (answer) return answer;
    if (answer.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
    // A database that cannot be opened is a failure to name, never an empty answer.
    return failureRow(answer.error());
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<void> LocalBackend::execute(std::string_view database, std::string_view gremlin) {
  if (readOnly_) return fail(Error::ReadOnlySession);
  try {
    if (observe_) {
      const std::string databaseText(database);
      const std::string statement(gremlin);
      notifyStatement(databaseText.c_str(), statement.c_str(), true);
    }
    runEmbeddedScript(&registry_, database, gremlin);
    return {};
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::optional<CommitMark>> LocalBackend::commitMark(std::string_view database) {
  try {
    if (database.empty() || !storage::checkDatabaseName(database)) return std::nullopt;
    storage::SessionDatabase session;
    session.registry = &registry_;
    if (!storage::switchDatabase(session, database, storage::OpenMode::kExistingOnly) ||
        !session.service) {
      return std::nullopt;
    }
    auto access = session.service->beginReadAccess(std::chrono::steady_clock::now() +
                                                   std::chrono::seconds(30));
    if (!access) {
      if (access.error() == Error::OutOfMemory) return fail(Error::OutOfMemory);
      return std::nullopt;
    }
    const auto mark = access->graph().commitMark(access->txn());
    if (!mark) return std::nullopt;
    return CommitMark{mark->opening, mark->transaction};
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

Result<std::unique_ptr<WriteTransaction>> LocalBackend::beginWriteTransaction(
    std::string_view database) {
  if (readOnly_) return std::unique_ptr<WriteTransaction>();
  try {
    auto write = EmbeddedWrite::begin(registry_, database);
    if (!write) return fail(write.error());
    return std::unique_ptr<WriteTransaction>(std::make_unique<LocalWriteTransaction>(
        std::move(*write), std::string(database), observe_));
  } catch (const std::bad_alloc&) {
    return fail(Error::OutOfMemory);
  }
}

}  // namespace korvane::access
