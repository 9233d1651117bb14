/*
 * A host program of the embedding library, compiled against korvanedb.h alone: it
 * opens an environment, queries it, serves it and connects to it as a client, and
 * closes it, checking each answer. Exit status 0 when every check held.
 */
#define _XOPEN_SOURCE 700

#include <arpa/inet.h>
#include <ftw.h>
#include <korvanedb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static int failures = 0;

static void check(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

/* Compares a returned text with the expected one (NULL for none) and releases it. */
static void expectText(char* got, const char* expected, const char* what) {
  int ok = (got == NULL && expected == NULL) ||
           (got != NULL && expected != NULL && strcmp(got, expected) == 0);
  if (!ok) {
    fprintf(stderr, "FAILED: %s: got %s%s%s, expected %s\n", what, got ? "'" : "",
            got ? got : "NULL", got ? "'" : "", expected ? expected : "NULL");
    ++failures;
  }
  korvanedb_free(got);
}

/* A TCP port of 127.0.0.1 that nothing listens on at the moment. */
static uint16_t freePort(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  socklen_t size = sizeof address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, (struct sockaddr*)&address, sizeof address);
  getsockname(fd, (struct sockaddr*)&address, &size);
  close(fd);
  return ntohs(address.sin_port);
}

static int removeEntry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  return remove(path);
}

int main(void) {
  char folder[] = "/tmp/korvanedb-c-XXXXXX";
  if (mkdtemp(folder) == NULL) return 2;
  char data[64];
  snprintf(data, sizeof data, "%s/data", folder);

  korvanedb_env* env = korvanedb_open(data, 1u << 30);
  check(env != NULL, "korvanedb_open");
  if (env == NULL) return 1;

  char* id = korvanedb_query(env, "default", "g.addV('Root').property('name','a').id()");
  check(id != NULL && id[0] == '[' && id[1] >= '0' && id[1] <= '9', "korvanedb_query of a write");
  korvanedb_free(id);
  expectText(korvanedb_query(env, "default", "g.V().values('name')"), "[\"a\"]", "a read");
  expectText(korvanedb_query(env, "", "g.V()"), NULL, "an empty database name");
  expectText(korvanedb_query(env, "default", NULL), NULL, "a NULL query");
  expectText(korvanedb_query(NULL, "default", "g.V()"), NULL, "a NULL environment");
  expectText(korvanedb_query_readonly(env, "default", "g.addV('x')"), "[\"ERROR:ReadOnlySession\"]",
             "a write run read-only");
  expectText(korvanedb_query(env, "default", "g.V("), "[\"ERROR:UnexpectedToken\"]",
             "a parse error");

  check(korvanedb_create_database(data, "..") == -1, "create_database(\"..\")");
  check(korvanedb_create_database(data, NULL) == -1, "create_database(NULL)");
  check(korvanedb_drop_database(data, "absent") == -3, "drop_database of no database");
  expectText(korvanedb_list_databases(data), "[\"default\"]", "list_databases");
  expectText(korvanedb_document(env, "default", "{\"database\":\"x\"}"),
             "{\"status\":\"error\",\"message\":\"OpNotAllowed\"}\n", "a document switch");
  expectText(korvanedb_admin_command(env, "nope"),
             "{\"status\":\"error\",\"message\":\"Invalid admin command JSON\"}",
             "a command that is no JSON");

  check(korvanedb_connect("http://127.0.0.1:1", NULL, NULL, NULL) == NULL, "an http address");
  check(strcmp(korvanedb_last_error(), "UnsupportedPlatform") == 0, "its last error");

  check(korvanedb_serve(env, "default", "127.0.0.1", 0, NULL) == 2, "serve on port 0");
  check(korvanedb_serve(env, NULL, "127.0.0.1", 1, NULL) == 2, "serve a NULL database");
  check(korvanedb_serve(env, "default", "10.1.2.3", freePort(), NULL) == 3,
        "serve off the loopback");
  check(strcmp(korvanedb_serve_last_error(), "LoopbackOnly") == 0, "its last error");
  uint16_t port = freePort();
  check(korvanedb_serve(env, "default", "127.0.0.1", port, NULL) == 0, "serve");
  check(korvanedb_serve_running(env) == 1, "serve_running");
  char address[64];
  snprintf(address, sizeof address, "tcp://localhost:%u", (unsigned)port);
  korvanedb_client* client = korvanedb_connect(address, NULL, NULL, NULL);
  check(client != NULL, "connect to the served environment");
  if (client != NULL) {
    expectText(korvanedb_client_query(client, "", "g.V().count()"), "1", "an aggregate");
    expectText(korvanedb_client_query(client, "", "g.V().values('name')"), "[\"a\"]", "values");
    expectText(korvanedb_client_query(client, "", NULL), NULL, "a NULL query");
    check(strcmp(korvanedb_last_error(), "NullArgument") == 0, "its last error");
    korvanedb_disconnect(client);
  }
  korvanedb_disconnect(NULL);
  check(korvanedb_stop_serving(env) == 1, "stop_serving");
  check(korvanedb_serve_running(env) == 0, "serve_running after the stop");

  korvanedb_close(env);
  korvanedb_close(NULL);
  korvanedb_free(NULL);
  nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (failures == 0) printf("all checks held\n");
  return failures == 0 ? 0 : 1;
}
