#pragma once
// The memory tools with a document memory open, over a small document graph written
// with the document memory's own statements: documents, their sections, concepts
// with aliases and the sections' mentions of them.

#include <cstdint>
#include <string>
#include <string_view>

#include "mcp/data_sources.h"
#include "mcp/documents/document_statements.h"
#include "mcp/memory/result_readers.h"
#include "mcp/memory_fixture.h"

namespace korvane::mcp::testing {

class DocumentGraphTest : public MemoryToolsTest {
 protected:
  void SetUp() override {
    MemoryToolsTest::SetUp();
    sources_.documents = &rag_;
    context_->sources = &sources_;
  }

  // The id a creating statement answers.
  std::int64_t created(std::string_view statement) {
    const std::string result = gremlin(statement);
    auto id = memory::firstResultId(result);
    EXPECT_TRUE(id && *id) << statement << " -> " << result;
    return id && *id ? **id : -1;
  }

  std::int64_t addDocument(std::string_view pid, std::string_view path) {
    documents::DocumentWrite document;
    document.pid = pid;
    document.path = path;
    document.hash = "ab12";
    return created(documents::createDocumentStatement(document));
  }

  std::int64_t addSection(std::string_view pid, std::int64_t index, std::string_view title,
                          std::string_view summary, std::int64_t start = 0, std::int64_t end = 0) {
    documents::SectionWrite section;
    section.pid = pid;
    section.index = index;
    section.title = title;
    section.summary = summary;
    section.start = start;
    section.end = end;
    return created(documents::addSection(section));
  }

  // `aliases` as stored: "|a|b|", or empty.
  std::int64_t addConcept(std::string_view key, std::string_view name,
                          std::string_view aliases = "") {
    return created(documents::newConceptStatement(key, name, aliases, "thing"));
  }

  void mention(std::int64_t section, std::int64_t conceptId) {
    gremlin(documents::addMentionsEdge(section, conceptId));
  }

  RagMemory rag_;
  DataSources sources_;
};

}  // namespace korvane::mcp::testing
