// The note, data-source and document tools of the catalogue, the schema of
// memory_save's "about" argument, and the usage guide.

#include "mcp/catalogue_texts.h"

namespace korvane::mcp {

const std::string_view kUsageGuide =
    "## KorvaneDB Memory Server — Usage Guide\n"
    "\n"
    "### Session Start (run these in parallel before responding)\n"
    "1. `memory_search(\"WIP\")` — find any active/in-progress nodes.\n"
    "2. `memory_hottest(n=10)` — load the top 10 nodes by recency×frequency score.\n"
    "   Score = (access_count+1) * exp(-0.1 * age_days). Do NOT call `memory_list`\n"
    "   at session start — it loads the entire store and is too expensive.\n"
    "\n"
    "### Saving context\n"
    "- Use `memory_save` for a single entity, `memory_save_batch` for 2+.\n"
    "- Save after any decision, scope change, or completed step — don't wait for EOL.\n"
    "- Always save to MCP (this server), not just local files. MCP is the source of truth.\n"
    "\n"
    "### Reading context\n"
    "- `memory_search(query)` — fuzzy name match; use for topic lookups mid-session.\n"
    "- `memory_context(name)` — full body + neighbors for a specific entity.\n"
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

const std::string_view kDocumentMemoryParagraph =
    "This server also holds the user's document memory. When the user asks about their own "
    "writing, notes, past or projects, call rag_search first, read the matching sections with "
    "rag_read_sections and answer from the text, saying where it came from. Search with several "
    "phrasings and synonyms. If what you learn is worth remembering about the user or the work, "
    "also record it with memory_save, and pass 'about' with the names of the document concepts "
    "it relates to so the memory is linked to them.";

const std::string_view kAboutSchemaJson = R"json({
  "type": "array",
  "items": {"type": "string"},
  "description": "Names of document concepts this memory is about (as found by rag_search). The node is linked to those that exist; the answer lists any it could not find. Saving again replaces the links."
})json";

const std::string_view kNoteToolsJson = R"json([
  {
    "name": "note_add",
    "description": "Write a note for the user: something they should see and may act on later (a follow-up, a question to answer, something to check; what 'make a note of that' means). It appears in KorvaneDB Desktop beside what it is about, marked as yours. A note is for the user; a memory is for you (memory_save). 'about' names what the note is about: a document concept, a section of a document or a memory node; without it the note stands alone. A target that does not exist is an error and nothing is written. Text longer than 20000 bytes is cut.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "text": {"type": "string"},
        "about": {
          "type": "object",
          "description": "Give exactly one: concept (a concept's name as rag_search shows it), section ({path, index} as rag_search returns them) or memory (the name of a memory node).",
          "properties": {
            "concept": {"type": "string"},
            "section": {
              "type": "object",
              "properties": {
                "path": {"type": "string"},
                "index": {"type": "integer"}
              },
              "required": ["path", "index"]
            },
            "memory": {"type": "string"}
          }
        }
      },
      "required": ["text"]
    }
  },
  {
    "name": "note_list",
    "description": "List notes, newest first, the user's and yours: id, text, author (user or assistant), created and updated (seconds since 1970), what each is about (null for a note that stands alone or whose target is gone), and done (true or false; done_at, in seconds since 1970, once it is). 'status' is open, done or all (default all); \"open\" shows what is still to do. 'about', in the forms of note_add, keeps only the notes about that target. 'limit' defaults to 50, at most 200, counted after the status filter. Read-only.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "status": {"type": "string", "enum": ["open", "done", "all"]},
        "about": {
          "type": "object",
          "properties": {
            "concept": {"type": "string"},
            "section": {
              "type": "object",
              "properties": {
                "path": {"type": "string"},
                "index": {"type": "integer"}
              },
              "required": ["path", "index"]
            },
            "memory": {"type": "string"}
          }
        },
        "limit": {"type": "integer"}
      }
    }
  },
  {
    "name": "note_done",
    "description": "Mark a note done (done true, the default) or open again (done false). Do it when the user asks, or when what the note asks for has been done; the user sees it ticked in KorvaneDB Desktop. 'id' is a note's id as note_add and note_list give it. Anything that is not a note is refused and nothing changes. Marking a done note done again keeps its first done time.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "id": {"type": "integer"},
        "done": {"type": "boolean"}
      },
      "required": ["id"]
    }
  }
])json";

