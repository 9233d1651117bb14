// korvanedb-mcp: the MCP memory server. Everything it does lives in the mcp library.

#include "mcp/server.h"

int main(int argc, char** argv) { return korvane::mcp::mcpMain(argc, argv); }
