// The C entries of korvanedb.h for client connections to other engines. Each entry
// empties the calling thread's last error when it starts and leaves the failure's
// name there when it fails.

#include <memory>
#include <new>

#include "access/client_connection.h"
#include "access/korvanedb.h"
#include "access/last_errors.h"
#include "library/c_text.h"

struct korvanedb_client {
  std::unique_ptr<korvane::access::ClientConnection> connection;
};

namespace {

using namespace korvane;

char* answer(Result<std::string> result) {
  if (!result) {
    access::setClientLastError(errorName(result.error()));
    return nullptr;
  }
  char* text = library::cHeapCopy(*result);
  if (text == nullptr) access::setClientLastError(errorName(Error::OutOfMemory));
  return text;
}

}  // namespace

extern "C" {

korvanedb_client* korvanedb_connect(const char* address, const char* user, const char* password,
                                    const char* database) {
  access::setClientLastError("");
  // Without an address there is nothing to connect to by any scheme.
  if (address == nullptr) {
    access::setClientLastError(errorName(Error::UnsupportedPlatform));
    return nullptr;
  }
  try {
    auto connection = access::connectClient(address, user ? user : "", password ? password : "",
                                            database ? database : "");
    if (!connection) {
      access::setClientLastError(errorName(connection.error()));
      return nullptr;
    }
    auto client = std::make_unique<korvanedb_client>();
    client->connection = std::move(*connection);
    return client.release();
  } catch (const std::bad_alloc&) {
    access::setClientLastError(errorName(Error::OutOfMemory));
    return nullptr;
  }
}

char* korvanedb_client_admin(korvanedb_client* client, const char* command) {
  if (client == nullptr) return nullptr;
  access::setClientLastError("");
  if (command == nullptr) {
    access::setClientLastError(errorName(Error::NullArgument));
    return nullptr;
  }
  return answer(access::clientAdmin(*client->connection, command));
}

char* korvanedb_client_query(korvanedb_client* client, const char* database, const char* query) {
  if (client == nullptr) return nullptr;
  access::setClientLastError("");
  if (query == nullptr) {
    access::setClientLastError(errorName(Error::NullArgument));
    return nullptr;
  }
  return answer(access::clientQuery(*client->connection, database ? database : "", query));
}

void korvanedb_disconnect(korvanedb_client* client) { delete client; }

}  // extern "C"
