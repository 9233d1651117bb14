#pragma once
// The rows rag_search scores, in the order the engine returned them and in the form
// the scoring reads: concepts with their stored key and aliases, sections with each
// searched text decoded and lower-cased once. A call builds them from the rows it
// reads; the document memory keeps the last ones between calls, each under the
// commit mark taken before they were read, so a later call under an equal mark
// scores exactly the rows it would read again.
//
// Every commit to the store makes a new mark, the memory tools' own bookkeeping
// included. While kept rows get used, a call under a new mark reads every row and
// keeps it; once kept rows went unused (a write came between every two calls), a call
// under a new mark reads only the rows that can score, as a call without a mark
// does, and every row is read and kept by the next call that finds the same mark.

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

// What is known of the rows under one commit mark.
enum class KeptState : std::uint8_t {
  kUnknown,   // nothing: the mark is new here
  kSeen,      // a call read under it and kept nothing
  kTooLarge,  // a call read every row under it, too large to keep
  kKept,      // the rows are kept
};

template <typename Rows>
struct KeptLookup {
  KeptState state = KeptState::kUnknown;
  // Set for kKept.
  std::shared_ptr<const Rows> rows;
  // For kUnknown: whether to read every row and keep it now. Yes at first, and while
  // the rows kept under the last mark served a call; no after rows no call used, or
  // no rows kept, so a store that changes between every two calls costs each call
  // only the rows that can score.
  bool keepNow = false;
};

// The rows of one kind kept under the commit mark taken before they were read, or
// what else is known under that mark.
template <typename Rows>
class KeptRows {
 public:
  KeptLookup<Rows> find(const access::CommitMark& mark) {
    std::lock_guard lock(mutex_);
    if (!mark_ || !(*mark_ == mark)) {
      return {KeptState::kUnknown, nullptr, !mark_ || (state_ == KeptState::kKept && used_)};
    }
    if (state_ == KeptState::kKept) used_ = true;
    return {state_, rows_, false};
  }

  // Notes that a call read under `mark` and kept nothing (what was kept under another
  // mark goes).
  void seen(const access::CommitMark& mark) { set(mark, KeptState::kSeen, nullptr); }

  // Keeps the rows read under `mark`; none when they were too large.
  void keep(const access::CommitMark& mark, std::shared_ptr<const Rows> rows) {
    const KeptState state = rows ? KeptState::kKept : KeptState::kTooLarge;
    set(mark, state, std::move(rows));
  }

 private:
  void set(const access::CommitMark& mark, KeptState state, std::shared_ptr<const Rows> rows) {
    std::lock_guard lock(mutex_);
    mark_ = mark;
    state_ = state;
    rows_ = std::move(rows);
    used_ = false;
  }

  std::mutex mutex_;
  std::optional<access::CommitMark> mark_;
  KeptState state_ = KeptState::kUnknown;
  std::shared_ptr<const Rows> rows_;
  // The kept rows served a call after the one that read them.
  bool used_ = false;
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
