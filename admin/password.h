#pragma once
// Reading a password from standard input, and the capability list of --capabilities.

#include "admin/admin_context.h"
#include "base/error.h"
#include "engine/storage/storage_types.h"

namespace korvane::admin {

// One read of at most 4,096 bytes from standard input, with CR and LF removed from its
// end. With the prompt, standard input must be a terminal (else
// PasswordInputRequired): "Password: " goes to standard error and echo is off while
// reading. MissingPassword when nothing remains.
Result<Secret> readPassword(cli::Io& io, const AdminEnvironment& env, bool withPrompt);

// "READ|WRITE|ADMIN" pieces, compared exactly; other pieces are ignored.
storage::CapabilityMask parseCapabilities(std::string_view text);

}  // namespace korvane::admin
