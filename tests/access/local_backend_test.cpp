// The local backend and the C query entries over a real embedded engine: result
// texts, failure rows, read-only runs, database names, NULL texts, the statement
// observer, that a run cannot reach outside the process, and the commit marks.

#include "access/local_backend.h"

#include <gtest/gtest.h>
#include <lmdb.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include "access/access_fixture.h"
#include "access/embedded_query.h"
#include "access/failure_row.h"
#include "access/statement_observer.h"
#include "base/json_value.h"
#include "engine/exec/symbolic_forms.h"
#include "engine/storage/registry.h"
#include "engine/storage/service.h"
#include "support/log_capture.h"

namespace korvane::access {
namespace {

using korvane::testing::LogCapture;
using testing::AccessTest;

class LocalBackendTest : public AccessTest {};

TEST_F(LocalBackendTest, QueriesAnswerTheJsonOfTheirResults) {
  LocalBackend backend(registry());
  ASSERT_TRUE(backend.execute("default", "g.addV('Root').property('type','person')"));
  ASSERT_TRUE(backend.execute(
      "default", "g.addV('Root').property('type','place').as('p').addV('x').addE('near').to('p')"));

  auto id = backend.query("default", "g.V().has('type','person').id()");
  ASSERT_TRUE(id);
  const std::string vid = id->substr(1, id->size() - 2);

  const std::pair<const char*, std::string> cases[] = {
      {"g.V().count()", "[3]"},
      {"g.V().has('type','nobody')", "[]"},
      {"g.V().has('type','person')",
       "[{\"id\":" + vid + ",\"label\":\"Root\",\"properties\":{\"type\":\"person\"}}]"},
      {"g.V().has('type','person').fold()",
       "[[{\"id\":" + vid + ",\"label\":\"Root\",\"properties\":{\"type\":\"person\"}}]]"},
      {"g.V().has('type','person').valueMap()", R"([{"type":["person"]}])"},
      {"g.V().has('type','person').values('type').fold()", R"([["person"]])"},
      {"g.inject(1.5, 2.0, 'a\"b')", R"([1.5,2,"a\"b"])"},
  };
  for (const auto& [text, expected] : cases) {
    auto answer = backend.query("default", text);
    ASSERT_TRUE(answer) << text;
    EXPECT_EQ(*answer, expected) << text;
    // The C entry gives the same text.
    EXPECT_EQ(cQuery("default", text), expected) << text;
  }

  auto edge = backend.query("default", "g.E()");
  ASSERT_TRUE(edge);
  auto parsed = readJson(*edge, JsonReadRules{});
  ASSERT_TRUE(parsed) << *edge;
  ASSERT_EQ(parsed->items().size(), 1u);
  const JsonValue& e = parsed->items()[0];
  ASSERT_EQ(e.members().size(), 4u);
  EXPECT_EQ(e.members()[0].name, "id");
  EXPECT_EQ(e.find("label")->asString(), "near");
  EXPECT_EQ(e.members()[2].name, "inV");
  EXPECT_EQ(e.members()[3].name, "outV");
}

TEST_F(LocalBackendTest, FailuresComeBackAsRowsNamingThem) {
  LogCapture logs(log::Style::kPlain);
  LocalBackend backend(registry());

  // A traversal that fails to parse or run answers the failure row of its error.
  const std::string parseRow = cQuery("default", "g.V().has('name',");
  EXPECT_TRUE(isFailureRow(parseRow)) << parseRow;
  EXPECT_TRUE(logs.contains("error(ffi): korvanedb_query parse failed: ")) << parseRow;
  EXPECT_EQ(*backend.query("default", "g.V().has('name',"), parseRow);
  EXPECT_EQ(cQuery("default", "g.inject(1).fail('stop')"), R"(["ERROR:GremlinFail"])");

  // A database that cannot be used: NULL from the C entry, the failure row of its
  // error from the backend (never "[]", which would say it is empty), and no folder
  // made of a refused name.
  struct Refused {
    const char* database;
    std::string_view line;
    const char* row;
  };
  const Refused refused[] = {
      {"", "korvanedb_query getService failed: NoDatabaseSelected",
       R"(["ERROR:NoDatabaseSelected"])"},
      {"..", "korvanedb_query switchDatabase(..) failed: BadPathName", R"(["ERROR:BadPathName"])"},
      {"a/b", "korvanedb_query switchDatabase(a/b) failed: BadPathName",
       R"(["ERROR:BadPathName"])"},
      {"../outside", "korvanedb_query switchDatabase(../outside) failed: BadPathName",
       R"(["ERROR:BadPathName"])"},
  };
  for (const auto& [database, line, row] : refused) {
    logs.clear();
    EXPECT_EQ(cQuery(database, "g.V().count()"), "NULL") << database;
    EXPECT_TRUE(logs.contains(line)) << database;
    EXPECT_EQ(*backend.query(database, "g.V().count()"), row) << database;
    EXPECT_TRUE(backend.execute(database, "g.addV('x')")) << database;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.path().parent_path() / "outside"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "a"));

