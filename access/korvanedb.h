/*
 * The KorvaneDB embedding library: a host program runs the graph engine inside its
 * own process, serves it to other clients, and talks to other engines.
 *
 * Conventions of every entry:
 * - Texts passed in are NUL-terminated UTF-8. A NULL text is refused with the
 *   entry's failure value, never read (only `socket_path` of korvanedb_serve and the
 *   user, password and database of korvanedb_connect may be NULL).
 * - Texts returned are NUL-terminated, on the C heap, owned by the caller and
 *   released with korvanedb_free. NULL means failure.
 * - An entry given a NULL environment or connection returns its failure value and
 *   touches nothing.
 * - Nothing is thrown across this interface; entries may be called from any thread.
 * - Database names are single folder names inside the data folder: "", ".", "..",
 *   and names holding '/', '\' or control characters are refused.
 *
 * Link with -lkorvanedb.
 */
#ifndef KORVANEDB_H
#define KORVANEDB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One engine environment: a data folder and the databases opened in it. */
typedef struct korvanedb_env korvanedb_env;
/* A client connection to another engine. */
typedef struct korvanedb_client korvanedb_client;

/* ---- Environments ---- */

/*
 * Opens an environment over `data_folder`, creating it (and missing parents, mode
 * 0700) when absent. `map_size` is the LMDB map size, in bytes, of the databases it
 * opens (0: the engine's default). No database is opened yet; each opens on first
 * use. NULL on failure (logged).
 */
korvanedb_env* korvanedb_open(const char* data_folder, uint64_t map_size);

/*
 * Stops the in-process server of the environment, then closes its databases and
 * releases it. When the server leaves connections running past its grace period,
 * the environment is left open (logged) and a later call completes the release. No
 * other call on the environment may run meanwhile. NULL is ignored.
 */
void korvanedb_close(korvanedb_env* env);

/*
 * Entries on a data folder without an environment, for databases no environment of
 * this process holds open. Codes: 0 done; 1 (delete_user) no such user; -1 the name
 * is no single folder name; -2 the folder could not be made; -3 the store could not
 * be opened (or the folder holds no database); -5 the store refused the user
 * operation; -8 deleting the database failed.
 */
int korvanedb_create_database(const char* data_folder, const char* name);
/* Removes the database's own files, and its folder when nothing else is left there. */
int korvanedb_drop_database(const char* data_folder, const char* name);
/* The folders of `data_folder` as a JSON array of names, e.g. ["default","notes"]. */
char* korvanedb_list_databases(const char* data_folder);
/* Capabilities: 1 read, 2 write, 0x7FFFFFFF every right. */
int korvanedb_add_user(const char* data_folder, const char* name, const char* user,
                       const char* password, uint32_t capabilities);
int korvanedb_delete_user(const char* data_folder, const char* name, const char* user);

/* ---- Queries ---- */

/*
 * Runs one Gremlin traversal on `database` and answers its result as JSON: as a rule
 * an array with one element per result ("[]" when there are none). A failure of the
 * traversal (a parse error, a time-out, a refused write) answers the one-string
 * array ["ERROR:<Name>"]. NULL when nothing can be said: no environment, a NULL
 * text, a database that cannot be opened (or an unusable name), no memory.
 */
char* korvanedb_query(korvanedb_env* env, const char* database, const char* query);

/*
 * The same, with the traversal run read-only: one that would write answers
 * ["ERROR:ReadOnlySession"] and changes nothing.
 */
char* korvanedb_query_readonly(korvanedb_env* env, const char* database, const char* query);

/* Releases a text returned by these entries; NULL is ignored. */
void korvanedb_free(char* text);

/* ---- Administration commands and documents ---- */

/*
 * Runs one administration command, {"<command>":{<arguments>}}, as the server's
 * admin frames do, and answers its final reply, e.g. {"status":"ok","result":[...]}
 * or {"status":"error","message":"Invalid admin command JSON"}. NULL when the
 * command produced no reply or failed without one (logged).
 */
