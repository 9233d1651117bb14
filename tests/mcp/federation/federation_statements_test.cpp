// The federation tools' own read: the name memory_share looks a type up by stays
// inside its literal, whatever it holds, as the engine's parser reads the statement.

#include "mcp/federation/federation_statements.h"

#include <gtest/gtest.h>

#include "mcp/memory/quoting.h"
#include "mcp/statement_reader.h"

namespace korvane::mcp::federation {
namespace {

TEST(FederationStatementsTest, TheSharedNameStaysInsideItsLiteral) {
  statement_test::checkTextsStayQuoted({
      {"shared type", [](auto t) { return sharedTypeStatement(t); },
       [](auto t) { return memory::storedText(t); }},
  });
  EXPECT_EQ(sharedTypeStatement("Ada"), "g.V().has('name', 'Ada').values('type')");
}

}  // namespace
}  // namespace korvane::mcp::federation