  // A host that passes no text is refused, not read.
  EXPECT_EQ(korvanedb_query(env(), nullptr, "g.V()"), nullptr);
  EXPECT_EQ(korvanedb_query(env(), "default", nullptr), nullptr);
  EXPECT_EQ(korvanedb_query_readonly(env(), nullptr, nullptr), nullptr);
  EXPECT_EQ(korvanedb_query(nullptr, "default", "g.V()"), nullptr);
  korvanedb_free(nullptr);
}

TEST_F(LocalBackendTest, ScriptFailuresAreLoggedNotReturned) {
  LogCapture logs(log::Style::kPlain);
  LocalBackend backend(registry());
  EXPECT_TRUE(backend.execute("default", "g.addV(("));
  EXPECT_TRUE(logs.contains("error(ffi): FFI Script compilation failed: "));
  EXPECT_TRUE(backend.execute("other", "g.addV('x')"));
  EXPECT_TRUE(logs.contains("info(ffi): FFI transaction completed successfully."));
  EXPECT_EQ(*backend.query("other", "g.V().count()"), "[1]");
  runEmbeddedScript(nullptr, "default", "g.addV('x')");  // no environment: nothing
}

TEST_F(LocalBackendTest, ReadOnlyRunsWriteNothing) {
  LocalBackend writer(registry());
  ASSERT_TRUE(writer.execute("default", "g.addV('a')"));
  LocalBackend reader(registry(), /*readOnly=*/true);
  EXPECT_EQ(*reader.query("default", "g.addV('b')"), R"(["ERROR:ReadOnlySession"])");
  EXPECT_EQ(cQuery("default", "g.V().drop()", /*readOnly=*/true), R"(["ERROR:ReadOnlySession"])");
  EXPECT_EQ(reader.execute("default", "g.addV('b')").error(), Error::ReadOnlySession);
  EXPECT_EQ(*reader.query("default", "g.V().count()"), "[1]");
  EXPECT_EQ(cQuery("default", "g.V().label()", true), R"(["a"])");
}

