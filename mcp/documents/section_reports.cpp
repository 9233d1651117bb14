/*
 * Checks one section's report, given as parsed JSON, and builds the JSON text that answers a
 * submit call. parseSectionReport drives the first half: it pulls members out through the typed
 * readers, trims them, and tests them against size, count and content rules, returning at the
 * first rule that fails. The line helpers serve one of those rules, which asks for facts when the
 * section's own text holds figures. formatSubmitReply is independent of that and only turns
 * counters and rejections into text. No state is kept between calls.
 */
#include "mcp/documents/section_reports.h"

#include <array>

#include "base/ascii_digit.h"
#include "base/json_text.h"

namespace korvane::mcp::documents {

namespace {

constexpr std::string_view kBlanks = " \t\r\n";

// Returns a view into the given text, so the result lives no longer than that text. All-blank
// input gives an empty view; otherwise the last search must succeed because the first did. For " a
// b\n" the ends are 1 and 3, giving the 3 bytes "a b".
std::string_view trimmed(std::string_view text, std::string_view set = kBlanks) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

// Only A to Z change, whatever the locale; bytes of multi-byte UTF-8 characters pass through
// untouched.
char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A line that only states a number, date or time: digits and , - . / : and spaces.
bool isBareNumber(std::string_view line) {
  // No digit is required, so a rule such as "---" passes as well as "2024-05-01 10:30", while "5%"
  // does not. An empty line would pass too; the caller has excluded it.
  for (char c : line) {
    if (!isAsciiDigit(c) && c != ',' && c != '-' && c != '.' && c != '/' && c != ' ' && c != ':') {
      return false;
    }
  }
  return true;
}

// Digits, " of ", a digit: a page counter such as "3 of 10".
bool isPageCounter(std::string_view line) {
  std::size_t digits = 0;
  while (digits < line.size() && isAsciiDigit(line[digits])) ++digits;
  if (digits == 0) return false;
  const std::string_view rest = line.substr(digits);
  // For "3 of 10" the rest is " of 10" and rest[4] is '1'. The size test comes first to keep that
  // index in range; what follows the digit is not looked at.
  return rest.size() >= 5 && rest.starts_with(" of ") && isAsciiDigit(rest[4]);
}

// The trimmed text of a string member, empty when absent or another kind.
std::string trimmedMember(const JsonValue& object, std::string_view key) {
  auto text = jsonStringMember(object, key);
  // The result is a copy because the trimmed view points into the local text, which ends with this
  // call.
  return text ? std::string(trimmed(*text)) : std::string();
}

// Sizes are bytes, not characters, and an item of exactly the limit passes.
bool anyLongerThan(const std::vector<std::string>& items, std::size_t bytes) {
  for (const std::string& item : items) {
    if (item.size() > bytes) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> jsonStringMember(const JsonValue& object, std::string_view key) {
  if (!object.isObject()) return std::nullopt;
  const JsonValue* member = object.find(key);
  if (member == nullptr || !member->isString()) return std::nullopt;
  return member->asString();
}

std::optional<std::int64_t> jsonIntegerMember(const JsonValue& object, std::string_view key) {
  if (!object.isObject()) return std::nullopt;
  const JsonValue* member = object.find(key);
  if (member == nullptr || !member->isInteger()) return std::nullopt;
  return member->asInteger();
}

// Tells "nothing given" (an empty list) apart from "wrong shape" (none), so callers can reject
// only the second. One non-string item fails the whole list.
std::optional<std::vector<std::string>> readStringList(const JsonValue& object,
                                                       std::string_view key) {
  std::vector<std::string> out;
  const JsonValue* member = object.isObject() ? object.find(key) : nullptr;
  if (member == nullptr || member->isNull()) return out;
  if (!member->isArray()) return std::nullopt;
  for (const JsonValue& item : member->items()) {
    if (!item.isString()) return std::nullopt;
    const std::string_view text = trimmed(item.asString());
    // Blank strings are dropped here, so they do not count towards the limits callers put on the
    // list's size.
    if (!text.empty()) out.emplace_back(text);
  }
  return out;
}

std::string_view textBeforeAnnotations(std::string_view text) {
  std::size_t at = text.find("\n---\nAnnotations");
  // The second marker is searched for only when the first is nowhere in the text, even if it would
  // come earlier. Both begin with a line break, so a marker on the very first line does not cut.
  if (at == std::string_view::npos) at = text.find("\nAnnotations:");
  return at == std::string_view::npos ? text : text.substr(0, at);
}

// Goes line by line and stops at the first digit that counts. In "intro\n2024\nv2" the first line
// has no digit, the second is a bare number and is skipped, and the third gives true.
bool containsNumbersOrDates(std::string_view text) {
  std::size_t at = 0;
  while (at <= text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trimmed(text.substr(at, end - at), " \t\r");
    if (!line.empty() && line.front() != '#' && !isBareNumber(line) && !isPageCounter(line)) {
      for (char c : line) {
        if (isAsciiDigit(c)) return true;
      }
    }
    // The last line has no line break after it, so the loop must end here rather than step past
    // the end of the text.
    if (end == text.size()) break;
    at = end + 1;
  }
  return false;
}

bool isKnownConceptKind(std::string_view kind) {
  // Entries must stay lower case: only the caller's text is folded before comparing, so a capital
  // here would never match.
  static constexpr std::array<std::string_view, 10> kKinds = {
      "person", "place", "work",  "organization", "system",
      "event",  "era",   "topic", "term",         "decision"};
  for (std::string_view known : kKinds) {
    if (known.size() != kind.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < kind.size() && same; ++i) same = asciiLower(kind[i]) == known[i];
    if (same) return true;
  }
  return false;
}

// The order of the checks decides which reason is reported when several rules are broken. The
// concepts are checked but not copied into the result, so a caller that needs them must read them
// from the same JSON value.
std::variant<SectionReport, std::string> parseSectionReport(const JsonValue& report,
                                                            std::string_view section, bool light) {
  SectionReport out;
  // A report that is not an object ends here too, since the reader then gives none.
  auto summary = jsonStringMember(report, "summary");
  if (!summary || trimmed(*summary).empty()) return std::string("summary is missing");
  out.summary = std::string(trimmed(*summary));
  if (out.summary.size() > 300) return std::string("summary is longer than 200 characters");

  const JsonValue* concepts = report.isObject() ? report.find("concepts") : nullptr;
  if (concepts == nullptr) return std::string("concepts is missing: give 1 to 12");
  if (!concepts->isArray() || concepts->items().empty()) {
    return std::string("concepts is empty: give 1 to 12");
  }
  if (concepts->items().size() > 12) return std::string("more than 12 concepts");

  auto facts = readStringList(report, "facts");
  if (!facts) return std::string("facts must be an array of strings");
  if (light && !facts->empty()) return std::string("this folder is Light: leave facts out");
  if (facts->size() > 8) return std::string("more than 8 facts");
  if (anyLongerThan(*facts, 240)) return std::string("a fact is longer than 200 characters");

  auto questions = readStringList(report, "questions");
  if (!questions) return std::string("questions must be an array of strings");
  if (questions->size() > 6) return std::string("more than 6 questions");
  if (anyLongerThan(*questions, 160)) {
    return std::string("a question is longer than 120 characters");
  }
  // Shorter sections may come with no question or just one: at 299 bytes neither this check nor
  // the next applies, at 300 both do.
  if (section.size() >= 300 && questions->empty()) {
    return std::string("questions is empty: give 2 to 6 questions this section answers");
  }
  if (section.size() >= 300 && questions->size() == 1) {
    return std::string("one question is not enough: give 2 to 6 questions this section answers");
  }

  for (const JsonValue& item : concepts->items()) {
    // An item that is not an object still counts towards the 1 to 12 above but is passed over
    // here. A missing, non-string or blank kind is also let through; one unknown kind rejects the
    // whole report.
    if (!item.isObject()) continue;
    auto kind = jsonStringMember(item, "kind");
    if (kind && !trimmed(*kind).empty() && !isKnownConceptKind(trimmed(*kind))) {
      return std::string(
          "a concept's kind is not one of person, place, work, organization, system, event, "
          "era, topic, term, decision");
    }
  }
  // Light folders are exempt, as they may not send facts at all. Annotations are cut off first so
  // that digits found only there do not demand facts.
  if (facts->empty() && !light && containsNumbersOrDates(textBeforeAnnotations(section))) {
    return std::string("the section contains numbers or dates but facts is empty");
  }
  out.when = trimmedMember(report, "when");
  out.where = trimmedMember(report, "where");
  if (out.when.size() > 80 || out.where.size() > 80) {
    return std::string("when and where are at most 60 characters each");
  }
  // The lists are moved only now because the checks above still read them.
  out.facts = std::move(*facts);
  out.questions = std::move(*questions);
  return out;
}

std::string formatSubmitReply(const SubmitCounters& c) {
  std::string out = "{\"status\":";
  appendJsonString(out, c.status);
  out += ",\"sections_reported\":" + std::to_string(c.sectionsReported);
  out += ",\"sections_total\":" + std::to_string(c.sectionsTotal);
  out += ",\"sections_present\":" + std::to_string(c.sectionsPresent);
  out += ",\"concepts_linked\":" + std::to_string(c.conceptsLinked);
  out += ",\"relations_added\":" + std::to_string(c.relationsAdded);
  // Both lists share this writer, so their entries have the same shape; an empty list becomes []
  // and its key is still written.
  auto appendList = [&out](const std::vector<Rejection>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i > 0) out += ',';
      out += "{\"index\":" + std::to_string(list[i].index) + ",\"reason\":";
      appendJsonString(out, list[i].reason);
      out += '}';
    }
    out += ']';
  };
  out += ",\"rejected\":";
  appendList(c.rejected);
  out += ",\"rejected_relations\":";
  appendList(c.rejectedRelations);
  out += '}';
  return out;
}

}  // namespace korvane::mcp::documents