char* korvanedb_admin_command(korvanedb_env* env, const char* command);

/*
 * Runs one request of the document service on `database` and answers its reply
 * line(s), each ending with a line feed. A request naming a database of its own or
 * running a CQL query answers {"status":"error","message":"OpNotAllowed"}. NULL when
 * the database cannot be opened (logged).
 */
char* korvanedb_document(korvanedb_env* env, const char* database, const char* request);

/* ---- The in-process graph server ---- */

/*
 * Serves the environment over the native protocol on `host`:`port` from a thread of
 * this process, and waits until it listens. `host` must be an IPv4 loopback address
 * (127.x.x.x). Connections start on `database`; when it holds users every connection
 * must log in. Every local user may reach a loopback port, so a database without
 * users is served only to holders of the data folder's access token: the file
 * "mcp_serve.token" beside the databases (made with mode 0600 when there is none;
 * the one korvanedb-mcp --serve-port uses), presented as the password of user
 * "token". A token file others may read or write stops the start (3,
 * TokenFileNotPrivate). With `socket_path` the server listens on that local socket
 * too. One server runs per process.
 * Codes: 0 listening; 1 already serving this environment; 2 a NULL environment or
 * text, or port 0; 3 not started (korvanedb_serve_last_error names why, empty for a
 * socket failure, which is logged); 4 not listening after 10 s (it may still come
 * up); 5 serving another environment.
 */
int32_t korvanedb_serve(korvanedb_env* env, const char* database, const char* host, uint16_t port,
                        const char* socket_path);

/*
 * Stops the environment's server within a second. 1 when it stopped cleanly, 0 when
 * none ran or it did not (connections still running after their grace period).
 */
unsigned char korvanedb_stop_serving(korvanedb_env* env);

/* 1 while the environment's server listens. */
unsigned char korvanedb_serve_running(korvanedb_env* env);

/* ---- The hosted MCP endpoint ---- */

/*
 * Serves the environment's memory to an assistant over MCP's HTTP transport on
 * 127.0.0.1:`port`, from a thread of this process, and waits until it listens. The
 * tools use `database`. Every request must name the loopback listener in its Host
 * header (403 otherwise) and carry "Authorization: Bearer <token>" (401 otherwise).
 * The tools of a desktop host are offered: logic_prove and the federation tools are
 * withheld, list_sources and query_source read the databases of `data_sources`, and
 * the document tools read `folders` ("light\t<path>" for a light folder). Both lists
 * hold one entry per line; entries are trimmed and empty lines dropped. The
 * workspace is the one set by korvanedb_set_workspace before the start. One endpoint
 * runs per process; the environment must stay open until it is stopped.
 * Codes: 0 listening; 1 already running for this environment; 2 a NULL environment or
 * text, port 0, a token shorter than 16 bytes or holding a byte that is no visible
 * ASCII character (a space, a control byte; korvanedb_mcp_last_error then names
 * EndpointTokenRefused), or a database name that is not a single
 * folder name (empty, ".", "..", holding '/' or '\\'; korvanedb_mcp_last_error then
 * names the refusal, e.g. BadPathName); 3 not started
 * (korvanedb_mcp_last_error names why, e.g. a port in use or StartTimeout; empty
 * when memory or a thread was short); 5 running for another environment.
 */
int korvanedb_mcp_start(korvanedb_env* env, const char* database, const char* data_sources,
                        const char* folders, uint16_t port, const char* token);

/* Stops the environment's endpoint within a second: 1 when one ran, else 0. */
unsigned char korvanedb_mcp_stop(korvanedb_env* env);

/* 1 while the environment's endpoint listens. */
unsigned char korvanedb_mcp_running(korvanedb_env* env);

/*
 * The workspace name the next korvanedb_mcp_start gives its document tools: the
 * first 127 bytes of `workspace` (cut back to a whole character). NULL or "" clears
 * it; the endpoint then names the database.
 */
void korvanedb_set_workspace(const char* workspace);

/* ---- Memory functions ---- */

