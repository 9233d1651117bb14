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
#include <sys/stat.h>
#include <time.h>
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

/* Sends `request` to 127.0.0.1:`port` and reads the first bytes of the answer into
 * `answer` (NUL-terminated); an empty answer when no connection was made. */
static void exchange(uint16_t port, const char* request, char* answer, size_t capacity) {
  answer[0] = '\0';
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, (struct sockaddr*)&address, sizeof address) != 0) {
    close(fd);
    return;
  }
  size_t length = strlen(request);
  if (write(fd, request, length) != (ssize_t)length) {
    close(fd);
    return;
  }
  size_t filled = 0;
  ssize_t got;
  while (filled + 1 < capacity && (got = read(fd, answer + filled, capacity - 1 - filled)) > 0) {
    filled += (size_t)got;
  }
  answer[filled] = '\0';
  close(fd);
}

/* A POST of a ping with the given Host and Authorization lines. */
static void postPing(uint16_t port, const char* host, const char* authorization, char* answer,
                     size_t capacity) {
  const char* body = "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}";
  char request[512];
  snprintf(request, sizeof request,
           "POST / HTTP/1.1\r\nHost: %s\r\n%sContent-Type: application/json\r\n"
           "Content-Length: %zu\r\n\r\n%s",
           host, authorization, strlen(body), body);
  exchange(port, request, answer, capacity);
}

static double secondsSince(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) + (double)(now.tv_nsec - start->tv_nsec) / 1e9;
}

/* The hosted MCP endpoint: its codes, its guard, and a stop that does not wait for a
 * peer that holds its connection open. */
static void checkHostedEndpoint(korvanedb_env* env) {
  const char* token = "0123456789abcdef";
  check(korvanedb_mcp_start(env, "default", "", "", freePort(), "0123456789abcde") == 2,
        "mcp_start with a 15-byte token");
  check(korvanedb_mcp_start(env, "", "", "", freePort(), token) == 2,
        "mcp_start without a database");
  check(korvanedb_mcp_start(env, "default", "", "", 0, token) == 2, "mcp_start on port 0");
  check(korvanedb_mcp_start(env, "default", NULL, "", freePort(), token) == 2,
        "mcp_start with NULL sources");
  /* The name becomes a folder: one that is not a single folder name starts nothing. */
  check(korvanedb_mcp_start(env, "..", "", "", freePort(), token) == 2 &&
            strcmp(korvanedb_mcp_last_error(), "BadPathName") == 0 && korvanedb_mcp_running(env) == 0,
        "mcp_start with the database name ..");
  check(korvanedb_mcp_start(env, "a/b", "", "", freePort(), token) == 2 &&
            strcmp(korvanedb_mcp_last_error(), "BadPathName") == 0,
        "mcp_start with a database name holding a slash");
  korvanedb_set_workspace("notes of the C test");
  uint16_t port = freePort();
  check(korvanedb_mcp_start(env, "default", "default\nother", "", port, token) == 0, "mcp_start");
  check(korvanedb_mcp_running(env) == 1, "mcp_running");
  check(korvanedb_mcp_start(env, "default", "", "", freePort(), token) == 1, "mcp_start twice");

  char host[64];
  char evil[64];
  char answer[4096];
  snprintf(host, sizeof host, "127.0.0.1:%u", (unsigned)port);
  snprintf(evil, sizeof evil, "evil:%u", (unsigned)port);
  const char* bearer = "Authorization: Bearer 0123456789abcdef\r\n";
  postPing(port, evil, bearer, answer, sizeof answer);
  check(strncmp(answer, "HTTP/1.1 403", 12) == 0, "a foreign Host gets 403");
  postPing(port, host, "", answer, sizeof answer);
  check(strncmp(answer, "HTTP/1.1 401", 12) == 0, "no token gets 401");
  postPing(port, host, bearer, answer, sizeof answer);
  check(strncmp(answer, "HTTP/1.1 200", 12) == 0 &&
            strstr(answer, "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{}}") != NULL,
        "a ping with the token");

  /* A peer that connects and sends nothing must not hold the stop: the stop returns
   * before the peer's request deadline (30 s from its connection) could end its wait,
   * and the endpoint closes it. */
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  int silent = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  check(connect(silent, (struct sockaddr*)&address, sizeof address) == 0, "a silent peer");
  /* Connections are accepted in the order they came: once a later one is answered, the
   * endpoint has taken the silent one into service. */
  postPing(port, host, bearer, answer, sizeof answer);
  check(strncmp(answer, "HTTP/1.1 200", 12) == 0, "a ping after the silent peer");
  check(korvanedb_mcp_stop(env) == 1, "mcp_stop");
  check(secondsSince(&start) < 30.0, "mcp_stop before the silent peer's deadline");
  char rest[16];
  check(recv(silent, rest, sizeof rest, 0) == 0, "the silent peer closed by the stop");
  close(silent);
  check(korvanedb_mcp_running(env) == 0, "mcp_running after the stop");
  check(korvanedb_mcp_stop(env) == 0, "a second mcp_stop");
}

