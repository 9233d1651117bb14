#include "mcp/documents/section_split.h"

#include <optional>

#include "mcp/memory/text_codes.h"

namespace korvane::mcp::documents {

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool isBlankByte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool isBlank(std::string_view text) {
  for (char c : text) {
    if (!isBlankByte(c)) return false;
  }
  return true;
}

// `text` without the bytes of `set` at either end.
std::string_view trimSet(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return text.substr(first, last - first + 1);
}

// A fence line opens or closes a code block; inside one no line is a heading. A fence
// of either kind closes a block that the other kind opened.
bool isFenceLine(std::string_view line) {
  const std::size_t first = line.find_first_not_of(" \t");
  if (first == std::string_view::npos) return false;
  const std::string_view rest = line.substr(first);
  return rest.size() >= 3 && (rest.starts_with("```") || rest.starts_with("~~~"));
}

// The title of a Markdown heading line ("#" to "######", then a space), or none.
// A carriage return ending the line stays at the end of the title.
std::optional<std::string_view> headingTitle(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes < 1 || hashes > 6 || hashes >= line.size() || line[hashes] != ' ') {
    return std::nullopt;
  }
  return trimSet(line.substr(hashes), " \t#");
}

// Step 1: a section starts at each heading outside a fenced block, unless only blank
// text lies between it and the section before (that text joins the heading's section).
std::vector<SectionSpan> cutAtHeadings(std::string_view text) {
  std::vector<SectionSpan> out;
  std::size_t sectionStart = 0;
  std::string_view title;
  bool fenced = false;
  std::size_t lineStart = 0;
  while (lineStart <= text.size()) {
    std::size_t lineEnd = text.find('\n', lineStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    const std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (isFenceLine(line)) {
      fenced = !fenced;
    } else if (!fenced) {
      if (auto heading = headingTitle(line)) {
        if (lineStart > sectionStart &&
            !isBlank(text.substr(sectionStart, lineStart - sectionStart))) {
          out.push_back({sectionStart, lineStart, std::string(title)});
          sectionStart = lineStart;
        }
        title = *heading;
      }
    }
    if (lineEnd == text.size()) break;
    lineStart = lineEnd + 1;
  }
  if (!isBlank(text.substr(sectionStart))) {
    out.push_back({sectionStart, text.size(), std::string(title)});
  }
  return out;
}

// Where a section of more than kSectionMaxBytes bytes starting at `start` is cut: after
// the last blank line, else after the last line break, of its first kSectionMaxBytes
// bytes when that lies at least 2,001 bytes in; otherwise at the hard limit.
//
// The hard limit moves back to the start of a UTF-8 character. Text that is not UTF-8
// can hold a run of continuation bytes reaching back to the section's start; moving
// back then would leave nothing to cut off (and the split would never end), so the cut
// stays at the limit itself. Every cut lies after `start`.
std::size_t cutPosition(std::string_view text, std::size_t start) {
  std::size_t hard = start + kSectionMaxBytes;
  std::size_t back = hard;
  while (back > start && isContinuationByte(text[back])) --back;
  if (back > start) hard = back;

  constexpr std::size_t kSoftCutFloor = 2'001;
  const std::string_view window = text.substr(start, hard - start);
  const std::size_t pair = window.rfind("\n\n");
  if (pair != std::string_view::npos) {
    return pair >= kSoftCutFloor ? start + pair + 2 : hard;
  }
  const std::size_t single = window.rfind('\n');
  if (single != std::string_view::npos && single >= kSoftCutFloor) return start + single + 1;
  return hard;
}

// Step 2: long sections into parts; the second and later parts carry "(part <n>)".
void cutLongSections(std::string_view text, const std::vector<SectionSpan>& sections,
                     std::vector<SectionSpan>& out) {
  for (const SectionSpan& section : sections) {
    std::size_t start = section.start;
    std::size_t part = 1;
    auto titleOf = [&](std::size_t n) {
      return n == 1 ? section.title : partTitle(section.title, n);
    };
    while (section.end - start > kSectionMaxBytes) {
      const std::size_t cut = cutPosition(text, start);
      out.push_back({start, cut, titleOf(part)});
      ++part;
      start = cut;
    }
    out.push_back({start, section.end, titleOf(part)});
  }
}

// Step 3: a short piece joins the section before it while that stays within the limit.
std::vector<SectionSpan> foldShortPieces(std::vector<SectionSpan> pieces) {
  std::vector<SectionSpan> out;
  for (SectionSpan& piece : pieces) {
    if (!out.empty() && piece.end - piece.start < kSectionMinBytes &&
        piece.end - out.back().start <= kSectionMaxBytes) {
      out.back().end = piece.end;
    } else {
      out.push_back(std::move(piece));
    }
  }
  return out;
}

// Step 4: an untitled section takes its first line that holds more than blanks and
// "#"; every title is cut to kSectionTitleBytes.
void finishTitles(std::string_view text, std::vector<SectionSpan>& sections) {
  for (SectionSpan& section : sections) {
    if (section.title.empty()) {
      std::string_view rest = text.substr(section.start, section.end - section.start);
      for (;;) {
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view line = rest.substr(0, lineEnd);
        const std::string_view trimmed = trimSet(line, "\t\r #");
        if (!trimmed.empty()) {
          section.title = std::string(trimmed);
          break;
        }
        if (lineEnd == std::string_view::npos) break;
        rest.remove_prefix(lineEnd + 1);
      }
    }
    section.title = memory::truncateUtf8(section.title, kSectionTitleBytes);
  }
}

}  // namespace

std::string partTitle(std::string_view title, std::size_t part) {
  std::string out(title);
  out += " (part ";
  out += std::to_string(part);
  out += ')';
  return out;
}

std::vector<SectionSpan> splitSections(std::string_view text) {
  std::vector<SectionSpan> pieces;
  cutLongSections(text, cutAtHeadings(text), pieces);
  std::vector<SectionSpan> sections = foldShortPieces(std::move(pieces));
  finishTitles(text, sections);
  return sections;
}

}  // namespace korvane::mcp::documents
