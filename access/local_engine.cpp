#include "access/local_engine.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/byte_order.h"
#include "base/posix.h"
#include "engine/storage/database_files.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "engine/storage/service_index.h"

namespace korvane::access {

namespace {

constexpr std::uint32_t kLmdbMagic = 0xBEEFC0DE;
// The meta page's magic follows the page header: 16 bytes in the LMDB this program
// links (0.9), 24 in LMDB builds with the longer header.
constexpr std::size_t kLinkedMagicOffset = 16;
constexpr std::size_t kOtherMagicOffset = 24;

}  // namespace

Result<void> createFolders(std::string_view path) {
  std::string prefix;
  std::size_t at = 0;
  while (at < path.size()) {
    const std::size_t slash = path.find('/', at + 1);
    const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
    prefix = std::string(path.substr(0, end));
    at = end;
    if (prefix.empty() || prefix == "/" || prefix.ends_with("/")) continue;
    // Folders that exist already are left as they are, whatever their mode.
    if (::access(prefix.c_str(), F_OK) == 0) continue;
    KORVANE_TRY_VOID(storage::createFolder(prefix));
    // createFolder takes a refused mkdir for a folder that is there (where a folder
    // can be seen but not written); one that is still not there could not be made.
    if (::access(prefix.c_str(), F_OK) != 0) return fail(Error::AccessDenied);
  }
  return {};
}

Result<DataFileForm> inspectDataFile(std::string_view folder) {
  const std::string path = std::string(folder) + "/data.mdb";
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return DataFileForm::kAbsent;
    return fail(fileError(errno, "open", path));
  }
  unsigned char head[28];
  std::size_t got = 0;
  while (got < sizeof head) {
    const ssize_t n = ::read(fd.get(), head + got, sizeof head - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fileError(errno, "read", path));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  fd.reset();
  if (got < sizeof head) return DataFileForm::kAbsent;
  const std::uint32_t linked = loadLe32(head + kLinkedMagicOffset);
  const std::uint32_t other = loadLe32(head + kOtherMagicOffset);
  if (linked == kLmdbMagic) return DataFileForm::kLinkedLmdb;
  if (other == kLmdbMagic) return DataFileForm::kOtherPageHeader;
  return DataFileForm::kUnknown;
}

LocalEngine::LocalEngine(std::unique_ptr<storage::Registry> registry)
    : registry_(std::move(registry)) {
  env_.registry = registry_.get();
}

LocalEngine::~LocalEngine() = default;

Result<std::unique_ptr<LocalEngine>> LocalEngine::open(std::string_view dataFolder,
                                                       std::uint64_t mapSize) {
  KORVANE_TRY_VOID(createFolders(dataFolder));
  auto registry = storage::Registry::init(dataFolder, mapSize, std::nullopt);
  if (!registry) return fail(registry.error());
  return std::unique_ptr<LocalEngine>(new LocalEngine(std::move(*registry)));
}

std::optional<VertexIndexState> LocalEngine::vertexIndexState(std::string_view database,
                                                              std::string_view key) {
  auto service = registry_->lookup(database);
  if (!service || !*service) service = registry_->initDatabase(database);
  if (!service || !*service) return std::nullopt;

  VertexIndexState state;
  {
    auto access = (*service)->beginReadAccess();
    if (!access) {
      state.unknown = true;
      return state;
    }
    auto registered = access->graph().hasPropertyIndex(access->txn(), "vertex", "", key);
    if (!registered) {
      state.unknown = true;
      return state;
    }
    state.registered = *registered;
  }
  if (state.registered) return state;
  auto access = (*service)->beginReadAccess();
  if (!access) {
    state.unknown = true;
    return state;
  }
  auto count = access->graph().vertexCount(access->txn());
  if (!count) {
    state.unknown = true;
    return state;
  }
  state.vertices = *count;
  return state;
}

Result<void> LocalEngine::registerVertexIndex(std::string_view database, std::string_view key) {
  auto service = registry_->initDatabase(database);
  if (!service) return fail(service.error());
  return storage::registerServiceIndex(**service, "vertex", "", key, /*allowBackfill=*/false);
}

}  // namespace korvane::access
