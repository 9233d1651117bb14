#include <gtest/gtest.h>

#include <string>

#include "engine/exec/run_options.h"
#include "engine/query/tuning_environment.h"
#include "support/log_capture.h"

namespace korvane::query {
namespace {

struct PageSizeCase {
  std::string value;
  std::uint32_t expected;
  bool warned;
};

TEST(TuningEnvironmentTest, PageSizeValues) {
  const PageSizeCase cases[] = {
      {" 100 ", 100, false},
      {"\t1_000\r\n", 1000, false},
      {"-0", 0, false},
      {"+42", 42, false},
      {"0", 0, false},
      {"-0_0", 0, false},
      {"65536", 65536, false},
      // LMDB page sizes (a unit, or above the result page limit) leave the page size.
      {"65537", 5000, false},
      {"4K", 5000, false},
      {" 64kb ", 5000, false},
      {"4294967296", 5000, false},
      {"-5", 5000, true},
      {"abc", 5000, true},
      {"", 5000, true},
      {"4 K", 5000, true},
      {"4KiB", 5000, true},
      {"_1", 5000, true},
      {"1_", 5000, true},
      {"+_1", 5000, true},
      {"+", 5000, true},
      {"-", 5000, true},
      {"1 0", 5000, true},
      {"+-0", 5000, true},
      {"0x10", 5000, true},
  };
  for (const auto& c : cases) {
    korvane::testing::LogCapture logs;
    MapEnvironment env({{"KORVANEDB_PAGE_SIZE", c.value}});
    InterpretOptions options;
    options.environment = &env;
    applyTuningEnvironment(options);
    EXPECT_EQ(options.pageSize, c.expected) << "'" << c.value << "'";
    const std::string warning =
        "[warn] (interpreter): invalid KORVANEDB_PAGE_SIZE '" + c.value + "', using default 5000";
    EXPECT_EQ(logs.count(warning), c.warned ? 1u : 0u) << "'" << c.value << "'";
    // Whenever the variable is set, the value in force is logged.
    EXPECT_EQ(logs.count("(interpreter): KORVANEDB_PAGE_SIZE=" + std::to_string(c.expected)), 1u)
        << "'" << c.value << "'";
  }
}

TEST(TuningEnvironmentTest, WarningNamesTheCallersValue) {
  korvane::testing::LogCapture logs;
  MapEnvironment env({{"KORVANEDB_TRAVERSAL_TIMEOUT_MS", "soon"},
                      {"KORVANEDB_MAX_PENDING_STATES", "18446744073709551616"}});
  InterpretOptions options;
  options.environment = &env;
  options.timeoutMs = 1234;
  options.maxPendingStates = 77;
  applyTuningEnvironment(options);
  EXPECT_EQ(options.timeoutMs, 1234u);
  EXPECT_EQ(options.maxPendingStates, 77u);
  EXPECT_TRUE(logs.contains(
      "[warn] (interpreter): invalid KORVANEDB_TRAVERSAL_TIMEOUT_MS 'soon', using default 1234"));
  EXPECT_TRUE(
      logs.contains("[warn] (interpreter): invalid KORVANEDB_MAX_PENDING_STATES "
                    "'18446744073709551616', using default 77"));
}

TEST(TuningEnvironmentTest, ValidValuesOverrideAndOnlyTwoVariablesLogThem) {
  korvane::testing::LogCapture logs;
  MapEnvironment env({{"KORVANEDB_TRAVERSAL_TIMEOUT_MS", "18446744073709551615"},
                      {"KORVANEDB_MAX_PENDING_STATES", "2_000"},
                      {"KORVANEDB_RESULT_BUDGET_BYTES", "8_388_608"}});
  InterpretOptions options;
  options.environment = &env;
  applyTuningEnvironment(options);
  EXPECT_EQ(options.timeoutMs, 18446744073709551615u);
  EXPECT_EQ(options.maxPendingStates, 2000u);
  EXPECT_EQ(options.resultByteBudget, 8388608u);
  EXPECT_FALSE(logs.contains("KORVANEDB_RESULT_BUDGET_BYTES"));
  EXPECT_EQ(options.pageSize, 5000u);
  EXPECT_TRUE(logs.contains("[debug] (interpreter): KORVANEDB_MAX_PENDING_STATES=2000"));
  EXPECT_FALSE(logs.contains("KORVANEDB_TRAVERSAL_TIMEOUT_MS"));
  EXPECT_FALSE(logs.contains("KORVANEDB_PAGE_SIZE"));
}

TEST(TuningEnvironmentTest, UnsetVariablesChangeAndLogNothing) {
  korvane::testing::LogCapture logs;
  MapEnvironment env;
  InterpretOptions options;
  options.environment = &env;
  applyTuningEnvironment(options);
  EXPECT_EQ(options.pageSize, 5000u);
  EXPECT_EQ(options.timeoutMs, 30000u);
  EXPECT_EQ(options.maxPendingStates, 500000u);
  EXPECT_EQ(options.resultByteBudget, 256u << 20);
  EXPECT_TRUE(logs.lines().empty());
}

}  // namespace
}  // namespace korvane::query
