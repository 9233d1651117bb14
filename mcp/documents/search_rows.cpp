/*
 * Turns engine results into compact rows for scoring. Concept rows own their strings, while
 * section rows put all their text into one buffer and refer to it by offset, because the buffer
 * moves as it grows. For each section the summary comes first in the text table, then the facts,
 * then the questions; the accessors in the header compute positions from that order. Views handed
 * out stay valid only until more rows are added.
 */
#include "mcp/documents/search_rows.h"

#include <algorithm>
#include <span>

#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

// A list of no items or of several counts as a missing value, so the callers fall back to their
// defaults.
const JsonValue* member(const JsonValue& row, std::string_view key) {
  const JsonValue* value = row.find(key);
  // valueMap() gives each value as a one-element list.
  if (value != nullptr && value->isArray()) {
    return value->items().size() == 1 ? &value->items().front() : nullptr;
  }
  return value;
}

std::string_view textOr(const JsonValue* value, std::string_view otherwise) {
  return value != nullptr && value->isString() ? std::string_view(value->asString()) : otherwise;
}

bool hasUpper(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

void ConceptRows::addRows(const JsonValue& result) {
  if (!result.isArray()) return;
  rows_.reserve(rows_.size() + result.items().size());
  for (const JsonValue& row : result.items()) {
    if (!row.isObject()) continue;
    const JsonValue* id = row.find("t.id");
    const JsonValue* key = row.find("ckey");
    if (id == nullptr || !id->isInteger() || key == nullptr || !key->isString()) continue;
    ConceptRow entry;
    entry.id = id->asInteger();
    entry.key = key->asString();
    entry.aliases = textOr(row.find("aliases"), "");
    // The key is set before this line because it stands in for a missing name, and either one is
    // decoded here.
    entry.name = memory::percentDecode(textOr(row.find("cname"), entry.key));
    // Capacity is counted rather than length, since that is what the strings reserve. The sum is
    // approximate: short strings may live inside the row itself.
    bytes_ += sizeof(ConceptRow) + entry.key.capacity() + entry.aliases.capacity() +
              entry.name.capacity();
    rows_.push_back(std::move(entry));
  }
}

void SectionRows::addRows(const JsonValue& result) {
  if (!result.isArray()) return;
  rows_.reserve(rows_.size() + result.items().size());
  for (const JsonValue& row : result.items()) {
    if (!row.isObject()) continue;
    const JsonValue* pid = member(row, "pid");
    if (pid == nullptr || !pid->isString()) continue;
    const JsonValue* index = member(row, "sidx");
    add(pid->asString(), index != nullptr && index->isInteger() ? index->asInteger() : 0,
        textOr(member(row, "summary"), ""), textOr(member(row, "facts"), ""),
        textOr(member(row, "questions"), ""));
  }
  // Kept rows stay for many calls: give back what the growth left unused.
  storage_.shrink_to_fit();
  // Shrinking may move the buffers, which offsets survive and stored pointers would not.
  texts_.shrink_to_fit();
  rows_.shrink_to_fit();
}

std::string_view SectionRows::pid(std::size_t row) const {
  const Span span = rows_[row].pid;
  return std::string_view(storage_).substr(span.at, span.size);
}

std::size_t SectionRows::bytes() const {
  return storage_.capacity() + texts_.capacity() * sizeof(Text) + rows_.capacity() * sizeof(Row);
}

void SectionRows::add(std::string_view pid, std::int64_t index, std::string_view summary,
                      std::string_view facts, std::string_view questions) {
  Row row;
  row.pid = append(pid);
  row.index = index;
  // Must be taken before the summary is added. If it is 10, with 2 facts and 3 questions, the
  // summary is text 10, the facts 11 and 12, and the questions 13 to 15.
  row.firstText = texts_.size();
  addText(summary);
  row.facts = addItems(facts);
  row.questions = addItems(questions);
  rows_.push_back(row);
}

SectionRows::Span SectionRows::append(std::string_view bytes) {
  const Span span{storage_.size(), bytes.size()};
  storage_.append(bytes);
  return span;
}

void SectionRows::addText(std::string_view encoded) {
  const std::string decoded = memory::percentDecode(encoded);
  Text text;
  text.decoded = append(decoded);
  // Without capital letters both spans name the same bytes, which saves a second copy. Only A-Z is
  // lowered, so the byte length never changes.
  text.lowered = text.decoded;
  if (hasUpper(decoded)) {
    text.lowered = append(decoded);
    for (char& c : std::span(storage_).subspan(text.lowered.at, text.lowered.size)) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
  }
  texts_.push_back(text);
}

// Splits before decoding, so a bar that is percent-encoded inside an item does not divide it.
// Empty items are skipped and not counted: "a||b" gives 2.
std::uint32_t SectionRows::addItems(std::string_view list) {
  std::uint32_t count = 0;
  std::size_t at = 0;
  while (at < list.size()) {
    std::size_t end = list.find('|', at);
    if (end == std::string_view::npos) end = list.size();
    if (end > at) {
      addText(list.substr(at, end - at));
      ++count;
    }
    at = end + 1;
  }
  return count;
}

SectionText SectionRows::text(std::size_t at) const {
  const Text& text = texts_[at];
  const std::string_view all(storage_);
  return {all.substr(text.decoded.at, text.decoded.size),
          all.substr(text.lowered.at, text.lowered.size)};
}

}  // namespace korvane::mcp::documents
