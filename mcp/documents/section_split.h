#pragma once
// Cutting a document's text into the sections an assistant reads and reports one by
// one. The result depends only on the bytes, so every tool that splits the same text
// numbers its sections alike: the index of a section is its position in the list.
//
// The text is not decoded and need not be UTF-8: a file's bytes are split as they
// stand. Whatever the bytes, the sections cover the text exactly once, in order: the
// first starts at 0, each starts where the one before ended, the last ends at the end
// of the text. Only a text that is empty or blank gives no sections.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::mcp::documents {

struct SectionSpan {
  // Byte offsets into the text; the section is [start, end).
  std::size_t start = 0;
  std::size_t end = 0;
  // At most kSectionTitleBytes bytes, never ending inside a UTF-8 sequence.
  std::string title;

  friend bool operator==(const SectionSpan&, const SectionSpan&) = default;
};

// A section longer than this is cut into parts.
inline constexpr std::size_t kSectionMaxBytes = 6'000;
// A piece shorter than this joins the section before it.
inline constexpr std::size_t kSectionMinBytes = 120;
inline constexpr std::size_t kSectionTitleBytes = 80;

std::vector<SectionSpan> splitSections(std::string_view text);

// "<title> (part <n>)": the title of the second and later parts of a long section.
std::string partTitle(std::string_view title, std::size_t part);

}  // namespace korvane::mcp::documents
