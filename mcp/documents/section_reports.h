#pragma once
// Judging what an assistant reports about one section against the extraction rules
// it was given, and the reply of a report call. A report is data: its texts are only
// measured, trimmed and, once accepted, stored encoded; nothing in it is followed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/json_value.h"

namespace korvane::mcp::documents {

// An accepted report, every text trimmed of spaces, tabs, CRs and LFs.
struct SectionReport {
  std::string summary;
  std::vector<std::string> facts;
  std::vector<std::string> questions;
  std::string when;
  std::string where;
};

// The member's text when it exists and is a string.
std::optional<std::string> jsonStringMember(const JsonValue& object, std::string_view key);
// The member's value when it exists and is an integer.
std::optional<std::int64_t> jsonIntegerMember(const JsonValue& object, std::string_view key);

// The trimmed, non-blank strings of an array member; absent or null is the empty
// list; none when the member is another kind or holds a non-string.
std::optional<std::vector<std::string>> readStringList(const JsonValue& object,
                                                       std::string_view key);

// The text before "\n---\nAnnotations", else before "\nAnnotations:", else all of it.
std::string_view textBeforeAnnotations(std::string_view text);

// Whether a line that is not blank, a heading, a bare number, date or time, or a page
// counter ("3 of 10") holds an ASCII digit.
bool containsNumbersOrDates(std::string_view text);

// One of the ten concept kinds, ASCII letters compared without case.
bool isKnownConceptKind(std::string_view kind);

// The report, or the reason it is rejected. `section` is the section's bytes;
// `light` says the document's folder is read without facts.
std::variant<SectionReport, std::string> parseSectionReport(const JsonValue& report,
                                                            std::string_view section, bool light);

struct Rejection {
  std::int64_t index = 0;
  std::string reason;
};

struct SubmitCounters {
  std::string status;
  std::uint64_t sectionsReported = 0;
  std::uint64_t sectionsTotal = 0;
  std::int64_t sectionsPresent = 0;
  std::uint64_t conceptsLinked = 0;
  std::uint64_t relationsAdded = 0;
  std::vector<Rejection> rejected;
  std::vector<Rejection> rejectedRelations;  // indexes are never negative
};

// The reply of rag_submit_concepts: one JSON object without whitespace.
std::string formatSubmitReply(const SubmitCounters& counters);

}  // namespace korvane::mcp::documents
