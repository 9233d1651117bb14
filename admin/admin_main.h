#pragma once
// The entry of korvanedb-admin: parse, password, confirmation, map size, dispatch.
//
// Exit statuses: 0 after success, help or version; 2 after a usage error; 1 after a
// failed command ("error: <Name>" on standard error), a declined or refused
// confirmation.

#include <span>
#include <string>

#include "admin/admin_context.h"
#include "cli/io.h"

namespace korvane::admin {

int adminMain(cli::Io& io, std::span<const std::string> args, const AdminEnvironment& env);

}  // namespace korvane::admin
