#pragma once
// The "modern" graph in a fresh database, queried through the in-process script
// entry, with results as short texts (step_value_text.h).

#include <string>
#include <string_view>

#include "exec/step_value_text.h"
#include "query/script_fixture.h"
#include "support/modern_graph.h"

namespace korvane::exec::testing {

class ModernFixture : public query::testing::ScriptFixture {
 protected:
  void SetUp() override {
    ScriptFixture::SetUp();
    for (const auto& script : korvane::testing::modernGraphScripts()) run(script);
  }

  // The results of a script that must succeed, as one text.
  std::string text(std::string_view script) { return valuesText(run(script)); }
  // The same, with maps in key order.
  std::string sortedKeys(std::string_view script) { return sortedKeysText(run(script)); }
  // The same, results sorted.
  std::string unordered(std::string_view script) { return unorderedText(run(script)); }
};

}  // namespace korvane::exec::testing