// Commits one write transaction on the database folder from a process of its own,
// straight through LMDB; true when the child succeeded.
bool commitFromAnotherProcess(const std::string& folder) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    MDB_env* env = nullptr;
    MDB_txn* txn = nullptr;
    MDB_dbi dbi = 0;
    if (mdb_env_create(&env) != 0 || mdb_env_set_maxdbs(env, 64) != 0) _exit(2);
    if (mdb_env_set_mapsize(env, 64ull << 20) != 0) _exit(2);
    if (mdb_env_open(env, folder.c_str(), MDB_NOTLS, 0600) != 0) _exit(3);
    if (mdb_txn_begin(env, nullptr, 0, &txn) != 0) _exit(4);
    if (mdb_dbi_open(txn, "other-process", MDB_CREATE, &dbi) != 0) _exit(5);
    MDB_val key{5, const_cast<char*>("mark!")};
    MDB_val value{1, const_cast<char*>("1")};
    if (mdb_put(txn, dbi, &key, &value, 0) != 0 || mdb_txn_commit(txn) != 0) _exit(6);
    mdb_env_close(env);
    _exit(0);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LocalBackendTest, TheCommitMarkMovesWithEachCommitOnly) {
  LocalBackend backend(registry());
  for (const auto layout : {storage::StorageLayout::kLayoutB, storage::StorageLayout::kLayoutA}) {
    const std::string name = layout == storage::StorageLayout::kLayoutA ? "marks_a" : "marks_b";
    SCOPED_TRACE(name);
    registry().newDatabaseLayout = layout;
    // A database that is not there has no mark, and asking makes none.
    EXPECT_EQ(*backend.commitMark(name), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / name));
    ASSERT_EQ(*backend.query(name, "g.addV('a').count()"), "[1]");
    const auto first = *backend.commitMark(name);
    ASSERT_TRUE(first);
    // Reads and a write that fails leave it.
    EXPECT_EQ(*backend.query(name, "g.V().count()"), "[1]");
    EXPECT_EQ(*LocalBackend(registry(), true).query(name, "g.addV('b')"),
              R"(["ERROR:ReadOnlySession"])");
    EXPECT_EQ(*backend.commitMark(name), first);
    // A write through another backend of the process, then one from another process.
    ASSERT_TRUE(LocalBackend(registry()).execute(name, "g.V().property('p', 1)"));
    const auto second = *backend.commitMark(name);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    ASSERT_TRUE(commitFromAnotherProcess((dir_.path() / name).string()));
    const auto third = *backend.commitMark(name);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *second);
    EXPECT_EQ(third->opening, second->opening);
    // An environment opened again may hold another file: its marks never repeat.
    storage::SessionDatabase session;
    session.registry = &registry();
    ASSERT_TRUE(storage::switchDatabase(session, name));
    if (layout == storage::StorageLayout::kLayoutA) {
      ASSERT_TRUE(session.service->reloadEnv());
      const auto reloaded = *backend.commitMark(name);
      ASSERT_TRUE(reloaded);
      EXPECT_NE(reloaded->opening, third->opening);
    }
  }
  EXPECT_EQ(*backend.commitMark(""), std::nullopt);
  EXPECT_EQ(*backend.commitMark("../x"), std::nullopt);
}

// The texts of a write transaction see each other's writes; other readers see none
// of them until its one commit, and nothing of a transaction dropped uncommitted.
TEST_F(LocalBackendTest, AWriteTransactionIsOneCommit) {
  LocalBackend backend(registry());
  ASSERT_EQ(*backend.query("tx", "g.addV('seed').count()"), "[1]");
  const auto before = *backend.commitMark("tx");
  ASSERT_TRUE(before);
  EXPECT_EQ(*LocalBackend(registry(), true).beginWriteTransaction("tx"), nullptr);

  auto held = backend.beginWriteTransaction("tx");
  ASSERT_TRUE(held && *held);
  WriteTransaction& write = **held;
  EXPECT_EQ(*write.query("tx", "g.addV('a').property('n', 1).count()"), "[1]");
  ASSERT_TRUE(write.execute("tx", "g.addV('a').property('n', 2)"));
  // Its own writes, by the interpreter's road and by the planner's.
  EXPECT_EQ(*write.query("tx", "g.V().hasLabel('a').values('n').fold()"), "[[1,2]]");
  EXPECT_EQ(*write.query("tx", "g.V().count()"), "[3]");
  EXPECT_EQ(*write.query("tx", "g.V().has('n', 2).count()"), "[1]");
  EXPECT_EQ(*write.query("other", "g.V().count()"), R"(["ERROR:Unsupported"])");
  // A reader beside it (another thread: this one holds the writer) sees the old state.
  EXPECT_EQ(
      std::async(std::launch::async, [&] { return *backend.query("tx", "g.V().count()"); }).get(),
      "[1]");
  ASSERT_TRUE(write.commit());
  const auto after = *backend.commitMark("tx");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->transaction, before->transaction + 1);
  EXPECT_EQ(*backend.query("tx", "g.V().count()"), "[3]");

  auto dropped = backend.beginWriteTransaction("tx");
  ASSERT_TRUE(dropped && *dropped);
  EXPECT_EQ(*(*dropped)->query("tx", "g.V().drop().count()"), "[0]");
  dropped->reset();
  EXPECT_EQ(*backend.query("tx", "g.V().count()"), "[3]");
  EXPECT_EQ(*backend.commitMark("tx"), after);
}

