// import_file: CSV, GraphSON and APOC files of the exchange folder loaded through the
// bulk loaders, with progress records before the one reply.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "server/tesk_test_stream.h"
#include "support/log_capture.h"

namespace korvane::server::admin {
namespace {

namespace fs = std::filesystem;
using testing::teskFrame;
using testing::TeskServerFixture;

// Drives the import_file admin command end to end: each test writes a file into the exchange
// folder, sends the JSON command as one admin frame and checks the texts that come back. Where
// stored data matters, the test then opens the database and counts its vertices. Imports that name
// the same db_name within a test add to one database, so later expectations build on earlier
// loads.
class ImportFileTest : public TeskServerFixture {
 protected:
  // The string payloads of the result frames, then "error:<Name>" for an error frame;
  // the exchange must end with an end frame.
  std::vector<std::string> run(const std::string& command) {
    auto exchange = serveFrames({teskFrame(wire::TeskMessageType::kAdmin, command)});
    std::vector<std::string> texts;
    EXPECT_FALSE(exchange.frames.empty());
    // A function that returns a value can't use ASSERT, so this return keeps back() from being
    // called on an empty list.
    if (exchange.frames.empty()) return texts;
    EXPECT_EQ(exchange.frames.back().type, 6) << command;
    // Stops before the last frame, the end frame checked above. Writing i + 1 on the left avoids
    // the unsigned wrap that size() - 1 would give at zero.
    for (std::size_t i = 0; i + 1 < exchange.frames.size(); ++i) {
      const auto& frame = exchange.frames[i];
      // The text starts after the first five payload bytes. A shorter payload yields an empty
      // string, because substr would throw for a start past the end.
      const std::string text = frame.payload.size() >= 5 ? frame.payload.substr(5) : "";
      texts.push_back(frame.type == 9 ? "error:" + text : text);
    }
    return texts;
  }
  // Keeps just the final text, so progress records sent before it are dropped; tests that check
  // progress call run instead.
  std::string reply(const std::string& command) {
    auto texts = run(command);
    return texts.empty() ? "" : texts.back();
  }
  void put(const std::string& name, const std::string& text) {
    fs::create_directories(dir / "data" / "exchange");
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // command is sent. An existing file of that name is overwritten.
    std::ofstream(dir / "data" / "exchange" / name) << text;
  }
  std::uint64_t vertexCount(const std::string& database) {
    auto service = registry->initDatabase(database);
    EXPECT_TRUE(service);
    storage::GraphStore& graph = (*service)->graph();
    auto txn = graph.beginRead();
    auto count = graph.vertexCount(*txn);
    graph.abort(*txn);
    // A failed count reads as 0, so it can't match the non-zero totals the tests expect.
    return count.value_or(0);
  }
  // The message goes in without JSON escaping, so it must hold no quotes or backslashes.
  static std::string error(const std::string& message) {
    return R"({"status":"error","message":")" + message + "\"}";
  }
};

TEST_F(ImportFileTest, CsvLoadsSendProgressThenTheSummary) {
  std::string rows = "id,name\n";
  for (int i = 1; i <= 25; ++i) rows += std::to_string(i) + ",n" + std::to_string(i) + "\n";
  put("people.csv", rows);
  // With 25 rows and a batch size of 10, progress follows records 10 and 20. The last 5 rows form
  // the third batch, which shows up only in the summary, hence three texts.
  auto texts = run(R"({"import_file":{"db_name":"imp","import_type":"csv","file":"people.csv",)"
                   R"("label":"person","entity_type":"vertex","batch_size":10}})");
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], R"({"progress":true,"records":10,"batches":1})");
  EXPECT_EQ(texts[1], R"({"progress":true,"records":20,"batches":2})");
  // Compares a prefix only, since the elapsed time that follows differs from run to run.
  EXPECT_TRUE(texts[2].starts_with(
      R"({"status":"ok","result":{"total_records":25,"errors":0,"batches":3,"elapsed_ns":)"))
      << texts[2];
  EXPECT_EQ(vertexCount("imp"), 25u);

  // These edges join ids 1, 2 and 3 of the people just loaded, so this import has to come second.
  put("knows.csv", "src,dst\n1,2\n2,3\n");
  EXPECT_TRUE(reply(R"({"import_file":{"db_name":"imp","import_type":"csv","file":"knows.csv",)"
                    R"("label":"knows","entity_type":"edge"}})")
                  .starts_with(R"({"status":"ok","result":{"total_records":2,"errors":0,)"));
}

