#pragma once
// What a note is about: one concept, one document section or one memory, named by
// the "about" argument of note_add and note_list.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json_value.h"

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

// "That <kind word> was not found; nothing was written"
std::string formatTargetNotFound(std::string_view kindWord);

// The message a tool answers for BadAbout.
inline constexpr std::string_view kBadAboutMessage =
    "'about' must name exactly one target: concept, section ({path, index}) or memory";

}  // namespace korvane::mcp::notes
