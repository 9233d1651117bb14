// Any text as one line to the document service. Every line is parsed; a request that
// only reads (retrieve, query, ls, server_info, database_info, is_index_registered)
// also runs on the fuzz database, so the fuzzer never changes the data it reads.
// A line that cannot be read ends as a named error; nothing may crash.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_database.h"
#include "server/document/document_request.h"

using namespace korvane;

namespace {

bool onlyReads(server::document::DocumentOp op) {
  switch (op) {
    case server::document::DocumentOp::kRetrieve:
    case server::document::DocumentOp::kQuery:
    case server::document::DocumentOp::kLs:
    case server::document::DocumentOp::kServerInfo:
    case server::document::DocumentOp::kDatabaseInfo:
    case server::document::DocumentOp::kIsIndexRegistered: return true;
    default: return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto request = server::document::parseDocumentRequest(line);
  if (!request) {
    (void)server::document::documentErrorLine(request.error());
    return 0;
  }
  if (!onlyReads(request->op)) return 0;
  fuzz::FuzzDatabase& database = fuzz::fuzzDatabase();
  storage::SessionDatabase session{&database.registry, nullptr, ""};
  if (!storage::switchDatabase(session, database.name, storage::OpenMode::kExistingOnly)) return 0;
  std::string reply;
  auto ran = server::document::runDocumentRequest(session, *request, reply);
  if (!ran) (void)server::document::documentErrorLine(ran.error());
  return 0;
}