/*
 * The reply texts of the memory tools of the same name, as an assistant gets them
 * through MCP: memory_context of the entity `name` (counting one access of it, as the
 * tool does), memory_hottest of the `n` most used entities (0: {"results":[]}),
 * memory_list of every entity, memory_search of the entities whose name holds
 * `query`. NULL for a NULL environment or text, a database name that is not a single
 * folder name, a failed tool (logged "korvanedb_memory_<x> failed: <Name>") or no
 * memory.
 */
char* korvanedb_memory_context(korvanedb_env* env, const char* database, const char* name);
char* korvanedb_memory_hottest(korvanedb_env* env, const char* database, uint32_t n);
char* korvanedb_memory_list(korvanedb_env* env, const char* database);
char* korvanedb_memory_search(korvanedb_env* env, const char* database, const char* query);

/*
 * Changes the label of vertex `vertex_id` of `database`, keeping its identifier,
 * properties and edges. The database must already be open in the environment (it is
 * not opened here). 1 done; 0 not done: a NULL argument, a database not open, a
 * standby's database, no such vertex, or a store whose labels are final (the
 * current database layout: only databases of the older layout relabel).
 */
unsigned char korvanedb_relabel_vertex(korvanedb_env* env, const char* database, uint64_t vertex_id,
                                       const char* new_label);

/* ---- Client connections to other engines ---- */

/*
 * Opens a connection to "tcp://host:port", "ws://host:port[/path]" or
 * "wss://host:port[/path]" (host: localhost or an IPv4 address). wss:// checks the
 * server's certificate against the system's trust store (SSL_CERT_FILE names
 * another CA file) and the host. With a non-empty `user` it logs in against the
 * users of `database` (NULL or "": the server's own). NULL on failure, with the
 * failure's name in korvanedb_last_error().
 */
korvanedb_client* korvanedb_connect(const char* address, const char* user, const char* password,
                                    const char* database);

/*
 * Sends one administration command and answers the text of its last string reply.
 * NULL on failure (korvanedb_last_error(): NoReply, RemoteError, ...).
 */
char* korvanedb_client_admin(korvanedb_client* client, const char* command);

/*
 * Runs one Gremlin query on `database` (NULL or "": the connection's) and answers
 * the JSON text korvanedb_query would: an array of the results, or the one value
 * alone for a query ending in count, sum, mean, max, min, fold, groupCount or tree.
 * A server error answers ["ERROR:<text>"]. NULL on failure (korvanedb_last_error()).
 */
char* korvanedb_client_query(korvanedb_client* client, const char* database, const char* query);

/* Closes the connection; NULL is ignored. */
void korvanedb_disconnect(korvanedb_client* client);

/* ---- Host callbacks ---- */

/*
 * Called before each statement an observing backend runs, on the calling thread:
 * the name of the MCP tool being served ("" when none), the database, the
 * statement, and 1 for a script run for its effect or 0 for a query. Its texts are
 * valid only during the call.
 */
typedef void (*korvanedb_statement_observer)(const char* tool, const char* database,
                                             const char* statement, unsigned char write);

/*
 * Extracts the text of a PDF file: `path` is its canonical path; the extractor stores
 * the text's length in bytes through `length` and returns the text allocated with
 * malloc (the engine frees it), or NULL.
 */
typedef char* (*korvanedb_pdf_extractor)(const char* path, uint64_t* length);

/* Install a callback; NULL removes it. Install before serving or querying. */
void korvanedb_set_statement_observer(korvanedb_statement_observer observer);
void korvanedb_set_pdf_extractor(korvanedb_pdf_extractor extractor);

/* ---- Last errors ---- */

/*
 * The names of the last failures, at most 96, 64 and 96 bytes; "" when nothing
 * failed. The buffers belong to the library: read, never release. The client error
 * is the calling thread's own.
 */
const char* korvanedb_last_error(void);
const char* korvanedb_mcp_last_error(void);
const char* korvanedb_serve_last_error(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVANEDB_H */