// A committed write transaction is on disk before commit returns: a process killed
// right after it (as a server killed after its reply) loses none of it.
TEST_F(LocalBackendTest, ACommittedWriteTransactionOutlivesAKill) {
  const std::string folder = (dir_.path() / "killed").string();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = storage::Registry::init(folder, 64ull << 20, std::nullopt);
    if (!opened) _exit(2);
    LocalBackend backend(**opened);
    auto held = backend.beginWriteTransaction("default");
    if (!held || !*held) _exit(3);
    for (int i = 0; i < 50; ++i) {
      if (!(*held)->query("default", "g.addV('kept').property('i', " + std::to_string(i) + ")"))
        _exit(4);
    }
    if (!(*held)->commit()) _exit(5);
    ::kill(::getpid(), SIGKILL);
    _exit(6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  auto reopened = storage::Registry::init(folder, 64ull << 20, std::nullopt);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*LocalBackend(**reopened).query("default", "g.V().hasLabel('kept').count()"), "[50]");
}

std::vector<std::tuple<std::string, std::string, std::string, int>> gSeen;
void observe(const char* tool, const char* database, const char* statement, unsigned char write) {
  gSeen.emplace_back(tool, database, statement, write);
}

TEST_F(LocalBackendTest, TheObserverSeesEachStatementWithTheToolName) {
  gSeen.clear();
  setStatementObserver(observe);
  LocalBackend observed(registry(), false, /*observe=*/true);
  LocalBackend quiet(registry());
  LocalBackend readOnly(registry(), true, true);
  {
    ToolNameScope tool(std::string(70, 't'));  // only 64 bytes are kept
    ASSERT_TRUE(observed.execute("default", "g.addV('a')"));
    ASSERT_TRUE(observed.query("default", "g.V().count()"));
    ASSERT_TRUE(quiet.query("default", "g.V().count()"));
    EXPECT_FALSE(readOnly.execute("default", "g.addV('b')"));  // refused before telling
  }
  ASSERT_TRUE(observed.query("default", "g.V().count()"));
  setStatementObserver(nullptr);
  ASSERT_TRUE(observed.query("default", "g.V()"));

  using Seen = std::tuple<std::string, std::string, std::string, int>;
  EXPECT_EQ(gSeen, (std::vector<Seen>{{std::string(64, 't'), "default", "g.addV('a')", 1},
                                      {std::string(64, 't'), "default", "g.V().count()", 0},
                                      {"", "default", "g.V().count()", 0}}));
  EXPECT_STREQ(currentToolName(), "");
}

TEST_F(LocalBackendTest, ARunCannotStartAProgram) {
  // A stand-in solver on the search path that leaves a mark when it runs.
  const std::filesystem::path bin = dir_ / "bin";
  std::filesystem::create_directories(bin);
  const std::filesystem::path mark = dir_ / "solver-ran";
  {
    std::ofstream script(bin / "z3");
    script << "#!/bin/sh\ntouch '" << mark.string() << "'\necho unsat\n";
  }
  std::filesystem::permissions(bin / "z3", std::filesystem::perms::owner_all);
  const char* oldPath = ::getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "";
  ::setenv("PATH", (bin.string() + ":" + savedPath).c_str(), 1);

  {
    auto service = registry().initDatabase("default");
    ASSERT_TRUE(service);
    auto bytes = exec::writeStoredSymbolicExpr(values::SymbolicExpr{values::SymbolicVar{"p"}});
    ASSERT_TRUE(bytes);
    auto access = (*service)->beginWriteAccess();
    ASSERT_TRUE(access);
    auto vertex = access->graph().addVertex(access->txn(), "rule");
    ASSERT_TRUE(vertex);
    ASSERT_TRUE(access->graph().setProperty(access->txn(), *vertex, "require",
                                            storage::PropertyValue::ofSymbolic(*bytes)));
    ASSERT_TRUE(access->commit());
  }
  const std::string answer =
      cQuery("default", "g.V().hasLabel('rule').smtProve('require', [p:'Bool'])");
  ::setenv("PATH", savedPath.c_str(), 1);
  EXPECT_EQ(answer, R"(["ERROR:Unsupported"])");
  EXPECT_FALSE(std::filesystem::exists(mark));
}

}  // namespace
}  // namespace korvane::access
