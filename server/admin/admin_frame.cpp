/*
 * Runs one admin payload and finishes the response with an end frame, whether the command
 * succeeded or not.
 */
#include "server/admin/admin_frame.h"

#include "base/log.h"
#include "server/admin/admin_execute.h"
#include "server/admin/admin_handlers.h"
#include "server/tesk/tesk_frames.h"

namespace korvane::server::admin {

void answerAdminFrame(storage::Registry* registry, std::string_view payload,
                      wire::ResultChunkWriter& writer) {
  // A null registry becomes an ordinary error, so it takes the same logging and error frame path
  // as a failed command.
  auto done = registry ? executeAdminCommand(*registry, payload, writer)
                       : Result<void>(fail(Error::RegistryMissing));
  if (!done) {
    log::info(kAdminScope, "Admin command failed: error.", errorName(done.error()));
    (void)tesk::sendErrorFrame(writer, done.error());
  }
  tesk::sendEndFrame(writer);
}

}  // namespace korvane::server::admin
