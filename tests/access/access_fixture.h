#pragma once
// An embedded engine over a fresh data folder, with one database "default", for the
// tests of the engine access.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "access/environment.h"
#include "access/local_backend.h"
#include "engine/storage/registry.h"
#include "support/temp_dir.h"

namespace korvane::access::testing {

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = storage::Registry::init(dir_.str(), 64ull << 20, std::nullopt);
    ASSERT_TRUE(opened) << errorName(opened.error());
    registry_ = std::move(*opened);
    env_.registry = registry_.get();
  }

  storage::Registry& registry() { return *registry_; }
  korvanedb_env* env() { return &env_; }

  // The answer of korvanedb_query as a string; "NULL" for none.
  std::string cQuery(const char* database, const char* text, bool readOnly = false) {
    char* answer = readOnly ? korvanedb_query_readonly(&env_, database, text)
                            : korvanedb_query(&env_, database, text);
    if (answer == nullptr) return "NULL";
    std::string out(answer);
    korvanedb_free(answer);
    return out;
  }

  korvane::testing::TempDir dir_;
  std::unique_ptr<storage::Registry> registry_;
  korvanedb_env env_;
};

}  // namespace korvane::access::testing
