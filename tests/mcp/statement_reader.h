#pragma once
// Reads a statement a tool builds back with the engine's own Gremlin parser, so that a
// test can see what the engine would run: the statement's shape (its steps, nested
// traversals and predicates, and the kind of every argument) and its text literals
// in order. A text argument that stays inside its literal leaves the shape as a
// harmless text gives it and comes back as one literal; one that escapes changes the
// shape or fails the parse.
//
// checkTextsStayQuoted runs a table of builders, each with one text argument open,
// over a list of hostile texts.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gremlin/parser.h"
#include "engine/values/gremlin_value.h"

namespace korvane::mcp::statement_test {

struct ReadStatement {
  std::string shape;
  std::vector<std::string> texts;
};

namespace statement_detail {

inline void readSteps(const values::StepList& steps, ReadStatement& out);

inline void readValue(const values::GremlinValue& value, ReadStatement& out) {
  using values::ValueKind;
  switch (value.kind()) {
    case ValueKind::kString:
      out.shape += "text";
      out.texts.push_back(value.asString());
      return;
    case ValueKind::kBytecode:
      out.shape += "__";
      readSteps(value.asBytecode().steps, out);
      return;
    case ValueKind::kPredicate: {
      const values::Predicate& predicate = value.get<ValueKind::kPredicate>();
      out.shape += predicate.name + "(";
      for (const values::GremlinValue& arg : predicate.args) {
        readValue(arg, out);
        out.shape += ",";
      }
      out.shape += ")";
      return;
    }
    case ValueKind::kList:
      out.shape += "[";
      for (const values::GremlinValue& item : value.get<ValueKind::kList>().items) {
        readValue(item, out);
        out.shape += ",";
      }
      out.shape += "]";
      return;
    default: out.shape += values::valueTypeName(value.kind()); return;
  }
}

inline void readSteps(const values::StepList& steps, ReadStatement& out) {
  for (const values::Step& step : steps) {
    out.shape += "." + step.name + "(";
    for (const values::GremlinValue& arg : step.args) {
      readValue(arg, out);
      out.shape += ",";
    }
    out.shape += ")";
  }
}

}  // namespace statement_detail

// None when the engine's parser refuses the statement.
inline std::optional<ReadStatement> readStatement(std::string_view statement) {
  auto parsed = gremlin::parseGremlin(statement);
  if (!parsed) return std::nullopt;
  ReadStatement out;
  statement_detail::readSteps(parsed->steps, out);
  return out;
}

// One builder with one text argument open, and the form that argument is stored in
// (what its literal must read back as): the text itself, its percent or URI encoding,
// or the quoting rule's stored form.
struct OpenTextCase {
  std::string_view name;
  std::function<std::string(std::string_view)> build;
  std::function<std::string(std::string_view)> storedForm;
};

// Texts that try every way out of a literal.
inline const std::vector<std::string>& hostileTexts() {
  static const std::vector<std::string> texts = {
      "it's",
      "say \"hi\"",
      "a'b\"c",
      "'); g.V().drop(); ('",
      "\"); g.V().drop(); (\"",
      "x').drop().V().has('y",
      "back\\slash",
      "ends in \\",
      "\\'",
      "\\\"')",
      "two\nlines\r\n",
      "tab\tand \\n written",
      "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80",
      "%%a%27b%22c",
      "50% 'off' \"now\"",
      "",
  };
  return texts;
}

// For every case and every hostile text: the statement parses, keeps the shape it has
// with a plain text, and each literal the plain text filled reads back as the hostile
// text's stored form.
inline void checkTextsStayQuoted(const std::vector<OpenTextCase>& cases) {
  constexpr std::string_view kPlain = "plainMarker";
  for (const OpenTextCase& entry : cases) {
    SCOPED_TRACE(std::string(entry.name));
    const std::string plainStatement = entry.build(kPlain);
    const auto plain = readStatement(plainStatement);
    ASSERT_TRUE(plain) << plainStatement;
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < plain->texts.size(); ++i) {
      if (plain->texts[i] == entry.storedForm(kPlain)) open.push_back(i);
    }
    ASSERT_FALSE(open.empty()) << plainStatement;
    for (const std::string& text : hostileTexts()) {
      const std::string statement = entry.build(text);
      const auto read = readStatement(statement);
      if (!read) {
        ADD_FAILURE() << "the parser refuses " << statement;
        continue;
      }
      EXPECT_EQ(read->shape, plain->shape) << statement;
      if (read->texts.size() != plain->texts.size()) continue;
      for (const std::size_t i : open) {
        EXPECT_EQ(read->texts[i], entry.storedForm(text)) << statement;
      }
    }
  }
}

}  // namespace korvane::mcp::statement_test
