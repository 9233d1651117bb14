#include "mcp/tool_table.h"

#include <array>

#include "mcp/documents/document_dispatch.h"
#include "mcp/documents/document_tools.h"
#include "mcp/federation/federation_tools.h"
#include "mcp/memory/logic_prove.h"
#include "mcp/memory/read_tools.h"
#include "mcp/memory/save_batch.h"
#include "mcp/memory/write_tools.h"
#include "mcp/notes/note_tools.h"

namespace korvane::mcp {

namespace {

template <Result<ToolReply> (*Worker)(documents::RagToolContext&)>
Result<ToolReply> document(const ToolContext& context, const JsonValue& arguments) {
  return documents::runDocumentTool(context, Worker, arguments);
}

constexpr std::array<ToolEntry, 30> kTools = {{
    {.name = "memory_save",
     .group = ToolGroup::kMemory,
     .handler = memory::saveTool,
     .catalogue = R"json({
  "description": "Store or update a single entity in long-term memory. For 2+ entities, use memory_save_batch instead — it collapses N saves into one round trip.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "minLength": 1, "description": "Unique name of the entity"},
      "type": {"type": "string", "minLength": 1, "description": "Category (e.g. Person, Project)"},
      "body": {"type": "string", "description": "Optional free-form body content, up to about 8 MiB as sent (quotes and control characters count more); a larger one is refused with BodyTooLarge"}
    },
    "required": ["name", "type"]
  }
})json"},
    {.name = "federation_save",
     .group = ToolGroup::kMemory,
     .handler = memory::saveTool,
     .hiddenOnDesktop = true,
     .federation = true,
     .catalogue = R"json({
  "description": "Internal: saves a named entity locally on behalf of a --central peer's memory_share call. Not intended for direct AI use -- takes only structured name/type/body fields (no script), so unlike the retired memory_query it has no way to accept a destructive command.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "minLength": 1, "description": "Unique name of the entity"},
      "type": {"type": "string", "minLength": 1, "description": "Category (e.g. Person, Project)"},
      "body": {"type": "string", "description": "Optional free-form body content (any size)"}
    },
    "required": ["name", "type"]
  }
})json"},
    {.name = "memory_save_batch",
     .group = ToolGroup::kMemory,
     .handler = memory::saveBatch,
     .catalogue = R"json({
  "description": "Save multiple entities in one call. Always prefer over repeated memory_save calls when persisting 2+ nodes — reduces inference round trips from N to 1. An entity that cannot be saved (no name or type, an empty one, a body that is no string) refuses the whole batch, naming it; nothing is written then.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "entities": {
        "type": "array",
        "description": "Array of entities to save.",
        "items": {
          "type": "object",
          "properties": {
            "name": {"type": "string", "minLength": 1, "description": "Unique entity name"},
            "type": {"type": "string", "minLength": 1, "description": "Entity category"},
            "body": {"type": "string", "description": "Optional free-form body (markdown, any size)"}
          },
          "required": ["name", "type"]
        }
      },
      "relations": {
        "type": "array",
        "description": "Optional relationships to create after the entities are saved. Every endpoint must be an entity in this call or already in memory, or nothing is written.",
        "items": {
          "type": "object",
          "properties": {
            "source": {"type": "string"},
            "target": {"type": "string"},
            "relation": {"type": "string"},
            "properties": {"type": "object", "description": "Optional edge properties (see memory_relate)"}
          },
          "required": ["source", "target", "relation"]
        }
      }
    },
    "required": ["entities"]
  }
})json"},
    {.name = "memory_relate",
     .group = ToolGroup::kMemory,
     .handler = memory::relateTool,
     .catalogue = R"json({
  "description": "Connect two existing entities in memory.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "source": {"type": "string"},
      "target": {"type": "string"},
      "relation": {"type": "string", "description": "Type of relationship"},
      "properties": {
        "type": "object",
        "description": "Optional edge properties: string or number values. 'weight' (a number, default 1.0) is the strength of the relation. Relating the same source, relation and target again replaces the relation and its properties."
      }
    },
    "required": ["source", "target", "relation"]
  }
})json"},
    {.name = "memory_unrelate",
     .group = ToolGroup::kMemory,
     .handler = memory::unrelateTool,
     .catalogue = R"json({
  "description": "Remove one relationship between two entities (the edge source --relation--> target). Reports whether it existed.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "source": {"type": "string"},
      "target": {"type": "string"},
      "relation": {"type": "string", "description": "Type of relationship to remove"}
    },
    "required": ["source", "target", "relation"]
  }
})json"},
    {.name = "memory_edges",
     .group = ToolGroup::kMemory,
     .handler = memory::edgesTool,
     .catalogue = R"json({
  "description": "List the labeled relationships of one entity: relation, direction (out or in), the entity at the other end, and the edge properties. Lean and read-only (no bodies, no access counts): use it to walk the graph. Answers one page: when there are more than the page holds, the reply has next_offset; call again with offset set to it for the next page.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "description": "Entity name"},
      "relation": {"type": "string", "description": "Optional: only edges with this relation"},
      "direction": {"type": "string", "enum": ["out", "in"], "description": "Optional: out, in (default both)"},
      "offset": {"type": "integer", "minimum": 0, "description": "Optional: the next_offset of the previous page (default 0)"},
      "limit": {"type": "integer", "minimum": 1, "description": "Optional: at most this many edges in the page (default: as many as one reply holds)"}
    },
    "required": ["name"]
  }
})json"},
    {.name = "memory_supersede",
     .group = ToolGroup::kMemory,
     .handler = memory::supersedeTool,
     .catalogue = R"json({
  "description": "Update an existing entity's properties while preserving its identity.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "description": "Name of the entity to update"},
      "type": {"type": "string", "minLength": 1, "description": "New category/type for the entity"}
    },
    "required": ["name", "type"]
  }
})json"},
    {.name = "memory_search",
     .group = ToolGroup::kMemory,
     .handler = memory::searchTool,
     .catalogue = R"json({
  "description": "Search for entities by name (fuzzy match: any part of the name as it was written, letter case aside). Answers one page: when more match than the page holds, the reply has next_offset; call again with offset set to it for the next page. A body longer than a short preview is cut: the row then has body_bytes (its whole size) and a notice; memory_context of that name reads it whole.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {"type": "string"},
      "offset": {"type": "integer", "minimum": 0, "description": "Optional: the next_offset of the previous page (default 0)"},
      "limit": {"type": "integer", "minimum": 1, "description": "Optional: at most this many rows in the page (default: as many as one reply holds)"}
    },
    "required": ["query"]
  }
})json"},
    {.name = "federation_search",
     .group = ToolGroup::kMemory,
     .handler = memory::federationSearchTool,
     .hiddenOnDesktop = true,
     .federation = true,
     .catalogue = R"json({
  "description": "Internal: fuzzy-searches local memory by name on behalf of a --central peer's memory_fetch call. Not intended for direct AI use -- takes only a name-search query string (no script), so unlike the retired memory_query it has no way to accept a destructive command. Answers one page of rows with whole bodies, with next_offset when more match.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {"type": "string"},
      "offset": {"type": "integer", "minimum": 0, "description": "Optional: the next_offset of the previous page (default 0)"},
      "limit": {"type": "integer", "minimum": 1, "description": "Optional: at most this many rows in the page (default: as many as one reply holds)"}
    },
    "required": ["query"]
  }
})json"},
    {.name = "memory_list",
     .group = ToolGroup::kMemory,
     .handler = memory::listTool,
     .catalogue = R"json({
  "description": "List all stored entities, or only those of one type. Answers one page: when there are more than the page holds, the reply has next_offset; call again with offset set to it for the next page. A body longer than a short preview is cut: the row then has body_bytes (its whole size) and a notice; memory_context of that name reads it whole.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "type": {"type": "string", "description": "Optional: only entities of this type (the type given at memory_save)"},
      "offset": {"type": "integer", "minimum": 0, "description": "Optional: the next_offset of the previous page (default 0)"},
      "limit": {"type": "integer", "minimum": 1, "description": "Optional: at most this many rows in the page (default: as many as one reply holds)"}
    }
  }
})json"},
    {.name = "memory_hottest",
     .group = ToolGroup::kMemory,
     .handler = memory::hottestTool,
     .catalogue = R"json({
  "description": "Return the top N most-accessed memory nodes ranked by recency×frequency score (score = (access_count+1) * exp(-0.1 * age_days)). Use at session start to load working context without fetching everything.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "n": {"type": "integer", "description": "Maximum number of nodes to return (default 10)"}
    }
  }
})json"},
    {.name = "memory_context",
     .group = ToolGroup::kMemory,
     .handler = memory::contextTool,
     .catalogue = R"json({
  "description": "Retrieve the subgraph surrounding an entity: its body, its edges and its neighbouring entities (their bodies as short previews). A body too long for one reply is cut: the reply then gives body_bytes (its whole size), body_next_offset and a notice; call again with body_offset set to it for the rest. Neighbours or edges that do not fit are counted; memory_edges lists them all.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string"},
      "body_offset": {"type": "integer", "minimum": 0, "description": "Optional: the byte of the body to start from (default 0)"},
      "max_bytes": {"type": "integer", "minimum": 1, "description": "Optional: at most this many bytes of the body (at least one character is shown)"}
    },
    "required": ["name"]
  }
})json"},
    {.name = "memory_forget",
     .group = ToolGroup::kMemory,
     .handler = memory::forgetTool,
     .catalogue = R"json({
  "description": "Remove an entity from memory.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string"}
    },
    "required": ["name"]
  }
})json"},
    {.name = "memory_relabel",
     .group = ToolGroup::kMemory,
     .handler = memory::relabelTool,
     .catalogue = R"json({
  "description": "Change the label of an existing entity (e.g. 'Entity' -> 'Root').",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "description": "Name of the entity to relabel"},
      "label": {"type": "string", "description": "New label to apply"}
    },
    "required": ["name", "label"]
  }
})json"},
    {.name = "memory_query",
     .group = ToolGroup::kMemory,
     .handler = memory::queryTool,
     .catalogue = R"json({
  "description": "Execute a raw Gremlin query.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {"type": "string"}
    },
    "required": ["query"]
  }
})json"},
    {.name = "logic_prove",
     .group = ToolGroup::kMemory,
     .handler = memory::proveTool,
     .hiddenOnDesktop = true,
     .catalogue = R"json({
  "description": "Verify a logical assertion using the SMT solver (Z3). Expects a raw SMT-LIB v2 script.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "script": {"type": "string", "description": "The SMT-LIB v2 script to execute."}
    },
    "required": ["script"]
  }
})json"},
    {.name = "memory_share",
     .group = ToolGroup::kMemory,
     .handler = federation::shareMemory,
     .hiddenOnDesktop = true,
     .catalogue = R"json({
  "description": "Publish a local memory node to the central shared knowledge base. A type or body left out is read from local storage first. Requires --central to be configured.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "name": {"type": "string", "description": "Name of the entity to share"},
      "type": {"type": "string", "description": "Entity type (optional if node exists locally)"},
      "body": {"type": "string", "description": "Entity body (optional if node exists locally)"}
    },
    "required": ["name"]
  }
})json"},
    {.name = "memory_fetch",
     .group = ToolGroup::kMemory,
     .handler = federation::fetchMemory,
     .hiddenOnDesktop = true,
     .catalogue = R"json({
  "description": "Search the central shared knowledge base and optionally import results into local memory. Requires --central to be configured. Answers one page: when more match, the reply has next_offset; call again with offset set to it for the next page.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {"type": "string", "description": "Fuzzy name search query"},
      "import": {"type": "boolean", "description": "If true, save matching nodes into local memory (default false)"},
      "offset": {"type": "integer", "minimum": 0, "description": "Optional: the next_offset of the previous page (default 0)"}
    },
    "required": ["query"]
  }
})json"},
    {.name = "note_add", .group = ToolGroup::kNote, .handler = notes::noteAdd, .catalogue = R"json({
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
})json"},
    {.name = "note_list",
     .group = ToolGroup::kNote,
     .handler = notes::noteList,
     .catalogue = R"json({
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
})json"},
    {.name = "note_done",
     .group = ToolGroup::kNote,
     .handler = notes::noteDone,
     .catalogue = R"json({
  "description": "Mark a note done (done true, the default) or open again (done false). Do it when the user asks, or when what the note asks for has been done; the user sees it ticked in KorvaneDB Desktop. 'id' is a note's id as note_add and note_list give it. Anything that is not a note is refused and nothing changes. Marking a done note done again keeps its first done time.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "id": {"type": "integer"},
      "done": {"type": "boolean"}
    },
    "required": ["id"]
  }
})json"},
    {.name = "list_sources",
     .group = ToolGroup::kSource,
     .handler = documents::listSources,
     .catalogue = R"json({
  "description": "List the databases this server lets you query. They are read-only.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  }
})json"},
    {.name = "query_source",
     .group = ToolGroup::kSource,
     .handler = documents::querySource,
     .catalogue = R"json({
  "description": "Run a read-only Gremlin query on one of the listed data-source databases. A query that would write is refused and changes nothing.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "database": {"type": "string"},
      "query": {"type": "string"}
    },
    "required": ["database", "query"]
  }
})json"},
    {.name = "rag_status",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragStatus>,
     .catalogue = R"json({
  "description": "Counts of the documents, sections, concepts and relations in the RAG memory, and the folders you may read.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  }
})json"},
    {.name = "rag_list_documents",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragListDocuments>,
     .catalogue = R"json({
  "description": "List the documents (md, txt, rst, org, adoc, tex, and pdf when the app can read them) in the user's chosen folders with their status: new, changed, outdated (read under an older extraction contract), ingesting or ingested, and whether the folder is full or light. Memory notes that are documents are listed as 'memory:<note name>', and a deleted note as 'gone' (forget it with rag_forget_document). A deleted file, or one whose folder is no longer chosen, also lists as 'gone'.",
  "inputSchema": {
    "type": "object",
    "properties": {}
  }
})json"},
    {.name = "rag_begin_document",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragBeginDocument>,
     .catalogue = R"json({
  "description": "Start reading one document into the RAG memory: a file path, or 'memory:<note name>' for a memory note rag_list_documents lists. Returns the outline and the extraction instructions. Answers 'unchanged' for an ingested document that has not changed, and 'resume' with 'resume_from' (the first section not yet reported) when an earlier reading stopped partway; 'force' starts over. Then read the text with rag_read_sections and report it with rag_submit_concepts. The reply says whether the folder is Full or Light.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "path": {"type": "string"},
      "force": {"type": "boolean"}
    },
    "required": ["path"]
  }
})json"},
    {.name = "rag_read_sections",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragReadSections>,
     .catalogue = R"json({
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
})json"},
    {.name = "rag_submit_concepts",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragSubmitConcepts>,
     .catalogue = R"json({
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
})json"},
    {.name = "rag_search",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragSearch>,
     .catalogue = R"json({
  "description": "Search the user's documents. Use it before answering any question about the user's own writing, notes, past or projects. It matches concept names and synonyms and the facts, questions and summaries of sections, and returns files, section indexes and what matched; read the exact text with rag_read_sections.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "query": {"type": "string"},
      "limit": {"type": "integer"}
    },
    "required": ["query"]
  }
})json"},
    {.name = "rag_forget_document",
     .group = ToolGroup::kDocument,
     .handler = document<documents::ragForgetDocument>,
     .catalogue = R"json({
  "description": "Remove a document, its sections and the relations it asserted from the RAG memory. Concepts nothing mentions any more are removed too.",
  "inputSchema": {
    "type": "object",
    "properties": {
      "path": {"type": "string"}
    },
    "required": ["path"]
  }
})json"},
}};

}  // namespace

std::span<const ToolEntry> toolTable() { return kTools; }

const ToolEntry* findTool(std::string_view name) {
  for (const ToolEntry& tool : kTools) {
    if (tool.name == name) return &tool;
  }
  return nullptr;
}

}  // namespace korvane::mcp