/* The first line of the file at `path` without its line end; "" when unreadable. */
static void readToken(const char* path, char* token, size_t size) {
  token[0] = '\0';
  FILE* file = fopen(path, "r");
  if (file == NULL) return;
  if (fgets(token, (int)size, file) == NULL) token[0] = '\0';
  fclose(file);
  token[strcspn(token, "\r\n")] = '\0';
}

static int removeEntry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  return remove(path);
}

/* A host that returns from main while both servers still run: the process must end
 * (nothing may wait for the servers at exit). */
static int exitWhileServing(const char* data) {
  korvanedb_env* env = korvanedb_open(data, 1u << 30);
  if (env == NULL) return 1;
  if (korvanedb_serve(env, "default", "127.0.0.1", freePort(), NULL) != 0) return 1;
  if (korvanedb_mcp_start(env, "default", "", "", freePort(), "0123456789abcdef") != 0) return 1;
  return 0;
}

int main(int argc, char** argv) {
  char folder[] = "/tmp/korvanedb-c-XXXXXX";
  if (mkdtemp(folder) == NULL) return 2;
  char data[64];
  snprintf(data, sizeof data, "%s/data", folder);
  if (argc == 2 && strcmp(argv[1], "--exit-while-serving") == 0) {
    int status = exitWhileServing(data);
    nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return status;
  }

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
  expectText(korvanedb_memory_list(env, "default"), "{\"results\":[{\"name\":[\"a\"]}]}",
             "memory_list");
  expectText(korvanedb_memory_search(env, "default", "a"), "{\"results\":[{\"name\":[\"a\"]}]}",
             "memory_search");
  expectText(korvanedb_memory_hottest(env, "default", 0), "{\"results\":[]}", "memory_hottest(0)");
  expectText(korvanedb_memory_context(env, "default", NULL), NULL, "memory_context of NULL");
  expectText(korvanedb_memory_list(env, ".."), NULL, "memory_list of \"..\"");
  check(korvanedb_relabel_vertex(env, "default", 1, "Other") == 0, "relabel in the current layout");
  checkHostedEndpoint(env);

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
  char tokenPath[96];
  snprintf(tokenPath, sizeof tokenPath, "%s/mcp_serve.token", data);
  struct stat tokenInfo;
  check(stat(tokenPath, &tokenInfo) != 0, "no token file before a serve that started");
  uint16_t port = freePort();
  check(korvanedb_serve(env, "default", "127.0.0.1", port, NULL) == 0, "serve");
  check(korvanedb_serve_running(env) == 1, "serve_running");
  check(stat(tokenPath, &tokenInfo) == 0 && (tokenInfo.st_mode & 0777) == 0600,
        "the token file is made with mode 0600");
  char token[128];
  readToken(tokenPath, token, sizeof token);
  check(strlen(token) == 64, "the token file holds a token");
  char address[64];
  snprintf(address, sizeof address, "tcp://localhost:%u", (unsigned)port);
  korvanedb_client* client = korvanedb_connect(address, NULL, NULL, NULL);
  check(client != NULL, "a connection without a login");
  if (client != NULL) {
    expectText(korvanedb_client_query(client, "", "g.V().count()"), "[\"ERROR:Unauthorized\"]",
               "a query without the token");
    korvanedb_disconnect(client);
  }
  check(korvanedb_connect(address, "token", "0123456789abcdef0123456789abcdef", NULL) == NULL,
        "a wrong token");
  check(strcmp(korvanedb_last_error(), "AuthenticationFailed") == 0, "its last error");
  client = korvanedb_connect(address, "token", token, NULL);
  check(client != NULL, "connect to the served environment with the token");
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

  /* A token others may read is no secret: the start is refused and the file kept. */
  check(chmod(tokenPath, 0644) == 0, "expose the token file");
  check(korvanedb_serve(env, "default", "127.0.0.1", freePort(), NULL) == 3,
        "serve with an exposed token file");
  check(strcmp(korvanedb_serve_last_error(), "TokenFileNotPrivate") == 0, "its last error");
  check(korvanedb_serve_running(env) == 0, "nothing serves with an exposed token file");
  char kept[128];
  readToken(tokenPath, kept, sizeof kept);
  check(strcmp(kept, token) == 0, "the exposed token file is left as it was");

  korvanedb_close(env);
  korvanedb_close(NULL);
  korvanedb_free(NULL);
  nftw(folder, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (failures == 0) printf("all checks held\n");
  return failures == 0 ? 0 : 1;
}
