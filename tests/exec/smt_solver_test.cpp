// The solver bridge: the script, the verdict, finding the program, and runs against
// the real solver and against fake ones that answer wrongly, hang or flood.

#include "engine/exec/smt_solver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "base/clock.h"
#include "exec/exec_session.h"
#include "exec/symbolic_builders.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace korvane::exec::testing {
namespace {

using values::SymbolicExpr;

// The goal is asserted under a not, so the solver looks for a counterexample: unsat means that the
// goal holds for every value of its variables, sat that some value breaks it. For x > 3 the
// assertion therefore reads (not (> x 3)).
TEST(SmtScript, Text) {
  auto script = buildSmtScript(binary("gt", var("x"), lit(I(3))), {{"x", "Int"}}, 1 << 20);
  ASSERT_TRUE(script);
  EXPECT_EQ(*script, "(declare-fun x () Int)\n(assert (not (> x 3)))\n(check-sat)\n(get-model)\n");
  std::string term;
  // A double is written with ten decimals, so 2.5 becomes 2.5000000000. A negative number keeps
  // its own sign inside neg, which gives (- -4), and a quote within a text is doubled. The printer
  // does not check sorts: a number is accepted here as the left side of implies.
  ASSERT_TRUE(printSmtTerm(binary("and_op", binary("eq", var("s"), lit(S("a\"b"))),
                                  binary("implies", lit(D(2.5)), unary("neg", lit(L(-4))))),
                           term));
  EXPECT_EQ(term, "(and (= s \"a\"\"b\") (=> 2.5000000000 (- -4)))");
  term.clear();
  ASSERT_TRUE(printSmtTerm(call("f", {}), term));
  EXPECT_EQ(term, "(f)");
  // A backslash is written as an escape of its own, so the text after it is never
  // read as one, nor a quote after it as the end of the literal.
  term.clear();
  ASSERT_TRUE(printSmtTerm(lit(S("a\\u{41}\\\"")), term));
  EXPECT_EQ(term, R"("a\u{5c}u{41}\u{5c}""")");
}

// Names and sorts go into the script as plain text, so they are checked before use. A name such as
// "x)(assert" would otherwise close its declaration early and begin another command.
TEST(SmtScript, Refusals) {
  const SymbolicExpr x = binary("gt", var("x"), lit(I(0)));
  const struct {
    std::string name;
    std::string sort;
    Error error;
  } cases[] = {
      {"1x", "Int", Error::Z3InvalidSymbol},
      {"a b", "Int", Error::Z3InvalidSymbol},
      {"x)(assert", "Int", Error::Z3InvalidSymbol},
      {"", "Int", Error::Z3InvalidSymbol},
      {std::string(257, 'a'), "Int", Error::Z3InvalidSymbol},
      {"x", "(Array Int Int)", Error::Z3InvalidSort},
      {"x", "", Error::Z3InvalidSort},
  };
  for (const auto& c : cases) {
    // The declared name is checked even where the term does not use it: the term mentions x alone,
    // yet declaring "1x" beside it is refused.
    auto script = buildSmtScript(x, {{c.name, c.sort}}, 1 << 20);
    ASSERT_FALSE(script) << c.name;
    EXPECT_EQ(script.error(), c.error) << c.name;
  }
  // 256 characters is the longest accepted name; the table above refuses 257.
  EXPECT_TRUE(isValidSmtSymbol(std::string(256, 'a')));
  EXPECT_TRUE(isValidSmtSymbol("a.b-c+<=>?/~!@$%^&*_"));
  // A called function's name needs no declaration to be checked: it passes the same symbol rule
  // while the term is printed.
  auto badCall = buildSmtScript(call("f x", {}), {}, 1 << 20);
  ASSERT_FALSE(badCall);
  EXPECT_EQ(badCall.error(), Error::Z3InvalidSymbol);
  // The declaration of x alone takes 22 characters, so a limit of 10 cannot hold the script.
  auto tooLarge = buildSmtScript(x, {{"x", "Int"}}, 10);
  ASSERT_FALSE(tooLarge);
  EXPECT_EQ(tooLarge.error(), Error::Z3ScriptTooLarge);
  // The length is given explicitly because a std::string built from the bare literal would end at
  // the NUL and hold only "a".
  auto nul = buildSmtScript(binary("eq", var("x"), lit(S(std::string("a\0b", 3)))),
                            {{"x", "String"}}, 1 << 20);
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error(), Error::Z3ScriptContainsNulByte);
}

// Only the first non-empty line counts, trimmed and compared whole. The script always ends with
// (get-model), so a proof is normally followed by an error line, which must not spoil it. An error
// before the verdict does make it undecided, since the solver then answered for a script it had
// not fully accepted.
TEST(SmtVerdict, FirstNonEmptyLineExactly) {
  const struct {
    const char* output;
    SmtOutcome outcome;
  } cases[] = {
      {"unsat\n(error \"model is not available\")\n", SmtOutcome::kProved},
      {"\n\r\n  unsat  \r\n", SmtOutcome::kProved},
      {"sat\n((define-fun s () String \"unsat\"))\n", SmtOutcome::kRefuted},
      {"(error \"unknown constant y\")\nunsat\n", SmtOutcome::kUndecided},
      {"unknown\n", SmtOutcome::kUndecided},
      {"unsatisfiable\n", SmtOutcome::kUndecided},
      {"", SmtOutcome::kUndecided},
  };
  for (const auto& c : cases) EXPECT_EQ(classifySolverOutput(c.output), c.outcome) << c.output;
}

// Sets an environment variable (and the working directory) for one test.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::string path) {
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedEnvironment() {
    if (saved_) ::setenv("PATH", saved_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_;
};

class FakeSolver : public ::testing::Test {
 protected:
  // A program named z3 in the test's own folder.
  void install(const std::string& body) {
    // install may be called repeatedly in one test: existing folders are no error, and opening the
    // stream truncates the previous script.
    std::filesystem::create_directories(dir / "bin");
    const auto path = dir / "bin" / "z3";
    // The stream is a temporary, so the script is flushed and closed when this statement ends,
    // before anything tries to run it.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  std::string binDir() const { return (dir / "bin").string(); }
  korvane::testing::TempDir dir;
};

// This looks at one fixed path and not at PATH, so a solver installed elsewhere still leads to a
// skip.
bool haveRealSolver() { return ::access("/usr/bin/z3", X_OK) == 0; }

TEST_F(FakeSolver, RealSolverVerdicts) {
  if (!haveRealSolver()) GTEST_SKIP() << "no solver installed";
  SolverRunOptions options;
  auto proved = runSmtProve(options, binary("gt", binary("add", var("x"), lit(I(1))), var("x")),
                            {{"x", "Int"}});
  ASSERT_TRUE(proved) << errorName(proved.error());
  EXPECT_EQ(*proved, SmtOutcome::kProved);
  // x = 0 is a counterexample, so the negated goal is satisfiable.
  auto refuted = runSmtProve(options, binary("gt", var("x"), lit(I(0))), {{"x", "Int"}});
  ASSERT_TRUE(refuted);
  EXPECT_EQ(*refuted, SmtOutcome::kRefuted);
  // x * x = 2 has no integer solution but a real one.
  auto real = runSmtProve(options, binary("neq", binary("mul", var("x"), var("x")), lit(I(2))),
                          {{"x", "Real"}});
  ASSERT_TRUE(real);
  EXPECT_EQ(*real, SmtOutcome::kRefuted);
  // Text holding backslashes is compared as written: "\u{41}" is six characters, not
  // "A", and a literal may end in a backslash.
  for (const char* text : {"\\u{41}", "a\\", "\\\"", "x\\\") (echo \""}) {
    auto differs = runSmtProve(options, binary("neq", lit(S(text)), lit(S("A"))), {});
    ASSERT_TRUE(differs) << text << ": " << errorName(differs.error());
    EXPECT_EQ(*differs, SmtOutcome::kProved) << text;
  }
  // The solver rejects the script (a call of an undeclared function): undecided.
  auto error = runSmtProve(options, call("undeclared", {var("x")}), {{"x", "Int"}});
  // A script the solver rejects still counts as a completed run: the result holds a verdict, not
  // an error.
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, SmtOutcome::kUndecided);
}

TEST_F(FakeSolver, VerdictComesFromTheSolverFoundOnPath) {
  // The fake reads its input to the end before answering, so the script can be written to it in
  // full.
  install("cat >/dev/null; echo unsat");
  // The fake's folder comes first and so wins over an installed z3; the system folders stay on
  // PATH because the fake itself needs cat.
  ScopedEnvironment path(binDir() + ":/bin:/usr/bin");
  // x > 0 does not hold for every integer, so kProved can only have come from the fake's answer.
  auto outcome = runSmtProve(SolverRunOptions{}, binary("gt", var("x"), lit(I(0))), {{"x", "Int"}});
  ASSERT_TRUE(outcome) << errorName(outcome.error());
  EXPECT_EQ(*outcome, SmtOutcome::kProved);
}

// An exit code of 3 without output is treated like "unknown": no verdict, but no failed run
// either.
TEST_F(FakeSolver, UndecidedAnswers) {
  for (const char* body : {"cat >/dev/null; echo unknown", "cat >/dev/null; exit 3",
                           "cat >/dev/null; echo '(error \"x\")'; echo unsat"}) {
    install(body);
    ScopedEnvironment path(binDir() + ":/bin:/usr/bin");
    auto outcome = runSmtProve(SolverRunOptions{}, var("p"), {{"p", "Bool"}});
    ASSERT_TRUE(outcome) << body;
    EXPECT_EQ(*outcome, SmtOutcome::kUndecided) << body;
  }
}

// The solver would sleep on long after its deadline: the run returns at the deadline,
// before the solver could have ended by itself.
TEST_F(FakeSolver, HungSolverIsKilledAtTheDeadline) {
  // exec replaces the shell with sleep, so the process started is the one that hangs, with no
  // child of its own left behind.
  install("exec sleep 600");
  ScopedEnvironment path(binDir() + ":/bin:/usr/bin");
  SolverRunOptions options;
  options.timeoutMs = 300;
  const auto started = std::chrono::steady_clock::now();
  auto outcome = runSmtProve(options, var("p"), {{"p", "Bool"}});
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), Error::Z3Timeout);
  // The lower bound shows that the run did not give up early. The upper one is the sleep's own
  // length, kept that wide so a slow machine does not fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  EXPECT_LT(took, std::chrono::seconds(600));
}

TEST_F(FakeSolver, FloodingSolverIsStopped) {
  // The first line is already a valid verdict, yet output beyond the limit of 64 KiB turns the run
  // into an error.
  install("exec yes unsat");
  ScopedEnvironment path(binDir() + ":/bin:/usr/bin");
  SolverRunOptions options;
  options.outputLimit = 64 * 1024;
  auto outcome = runSmtProve(options, var("p"), {{"p", "Bool"}});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), Error::Z3OutputTooLarge);
}

// The fake leaves a file named after itself with ".ran" added, so a run would be noticed even if
// its answer were discarded. It calls touch by its full path because PATH holds only relative
// entries below.
TEST_F(FakeSolver, NeverRunsFromTheWorkingDirectory) {
  // A solver in the working directory, and PATH entries that name it.
  install("/usr/bin/touch \"$0.ran\"; echo unsat");
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir / "bin");
  {
    ScopedEnvironment path(".::bin");
    // Finding nothing is acceptable, and so is a solver from elsewhere, provided its path is
    // absolute and is not the one in this folder.
    auto found = locateSolver("z3");
    if (found) {
      EXPECT_EQ(found->front(), '/');
      EXPECT_NE(*found, (dir / "bin" / "z3").string());
    }
    EXPECT_FALSE(locateSolver("./z3"));
    SolverRunOptions options;
    // No installed program is expected under this name, so a lookup that ignores the working
    // directory must end in FileNotFound.
    options.commandLine = {"only-here-solver", "-in"};
    std::filesystem::copy_file(dir / "bin" / "z3", dir / "bin" / "only-here-solver");
    auto outcome = runSmtProve(options, var("p"), {{"p", "Bool"}});
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), Error::FileNotFound);
  }
  std::filesystem::current_path(saved);
  EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "z3.ran"));
  EXPECT_FALSE(std::filesystem::exists(dir / "bin" / "only-here-solver.ran"));
}

TEST(SmtProveStep, FiltersByVerdict) {
  if (!haveRealSolver()) GTEST_SKIP() << "no solver installed";
  ExecSession session;
  RunSetup setup;
  // Of the three inputs only the second passes: x > 0 is refuted, x + 1 > x is proved, and the
  // text is no constraint and is dropped without an error.
  setup.inputs.push_back(exec::newTraverser(symbolic(binary("gt", var("x"), lit(I(0))))));
  setup.inputs.push_back(
      exec::newTraverser(symbolic(binary("gt", binary("add", var("x"), lit(I(1))), var("x")))));
  setup.inputs.push_back(exec::newTraverser(S("not a constraint")));
  auto kept = session.values("g.smtProve()", std::move(setup));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept[0].is(values::ValueKind::kSymbolic));

  // A constraint stored on a vertex, under the default key or a named one; a vertex
  // without it passes nothing and raises nothing.
  const SymbolicExpr holds = binary("gte", binary("mul", var("r"), var("r")), lit(I(0)));
  auto bytes = writeStoredSymbolicExpr(holds);
  ASSERT_TRUE(bytes);
  {
    auto access = session.service().beginWriteAccess();
    ASSERT_TRUE(access);
    // The two vertices hold the same constraint under different keys, so the default key "require"
    // finds only the first, "other" only the second, and "missing" neither.
    auto a = access->graph().addVertex(access->txn(), "rule");
    ASSERT_TRUE(access->graph().setProperty(access->txn(), *a, "require",
                                            storage::PropertyValue::ofSymbolic(*bytes)));
    auto b = access->graph().addVertex(access->txn(), "rule");
    ASSERT_TRUE(access->graph().setProperty(access->txn(), *b, "other",
                                            storage::PropertyValue::ofSymbolic(*bytes)));
    ASSERT_TRUE(access->commit());
  }
  EXPECT_EQ(session.values("g.V().hasLabel('rule').smtProve()").size(), 1u);
  EXPECT_EQ(session.values("g.V().hasLabel('rule').smtProve('other')").size(), 1u);
  EXPECT_EQ(session.values("g.V().hasLabel('rule').smtProve('missing')").size(), 0u);
  // As a Real, r * r >= 0 still holds; a numeric binding is ignored.
  EXPECT_EQ(session.values("g.V().hasLabel('rule').smtProve('require', [r:'Real'])").size(), 1u);
  EXPECT_EQ(session.values("g.V().hasLabel('rule').smtProve('require', [r:5])").size(), 1u);
  // Unlike a missing constraint, which merely filters the vertex out, a sort that is not accepted
  // fails the whole query.
  auto badSort = session.run("g.V().hasLabel('rule').smtProve('require', [r:'(Array Int Int)'])");
  ASSERT_FALSE(badSort);
  EXPECT_EQ(badSort.error(), Error::Z3InvalidSort);

  // explodeSymbolic writes the tree; smtProve reads it back from its root.
  auto roots = session.values("g.V().hasLabel('rule').explodeSymbolic()");
  // Only the vertex with "require" is exploded, hence one root although two vertices are labelled
  // rule.
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].get<values::ValueKind::kVertex>().label, "SymbolicOp");
  // The filter on gte picks the root, since the mul below it is a SymbolicOp vertex too.
  EXPECT_EQ(session.values("g.V().hasLabel('SymbolicOp').has('op','gte').smtProve()").size(), 1u);
  // r occurs twice in r * r, and each occurrence gets a vertex of its own.
  EXPECT_EQ(valueText(session.values("g.V().hasLabel('SymbolicVar').count()")[0]), "2L");
}

TEST(SmtProveStep, ExplodesIntoTheGraphForm) {
  ExecSession session;
  RunSetup setup;
  setup.inputs.push_back(
      exec::newTraverser(symbolic(binary("gt", binary("add", var("a"), lit(I(1))), var("b")))));
  setup.inputs.push_back(exec::newTraverser(S("text")));
  auto roots = session.values("g.explodeSymbolic()", std::move(setup));
  ASSERT_EQ(roots.size(), 1u);
  // The five vertices are gt, add, a, 1 and b; the text input adds none. This count has to come
  // before the addV queries below.
  EXPECT_EQ(valueText(session.values("g.V().count()")[0]), "5L");
  EXPECT_EQ(valueText(session.values("g.V().hasLabel('SymbolicOp').has('op','gt').out('left')"
                                     ".values('op')")[0]),
            "'add'");
  EXPECT_EQ(valueText(session.values("g.V().hasLabel('SymbolicLit').values('lit_type')")[0]),
            "'int'");
  // A label that begins with Symbolic but is none of the known forms is an error, not a vertex
  // without a constraint.
  auto note = session.run("g.addV('SymbolicNote').smtProve()");
  ASSERT_FALSE(note);
  EXPECT_EQ(note.error(), Error::UnknownSymbolicVertexLabel);
  // A label shorter than the prefix is an ordinary vertex without a constraint.
  EXPECT_EQ(session.values("g.addV('Symbol').smtProve()").size(), 0u);
}

}  // namespace
}  // namespace korvane::exec::testing
