// The extraction rules a section report is judged by, in their order, with the exact
// reasons; the number-and-date detector; and the reply of a report call.

#include "mcp/documents/section_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "base/json_value.h"

namespace korvane::mcp::documents {
namespace {

// A parse failure is recorded without stopping the test, and a default JsonValue goes on to the
// caller, so the remaining rows of a table still run. The streamed text shows which input was
// malformed.
JsonValue parsed(const std::string& text) {
  auto value = readJson(text, JsonReadRules{});
  EXPECT_TRUE(value) << text;
  return value ? std::move(*value) : JsonValue();
}

// Folds both outcomes into one string so that a table can check them with a single comparison. A
// string held in the result is the refusal reason, and the other alternative, a SectionReport,
// becomes "accepted".
std::string reasonOf(const std::string& report, std::string_view section, bool light = false) {
  auto result = parseSectionReport(parsed(report), section, light);
  if (auto* reason = std::get_if<std::string>(&result)) return *reason;
  return "accepted";
}

// Each row is meant to reach exactly one rule, so everything else in its report has to satisfy the
// rules before it. Two values recur for that purpose: the summary "s" and the single concept.
TEST(SectionReportTest, RulesInOrderWithTheirReasons) {
  // No digits and far fewer than 300 bytes, so neither the rule on numbers nor the one demanding
  // questions can fire in rows that test something else.
  const std::string shortSection = "plain words";
  // Questions become mandatory at this length: the same report is accepted for a section of 299
  // bytes and refused for one of 300.
  const std::string longSection(300, 'w');
  // The limits enforced are looser than the limits the reasons name. A summary of 250 bytes passes
  // and one of 301 is refused, yet the reason speaks of 200; likewise 241 against 200 for a fact
  // and 161 against 120 for a question.
  const std::string summary250(250, 's');
  const std::string summary301(301, 's');
  const std::string fact241(241, 'f');
  const std::string question161(161, 'q');
  // A bare member without braces, so it can be spliced into reports that are concatenated around a
  // generated string.
  const std::string c = R"("concepts":["Ada"])";
  struct Case {
    std::string report;
    std::string section;
    // True stands for a Light folder: a non-empty facts list is then refused, and a section with
    // numbers passes without facts.
    bool light;
    // Either "accepted" or the complete refusal text. Only the first broken rule is reported, so a
    // row also pins which rule comes first.
    std::string reason;
  };
  // Wrong types are not all treated alike. Concepts given as a string count as empty, null facts
  // count as absent, and facts given as a string are a type error. Thirteen numbers are refused
  // for their count, while a single number passes as a concept. Blank questions are dropped before
  // counting, so "  " and "why?" make one question, which is too few.
  const Case cases[] = {
      {R"({"concepts":["Ada"]})", shortSection, false, "summary is missing"},
      {R"({"summary":"  \n","concepts":["Ada"]})", shortSection, false, "summary is missing"},
      {R"({"summary":5,"concepts":["Ada"]})", shortSection, false, "summary is missing"},
      {"{\"summary\":\"" + summary250 + "\"," + c + "}", shortSection, false, "accepted"},
      {"{\"summary\":\"" + summary301 + "\"," + c + "}", shortSection, false,
       "summary is longer than 200 characters"},
      {R"({"summary":"s"})", shortSection, false, "concepts is missing: give 1 to 12"},
      {R"({"summary":"s","concepts":[]})", shortSection, false, "concepts is empty: give 1 to 12"},
      {R"({"summary":"s","concepts":"Ada"})", shortSection, false,
       "concepts is empty: give 1 to 12"},
      {R"({"summary":"s","concepts":[1,2,3,4,5,6,7,8,9,10,11,12,13]})", shortSection, false,
       "more than 12 concepts"},
      {R"({"summary":"s","concepts":[42],"facts":null})", shortSection, false, "accepted"},
      {R"({"summary":"s","concepts":["A"],"facts":"x"})", shortSection, false,
       "facts must be an array of strings"},
      {R"({"summary":"s","concepts":["A"],"facts":["a",1]})", shortSection, false,
       "facts must be an array of strings"},
      {R"({"summary":"s","concepts":["A"],"facts":[]})", shortSection, true, "accepted"},
      {R"({"summary":"s","concepts":["A"],"facts":["x"]})", shortSection, true,
       "this folder is Light: leave facts out"},
      {R"({"summary":"s","concepts":["A"],"facts":["1","2","3","4","5","6","7","8","9"]})",
       shortSection, false, "more than 8 facts"},
      {"{\"summary\":\"s\"," + c + ",\"facts\":[\"" + fact241 + "\"]}", shortSection, false,
       "a fact is longer than 200 characters"},
      {R"({"summary":"s","concepts":["A"],"questions":{}})", shortSection, false,
       "questions must be an array of strings"},
      {R"({"summary":"s","concepts":["A"],"questions":["1","2","3","4","5","6","7"]})",
       shortSection, false, "more than 6 questions"},
      {"{\"summary\":\"s\"," + c + ",\"questions\":[\"" + question161 + "\"]}", shortSection, false,
       "a question is longer than 120 characters"},
      {R"({"summary":"s","concepts":["A"]})", std::string(299, 'w'), false, "accepted"},
      {R"({"summary":"s","concepts":["A"]})", longSection, false,
       "questions is empty: give 2 to 6 questions this section answers"},
      {R"({"summary":"s","concepts":["A"],"questions":["  ","why?"]})", longSection, false,
       "one question is not enough: give 2 to 6 questions this section answers"},
      {R"({"summary":"s","concepts":[{"name":"Ada","kind":"Person"}]})", shortSection, false,
       "accepted"},
      {R"({"summary":"s","concepts":[{"name":"Rex","kind":"animal"}]})", shortSection, false,
       "a concept's kind is not one of person, place, work, organization, system, event, era, "
       "topic, term, decision"},
      {R"({"summary":"s","concepts":["A"]})", "Revenue rose 12% in 2023.", false,
       "the section contains numbers or dates but facts is empty"},
      {R"({"summary":"s","concepts":["A"]})", "Revenue rose 12% in 2023.", true, "accepted"},
      {R"({"summary":"s","concepts":["A"],"facts":["rose 12%"]})", "Revenue rose 12% in 2023.",
       false, "accepted"},
      {"{\"summary\":\"s\"," + c + ",\"when\":\"" + std::string(81, 'w') + "\"}", shortSection,
       false, "when and where are at most 60 characters each"},
      {"{\"summary\":\"s\"," + c + ",\"where\":\"  " + std::string(80, 'w') + "  \"}", shortSection,
       false, "accepted"},
  };
  // Several rows share the same report text and differ only in section or light, so the printed
  // report alone may not identify a failing row; the expected reason helps to tell them apart.
  for (const Case& t : cases) {
    EXPECT_EQ(reasonOf(t.report, t.section, t.light), t.reason) << t.report;
  }
}

// The blank fact disappears instead of being kept as an empty string, and a "where" that is a
// number reads as absent rather than causing a refusal.
TEST(SectionReportTest, AcceptedReportIsTrimmed) {
  auto result = parseSectionReport(
      parsed(R"({"summary":" s ","concepts":["A"],"facts":["  ","a"],"questions":[" q? "],)"
             R"("when":" 1900 ","where":5})"),
      "short", false);
  // This must be fatal: std::get below throws if the result holds a refusal reason instead.
  ASSERT_TRUE(std::holds_alternative<SectionReport>(result));
  const auto& report = std::get<SectionReport>(result);
  EXPECT_EQ(report.summary, "s");
  EXPECT_EQ(report.facts, std::vector<std::string>{"a"});
  EXPECT_EQ(report.questions, std::vector<std::string>{"q?"});
  EXPECT_EQ(report.when, "1900");
  EXPECT_EQ(report.where, "");
}

// A digit alone is not enough. Lines that are just a date, a time, a page count or a heading do
// not count, while a digit within ordinary words does. Each line is looked at, so "then in 1999 it
// fell" is found on the second one.
TEST(SectionReportTest, NumbersAndDates) {
  const std::pair<std::string_view, bool> cases[] = {
      {"2023-04-01", false},
      {"  12:30 ", false},
      {"3 of 10", false},
      {"3 of 10 pages", false},
      {"## 2023 results", false},
      {"Chapter 3", true},
      {"no digits here\n\n", false},
      {"first\nthen in 1999 it fell", true},
      {"", false},
  };
  for (const auto& [text, has] : cases) {
    EXPECT_EQ(containsNumbersOrDates(text), has) << text;
  }
  // The separator line goes together with the annotations, and so does the line break after the
  // body.
  EXPECT_EQ(textBeforeAnnotations("body\n---\nAnnotations\n12 notes"), "body");
  EXPECT_EQ(textBeforeAnnotations("body\nAnnotations: 12"), "body");
  // The only digits stand in the annotation, so cutting it off first keeps a page number from
  // making facts compulsory.
  EXPECT_FALSE(containsNumbersOrDates(textBeforeAnnotations("body\nAnnotations: page 12")));
  // Case is ignored, but the whole word has to match: "persons" is not taken for "person".
  EXPECT_TRUE(isKnownConceptKind("DECISION"));
  EXPECT_FALSE(isKnownConceptKind("persons"));
}

TEST(SectionReportTest, SubmitReplyText) {
  // Designated initializers must follow the order in which the members are declared, so reordering
  // the struct breaks this initializer.
  SubmitCounters counters{.status = "in_progress",
                          .sectionsReported = 1,
                          .sectionsTotal = 3,
                          .sectionsPresent = 2,
                          .conceptsLinked = 4,
                          .relationsAdded = 0,
                          .rejected = {{2, "summary is missing"}},
                          .rejectedRelations = {}};
  // Comparing the full string fixes the order of the keys and the absence of spaces, and shows
  // that an empty list is still written as [].
  EXPECT_EQ(formatSubmitReply(counters),
            R"({"status":"in_progress","sections_reported":1,"sections_total":3,)"
            R"("sections_present":2,"concepts_linked":4,"relations_added":0,)"
            R"("rejected":[{"index":2,"reason":"summary is missing"}],"rejected_relations":[]})");
  // A negative index must survive as a signed number, and the quote and the line break must come
  // out escaped for the reply to remain valid JSON.
  counters.rejected = {{-1, "say \"no\"\n"}};
  counters.rejectedRelations = {{0, "x"}};
  // The expected piece runs from the end of one list into the start of the next, so it also checks
  // that each rejection lands in its own list. In the raw string, \n is a backslash and a letter,
  // not a line break.
  EXPECT_NE(formatSubmitReply(counters).find(R"({"index":-1,"reason":"say \"no\"\n"}])"
                                             R"(,"rejected_relations":[{"index":0,"reason":"x"}])"),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::mcp::documents
