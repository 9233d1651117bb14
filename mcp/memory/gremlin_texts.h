#pragma once
// The memory tools' Gremlin texts live in memory_statements.h; this name stays for the
// benchmarks that include it.

#include "mcp/memory/memory_statements.h"
