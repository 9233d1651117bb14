// The usage guide, the document-memory paragraph and the schema of memory_save's
// "about" argument.

#include "mcp/catalogue_texts.h"

namespace korvane::mcp {

// The header's extern declaration gives this constant external linkage; without that include, a
// const at namespace scope would be private to this source and users of the header would fail to
// link. The pieces join into one literal, so a piece that ends in a blank instead of \n carries on
// the same output line. Tool names and the score formula are only words here and must be kept in
// step with the tools by hand. By that formula a node with access_count 4 and an age of 10 days
// scores 5 * exp(-1), about 1.84.
const std::string_view kUsageGuide =
    "## KorvaneDB Memory Server — Usage Guide\n"
    "\n"
    "### Session Start (run these in parallel before responding)\n"
    "1. `memory_search(\"WIP\")` — find any active/in-progress nodes.\n"
    "2. `memory_hottest(n=10)` — load the top 10 nodes by recency×frequency score.\n"
    "   Score = (access_count+1) * exp(-0.1 * age_days). Do NOT call `memory_list`\n"
    "   at session start — it pages through the entire store and is too expensive.\n"
    "\n"
    "### Saving context\n"
    "- Use `memory_save` for a single entity, `memory_save_batch` for 2+.\n"
    "- Save after any decision, scope change, or completed step — don't wait for EOL.\n"
    "- Always save to MCP (this server), not just local files. MCP is the source of truth.\n"
    "\n"
    "### Reading context\n"
    "- `memory_search(query)` — fuzzy name match; use for topic lookups mid-session.\n"
    "- `memory_context(name)` — body + neighbors for a specific entity (long bodies: follow "
    "body_next_offset).\n"
    "- `memory_hottest(n)` — top N nodes by access score; use to resume sessions.\n"
    "\n"
    "### Notes for the user\n"
    "- A note is for the user to see and act on; a memory is for your own recall "
    "(`memory_save`).\n"
    "- \"Make a note of that\" means `note_add`: it appears in KorvaneDB Desktop beside what it "
    "is about\n"
    "  (a document concept, a section or a memory node, or nothing).\n"
    "- `note_list` with status \"open\" shows what is still to do; `note_done` ticks one off.\n"
    "\n"
    "### Memory types\n"
    "- **Project** — active work, goals, decisions, next steps (decays fast — keep current).\n"
    "- **Feedback** — behavioral rules from the user (stable, long-lived).\n"
    "- **User** — who the user is, their preferences and expertise.\n"
    "- **Reference** — pointers to external systems (issue trackers, dashboards, repos, etc.).";

// The pieces join into a single line, so each one but the last needs its closing blank to keep two
// words apart.
const std::string_view kDocumentMemoryParagraph =
    "This server also holds the user's document memory. When the user asks about their own "
    "writing, notes, past or projects, call rag_search first, read the matching sections with "
    "rag_read_sections and answer from the text, saying where it came from. Search with several "
    "phrasings and synonyms. If what you learn is worth remembering about the user or the work, "
    "also record it with memory_save, and pass 'about' with the names of the document concepts "
    "it relates to so the memory is linked to them.";

// Line breaks between JSON tokens are white space to a parser, but one inside a quoted value would
// make the text invalid, so the long description stays on one line.
const std::string_view kAboutSchemaJson = R"json({
  "type": "array",
  "items": {"type": "string"},
  "description": "Names of document concepts this memory is about (as found by rag_search). The node is linked to those that exist; the answer lists any it could not find. Saving again replaces the links."
})json";

}  // namespace korvane::mcp
