#pragma once
// The document tools behind the JSON-RPC handling the program uses: a memory database
// (memory_fixture.h), a chosen folder of the test's own, and helpers that write files
// and read the members of replies.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "base/json_value.h"
#include "mcp/data_sources.h"
#include "memory_fixture.h"

namespace korvane::mcp::testing {

class DocumentToolsTest : public MemoryToolsTest {
 protected:
  void SetUp() override {
    MemoryToolsTest::SetUp();
    std::filesystem::create_directories(dir_ / "docs");
    docs_ = std::filesystem::canonical(dir_ / "docs").string();
    memory_.folders = {docs_};
    sources_.documents = &memory_;
    context_->sources = &sources_;
  }

  // Writes `bytes` to `name` below the chosen folder; gives the file's path.
  std::string write(const std::string& name, std::string_view bytes) {
    const std::filesystem::path path = std::filesystem::path(docs_) / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path.string();
  }

 public:
  // The reply text parsed as JSON.
  static JsonValue parse(std::string_view text) {
    auto value = readJson(text, JsonReadRules{});
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : JsonValue();
  }

  // A JSON string literal of `text`, for arguments.
  static std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

 protected:
  // How many texts sent so far hold `fragment`.
  std::size_t sentWith(std::string_view fragment) const {
    std::size_t n = 0;
    for (const std::string& text : backend_->sent) {
      if (text.find(fragment) != std::string::npos) ++n;
    }
    return n;
  }

  std::string docs_;
  RagMemory memory_;
  DataSources sources_;
};

}  // namespace korvane::mcp::testing
