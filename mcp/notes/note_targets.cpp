#include "mcp/notes/note_targets.h"

namespace korvane::mcp::notes {

namespace {

bool blankAfterTrim(std::string_view text) {
  return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<std::optional<NoteAbout>> parseNoteAbout(const JsonValue* about) {
  if (about == nullptr) return std::optional<NoteAbout>();
  if (!about->isObject()) return fail(Error::BadAbout);
  const JsonValue* concept_ = about->find("concept");
  const JsonValue* section = about->find("section");
  const JsonValue* memory = about->find("memory");
  if ((concept_ != nullptr) + (section != nullptr) + (memory != nullptr) != 1) {
    return fail(Error::BadAbout);
  }
  NoteAbout out;
  if (concept_ != nullptr) {
    if (!concept_->isString() || blankAfterTrim(concept_->asString())) {
      return fail(Error::BadAbout);
    }
    out.kind = AboutKind::kConcept;
    out.text = concept_->asString();
  } else if (memory != nullptr) {
    if (!memory->isString() || memory->asString().empty()) return fail(Error::BadAbout);
    out.kind = AboutKind::kMemory;
    out.text = memory->asString();
  } else {
    if (!section->isObject()) return fail(Error::BadAbout);
    const JsonValue* path = section->find("path");
    const JsonValue* index = section->find("index");
    if (path == nullptr || !path->isString() || path->asString().empty() || index == nullptr ||
        !index->isInteger() || index->asInteger() < 0) {
      return fail(Error::BadAbout);
    }
    out.kind = AboutKind::kSection;
    out.text = path->asString();
    out.index = index->asInteger();
  }
  return std::optional<NoteAbout>(std::move(out));
}

std::string formatTargetNotFound(std::string_view kindWord) {
  std::string out = "That ";
  out += kindWord;
  out += " was not found; nothing was written";
  return out;
}

}  // namespace korvane::mcp::notes
