#pragma once
// What a note is about: one concept, one document section or one memory, named by
// the "about" argument of note_add and note_list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_text.h"
#include "base/json_value.h"
#include "mcp/tool_context.h"

namespace korvane::mcp::notes {

enum class AboutKind { kConcept, kSection, kMemory };

struct NoteAbout {
  AboutKind kind = AboutKind::kConcept;
  // The concept name, the section's document path or the memory's name, as given.
  std::string text;
  std::int64_t index = 0;  // section only
};

// None when `about` is absent; BadAbout unless it is an object naming exactly one
// target by its rules.
Result<std::optional<NoteAbout>> parseNoteAbout(const JsonValue* about);

// A resolved target: the vertex and what the note copies of it.
struct NoteTarget {
  std::int64_t id = 0;
  AboutKind kind = AboutKind::kConcept;
  // Concept: its display name; memory: the name as given; section: empty.
  std::string name;
  // Section only: the path and index as given, and what the section and its
  // document hold.
  std::string path;
  std::int64_t index = 0;
  std::string title;
  std::string pid;
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::string hash;
  // The first 200 code points of the title, or of the summary when it has none.
  std::string quote;
};

// "concept", "section" or "memory node"
std::string_view kindWord(AboutKind kind);

// Finds the vertex `about` names; none when it does not exist. Every stored or given
// text enters the queries quoted. A failure row fails with GraphError after `detail`
// is set.
Result<std::optional<NoteTarget>> resolveNoteTarget(const ToolContext& context,
                                                    const NoteAbout& about, std::string& detail);

// The target object of a resolved target: {"kind":"section","path","index","title"},
// {"kind":"concept","name"} or {"kind":"memory","name"}; null for none.
void writeNoteTarget(JsonWriter& writer, const NoteTarget* target);

// The target object of a note's annotates target, from its elementMap row, by its
// label; a Section's document path is read (one query).
Result<void> writeTargetRow(const ToolContext& context, JsonWriter& writer, const JsonValue& row,
                            std::string& detail);

// The number of code points of `text`, counted by UTF-8 lead bytes; a byte that
// cannot start a character counts as one.
std::size_t countCodePoints(std::string_view text);
// The first `count` code points of `text`, counted the same way.
std::string_view firstCodePoints(std::string_view text, std::size_t count);

// "That <kind word> was not found; nothing was written"
std::string formatTargetNotFound(std::string_view kindWord);

// The message a tool answers for BadAbout.
inline constexpr std::string_view kBadAboutMessage =
    "'about' must name exactly one target: concept, section ({path, index}) or memory";

}  // namespace korvane::mcp::notes
