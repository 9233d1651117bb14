/*
 * The C entries of the KorvaneDB embedding library: run Gremlin on an engine that
 * the host process embeds.
 *
 * Texts passed in are NUL-terminated UTF-8. Texts returned are NUL-terminated, on
 * the C heap, owned by the caller and released with korvanedb_free. A NULL text
 * passed in is refused (the call answers NULL), never read.
 */
#ifndef KORVANEDB_H
#define KORVANEDB_H

#ifdef __cplusplus
extern "C" {
#endif

/* One engine environment: a data folder and its open databases. */
typedef struct korvanedb_env korvanedb_env;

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

/*
 * Called before each statement the engine access runs for an observing backend, on
 * the calling thread: the name of the MCP tool being served ("" when none), the
 * database, the statement, and 1 for a script run for its effect or 0 for a query.
 * Its texts are valid only during the call.
 */
typedef void (*korvanedb_statement_observer)(const char* tool, const char* database,
                                             const char* statement, unsigned char write);

#ifdef __cplusplus
}
#endif

#endif /* KORVANEDB_H */
