/*
 * Describes the program's command line as data: flags, examples, environment variables and retired
 * names. The description is built on the first call to mcpCommand and shared by later calls; it
 * holds names and help text, and parses nothing itself.
 */
#include "mcp/program_flags.h"

namespace korvane::mcp {

const cli::CommandShape& mcpCommand() {
  // A static local set by a lambda called on the spot: C++ runs it once, even when several threads
  // arrive together, and the shape is const from then on.
  static const cli::CommandShape shape = [] {
    cli::CommandShape s;
    s.description =
        "korvanedb-mcp: MCP memory server (stdio, optionally HTTP) over an KorvaneDB database";
    // Names are given without dashes. The public entry is the only one without a value_name, and
    // db the only one with a short letter. Designated initializers must follow the order in which
    // the members are declared, so a new field cannot be put just anywhere. Defaults and ranges
    // appear here only as help text, so changing a number in it changes no behaviour. Help split
    // over several literals is joined as it stands, hence the space that ends each piece.
    s.flags = {
        {.name = "data-dir",
         .value_name = "dir",
         .help = "Folder that holds the memory database (default: mcp_memory in the working "
                 "folder)"},
        {.name = "db",
         .value_name = "name",
         .help = "Database name inside the data folder (default: default)",
         .short_letter = 'd'},
        {.name = "config",
         .value_name = "file",
         .help = "JSON file with these settings; flags given on the command line win"},
        {.name = "remote",
         .value_name = "addr",
         .help = "Use a running engine (socket path or tcp:// address) instead of opening the "
                 "database here"},
        {.name = "remote-timeout",
         .value_name = "seconds",
         .help = "How long one request to --remote may take before the call answers Timeout "
                 "(default: 20, at most 600)"},
        {.name = "remote-token-file",
         .value_name = "file",
         .help = "Log in to --remote with the access token in this file (the mcp_serve.token "
                 "of a korvanedb-mcp serving with --serve-port)"},
        {.name = "central", .value_name = "addr", .help = "Central MCP server to federate with"},
        {.name = "public",
         .help = "Listen for other machines (mTLS); cannot be combined with --rag-folder"},
        {.name = "cert-dir",
         .value_name = "dir",
         .help = "Folder with the mTLS assets (default: ~/.korvane)"},
        {.name = "http-port",
         .value_name = "n",
         .help = "Also serve the MCP tools over HTTP on this port"},
        {.name = "http-origin",
         .value_name = "origin",
         .help = "Trust browser pages of this origin (http://host:port) on the HTTP port "
                 "(repeatable)"},
        {.name = "serve-port",
         .value_name = "n",
         .help = "Also serve the database over the native protocol (TCP, 127.0.0.1) on this "
                 "port; without accounts, clients log in as user 'token' with the token in "
                 "<data-dir>/mcp_serve.token"},
        {.name = "rag-folder",
         .value_name = "dir",
         .help = "Folder the RAG tools may read (repeatable)"},
        {.name = "rag-light-folder",
         .value_name = "dir",
         .help = "Folder the RAG tools read lightly (repeatable)"},
        {.name = "rag-memory",
         .value_name = "words",
         .help = "Memory notes with one of these comma-separated words in their name are RAG "
                 "documents"},
        {.name = "workspace", .value_name = "name", .help = "Tell assistants whose memory this is"},
        {.name = "reply-budget",
         .value_name = "bytes",
         .help = "The most one memory tool reply takes (default: 256K, from 16K to 8M); lists "
                 "answer in pages of it"},
        {.name = "body-preview",
         .value_name = "bytes",
         .help = "The bytes of a body a list row or a neighbour shows before it is cut "
                 "(default: 1K, at most 64K)"},
    };
    s.examples = {"korvanedb-mcp --data-dir ~/.korvane/memory --db default",
                  "korvanedb-mcp --data-dir ~/memory --http-port 7474"};
    s.environment = {
        {"KORVANEDB_MCP_HTTP_PORT", "Same as --http-port (for MCP launchers that drop arguments)"},
        {"KORVANEDB_LOG_LEVEL", "debug, warn or error"},
    };
    // Each pair gives the old name, then its replacement, both with dashes, unlike the names in
    // flags. A replacement should be one of the flags above, as data-dir and db are.
    s.retired_flags = {{"--db-path", "--data-dir"}, {"--db-name", "--db"}};
    s.has_version = true;
    return s;
  }();
  // The reference stays valid until static objects are destroyed at program exit.
  return shape;
}

}  // namespace korvane::mcp