TEST_F(ImportFileTest, RefusedRowsFailTheCommandAndTheGoodRowsStay) {
  korvane::testing::LogCapture logs(log::Style::kBracket, log::Level::kInfo);
  // Eleven lines follow the header: x, -1 and bad are the three refused ids, the blank line counts
  // neither as a record nor as an error, and ids 1 to 7 load.
  put("v.csv", "id\n1\n2\nx\n3\n4\n\n5\n-1\n6\n7\nbad\n");
  EXPECT_EQ(reply(R"({"import_file":{"db_name":"imp","import_type":"csv","file":"v.csv",)"
                  R"("label":"v","entity_type":"vertex"}})"),
            error("Import failed: 3 record(s) were skipped"));
  EXPECT_TRUE(logs.contains("[err] (server_admin): import_file: 3 records failed"));
  EXPECT_EQ(vertexCount("imp"), 7u);
}

TEST_F(ImportFileTest, ArgumentsAndTypesAreChecked) {
  put("t.csv", "id\tname\n1\tAnn\n");
  // Left without its closing braces so that each case can append its own members and then close
  // both objects.
  const std::string csv = R"({"import_file":{"db_name":"imp","import_type":"csv","file":"t.csv")";
  EXPECT_EQ(reply(R"({"import_file":{"db_name":"made","import_type":"xml","file":"t.csv"}})"),
            error("unknown import_type; use csv, graphson, or apoc"));
  EXPECT_TRUE(fs::is_directory(dir / "data" / "made"));  // opened (created) first
  EXPECT_EQ(reply(csv + R"(,"entity_type":"vertex"}})"), error("csv import requires label"));
  // A null label gets the same answer as an absent one, while the empty string below has its own
  // message.
  EXPECT_EQ(reply(csv + R"(,"label":null,"entity_type":"vertex"}})"),
            error("csv import requires label"));
  EXPECT_EQ(reply(csv + R"(,"label":"","entity_type":"vertex"}})"),
            error("csv import label must not be empty"));
  EXPECT_EQ(reply(csv + R"(,"label":"p"}})"), error("csv import requires entity_type"));
  // "Edge" in another case loads vertices; "tab" splits at tabs.
  EXPECT_TRUE(reply(csv + R"(,"label":"p","entity_type":"Edge","delimiter":"tab"}})")
                  .starts_with(R"({"status":"ok","result":{"total_records":1,)"));
  // Neither label nor entity_type is given, yet the answer is about the file: the checks above
  // belong to csv imports.
  EXPECT_EQ(reply(R"({"import_file":{"db_name":"imp","import_type":"graphson","file":"none"}})"),
            error("FileNotFound"));
  // The label is missing here too, so this reply also shows that the database is opened before the
  // csv arguments are checked.
  EXPECT_EQ(reply(R"({"import_file":{"db_name":"..","import_type":"csv","file":"t.csv"}})"),
            error("Failed to open database"));
}

TEST_F(ImportFileTest, DelimitersOfOneByteOrTabElseComma) {
  put("semi.csv", "id;name\n1;Ann\n");
  put("comma.csv", "id,name\n2,Bob\n");
  const auto load = [&](const std::string& file, const std::string& delimiter) {
    return reply(R"({"import_file":{"db_name":"imp","import_type":"csv","file":")" + file +
                 R"(","label":"p","entity_type":"vertex","delimiter":")" + delimiter + R"("}})");
  };
  EXPECT_TRUE(load("semi.csv", ";").starts_with(R"({"status":"ok")"));
  // Two bytes are no valid delimiter, so the comma applies and "2,Bob" still splits into an id and
  // a name.
  EXPECT_TRUE(load("comma.csv", "||").starts_with(R"({"status":"ok")"));
  EXPECT_EQ(vertexCount("imp"), 2u);
}

TEST_F(ImportFileTest, GraphsonAndApocFilesLoad) {
  // The edge stands before both of its end vertices, and all three records must still load without
  // errors.
  put("g.json", R"({"@type":"g:Edge","@value":{"label":"k","outV":1,"inV":2}})"
                "\n"
                R"({"@type":"g:Vertex","@value":{"id":1}})"
                "\n"
                R"({"@type":"g:Vertex","@value":{"id":2}})"
                "\n");
  EXPECT_TRUE(
      reply(R"({"import_file":{"db_name":"imp","import_type":"graphson","file":"g.json"}})")
          .starts_with(R"({"status":"ok","result":{"total_records":3,"errors":0,"batches":2,)"));
  put("a.json", R"({"type":"node","id":1,"labels":["P"]})"
                "\n");
  EXPECT_TRUE(reply(R"({"import_file":{"db_name":"imp","import_type":"apoc","file":"a.json"}})")
                  .starts_with(R"({"status":"ok","result":{"total_records":1,)"));
  // Two vertices come from the GraphSON file and one from the APOC file. The APOC node also has id
  // 1, so a total of 3 means it was added as a new vertex rather than merged into the earlier one.
  EXPECT_EQ(vertexCount("imp"), 3u);
}

}  // namespace
}  // namespace korvane::server::admin
