#pragma once
// The rows rag_search scores, in the order the engine returned them and in the form
// the scoring reads: concepts with their stored key and aliases, sections with each
// searched text decoded and lower-cased once. A call builds them from the rows it
// reads; the document memory keeps the last ones between calls, each under the
// commit mark taken before they were read, so a later call under an equal mark
// scores exactly the rows it would read again.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/backend.h"
#include "base/json_value.h"

namespace korvane::mcp::documents {

struct ConceptRow {
  std::int64_t id = 0;
  // The stored, percent-encoded key and aliases text.
  std::string key;
  std::string aliases;
  // The decoded "cname", or the decoded key when the row has no text name.
  std::string name;
};

class ConceptRows {
 public:
  // Adds the rows of an elementMap() result (with "t.id", "ckey", "cname" and
  // "aliases"): a row that is no object, whose "t.id" is no integer or whose "ckey" is
  // no text is left out; a missing or non-text "aliases" reads as the empty text.
  void addRows(const JsonValue& result);

  const std::vector<ConceptRow>& rows() const { return rows_; }
  // What the rows hold in memory, about.
  std::size_t bytes() const { return bytes_; }

 private:
  std::vector<ConceptRow> rows_;
  std::size_t bytes_ = 0;
};

// One searched text of a section: decoded, and its copy with A-Z lower-cased.
struct SectionText {
  std::string_view decoded;
  std::string_view lowered;
};

class SectionRows {
 public:
  // Adds the rows of a valueMap('pid', 'sidx', 'summary', 'facts', 'questions')
  // result (a value may also come bare rather than as a one-element list): a row
  // that is no object or whose "pid" is no text is left out; a missing or non-text
  // summary, facts or questions reads as the empty text, a non-integer "sidx" as 0.
  void addRows(const JsonValue& result);

  std::size_t size() const { return rows_.size(); }
  std::string_view pid(std::size_t row) const;
  std::int64_t index(std::size_t row) const { return rows_[row].index; }
  SectionText summary(std::size_t row) const { return text(rows_[row].firstText); }
  // The non-empty items of the bar lists, in stored order.
  std::size_t factCount(std::size_t row) const { return rows_[row].facts; }
  SectionText fact(std::size_t row, std::size_t item) const {
    return text(rows_[row].firstText + 1 + item);
  }
  std::size_t questionCount(std::size_t row) const { return rows_[row].questions; }
  SectionText question(std::size_t row, std::size_t item) const {
    return text(rows_[row].firstText + 1 + rows_[row].facts + item);
  }

  // What the rows hold in memory, about.
  std::size_t bytes() const;

 private:
  struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
  };
  struct Text {
    Span decoded;
    Span lowered;
  };
  struct Row {
    Span pid;
    std::int64_t index = 0;
    std::size_t firstText = 0;
    std::uint32_t facts = 0;
    std::uint32_t questions = 0;
  };

  void add(std::string_view pid, std::int64_t index, std::string_view summary,
           std::string_view facts, std::string_view questions);
  Span append(std::string_view bytes);
  // Appends the decoded text and, when it holds an upper-case letter, its lower-cased
  // copy.
  void addText(std::string_view encoded);
  std::uint32_t addItems(std::string_view list);
  SectionText text(std::size_t at) const;

  // Every text's bytes; rows and texts name them by offset.
  std::string storage_;
  std::vector<Text> texts_;
  std::vector<Row> rows_;
};

// Rows kept under the commit mark taken before they were read.
template <typename Rows>
class KeptRows {
 public:
  // None when nothing is kept under `mark`; a null pointer when the rows read under it
  // were too large to keep.
  std::optional<std::shared_ptr<const Rows>> find(const access::CommitMark& mark) const {
    std::lock_guard lock(mutex_);
    if (!mark_ || !(*mark_ == mark)) return std::nullopt;
    return rows_;
  }

  void keep(const access::CommitMark& mark, std::shared_ptr<const Rows> rows) {
    std::lock_guard lock(mutex_);
    mark_ = mark;
    rows_ = std::move(rows);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<access::CommitMark> mark_;
  std::shared_ptr<const Rows> rows_;
};

struct SearchRowCache {
  KeptRows<ConceptRows> concepts;
  KeptRows<SectionRows> sections;
  // Above these sizes rows serve the call that read them and are not kept; the calls
  // under the same mark then read only the rows that can score.
  std::size_t maxConceptBytes = std::size_t{16} << 20;
  std::size_t maxSectionBytes = std::size_t{64} << 20;
};

}  // namespace korvane::mcp::documents