const std::string_view kSourceToolsJson = R"json([
  {
    "name": "list_sources",
    "description": "List the databases this server lets you query. They are read-only.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "query_source",
    "description": "Run a read-only Gremlin query on one of the listed data-source databases. A query that would write is refused and changes nothing.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "database": {"type": "string"},
        "query": {"type": "string"}
      },
      "required": ["database", "query"]
    }
  }
])json";

const std::string_view kDocumentToolsJson = R"json([
  {
    "name": "rag_status",
    "description": "Counts of the documents, sections, concepts and relations in the RAG memory, and the folders you may read.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "rag_list_documents",
    "description": "List the documents (md, txt, rst, org, adoc, tex, and pdf when the app can read them) in the user's chosen folders with their status: new, changed, outdated (read under an older extraction contract), ingesting or ingested, and whether the folder is full or light. Memory notes that are documents are listed as 'memory:<note name>', and a deleted note as 'gone' (forget it with rag_forget_document). A deleted file, or one whose folder is no longer chosen, also lists as 'gone'.",
    "inputSchema": {
      "type": "object",
      "properties": {}
    }
  },
  {
    "name": "rag_begin_document",
    "description": "Start reading one document into the RAG memory: a file path, or 'memory:<note name>' for a memory note rag_list_documents lists. Returns the outline and the extraction instructions. Answers 'unchanged' for an ingested document that has not changed, and 'resume' with 'resume_from' (the first section not yet reported) when an earlier reading stopped partway; 'force' starts over. Then read the text with rag_read_sections and report it with rag_submit_concepts. The reply says whether the folder is Full or Light.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {"type": "string"},
        "force": {"type": "boolean"}
      },
      "required": ["path"]
    }
  },
  {
    "name": "rag_read_sections",
    "description": "Read the text of sections of a document begun with rag_begin_document. Returns up to 'count' sections starting at index 'from' (limited to about 30000 characters) and the next index to read.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {"type": "string"},
        "from": {"type": "integer"},
        "count": {"type": "integer"}
      },
      "required": ["path"]
    }
  },
  {
    "name": "rag_submit_concepts",
    "description": "Report what sections are about. 'sections' is [{index, summary, concepts:[{name, kind?, aliases?}], facts?:[string], questions:[string], when?, where?}], 'relations' is [{from, to, type?}] between concept names, and 'extractor' (required) is the name of the model that reports. Report only sections read with rag_read_sections. A section that breaks the extraction rules comes back in 'rejected', and a relation that cannot be stored in 'rejected_relations'. Sending a section again replaces it. The document is complete when every section has been reported.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {"type": "string"},
        "hash": {"type": "string"},
        "extractor": {"type": "string"},
        "sections": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "index": {"type": "integer"},
              "summary": {"type": "string"},
              "concepts": {
                "type": "array",
                "items": {
                  "type": "object",
                  "properties": {
                    "name": {"type": "string"},
                    "kind": {"type": "string"},
                    "aliases": {"type": "array", "items": {"type": "string"}}
                  },
                  "required": ["name"]
                }
              },
              "facts": {"type": "array", "items": {"type": "string"}},
              "questions": {"type": "array", "items": {"type": "string"}},
              "when": {"type": "string"},
              "where": {"type": "string"}
            },
            "required": ["index", "summary", "concepts"]
          }
        },
        "relations": {
          "type": "array",
          "items": {
            "type": "object",
            "properties": {
              "from": {"type": "string"},
              "to": {"type": "string"},
              "type": {"type": "string"}
            },
            "required": ["from", "to"]
          }
        }
      },
      "required": ["path", "hash", "extractor", "sections"]
    }
  },
  {
    "name": "rag_search",
    "description": "Search the user's documents. Use it before answering any question about the user's own writing, notes, past or projects. It matches concept names and synonyms and the facts, questions and summaries of sections, and returns files, section indexes and what matched; read the exact text with rag_read_sections.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "query": {"type": "string"},
        "limit": {"type": "integer"}
      },
      "required": ["query"]
    }
  },
  {
    "name": "rag_forget_document",
    "description": "Remove a document, its sections and the relations it asserted from the RAG memory. Concepts nothing mentions any more are removed too.",
    "inputSchema": {
      "type": "object",
      "properties": {
        "path": {"type": "string"}
      },
      "required": ["path"]
    }
  }
])json";

}  // namespace korvane::mcp
