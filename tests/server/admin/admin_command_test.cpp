// Reading administration command texts: the commands and their arguments, the value
// forms, and the first fault of a text that does not read, by name.

#include "server/admin/admin_command.h"

#include <gtest/gtest.h>

#include <string>

namespace korvane::server::admin {
namespace {

Error parseError(std::string_view text) {
  auto parsed = admin::parseAdminCommand(text);
  if (parsed) {
    ADD_FAILURE() << "parsed: " << text;
    return Error::Unexpected;
  }
  return parsed.error();
}

TEST(AdminCommandTest, ReadsEveryCommandWithItsArguments) {
  auto list = admin::parseAdminCommand(R"({"list_databases":{}})");
  ASSERT_TRUE(list) << errorName(list.error());
  EXPECT_EQ(list->kind, admin::AdminCommandKind::kListDatabases);

  auto user = admin::parseAdminCommand(
      R"({"add_user":{"capabilities":"3","password":"p\u00e9\"","db_name":[97,98],"username":"ann"}})"
      "\n");
  ASSERT_TRUE(user) << errorName(user.error());
  EXPECT_EQ(user->kind, admin::AdminCommandKind::kAddUser);
  EXPECT_EQ(user->dbName, "ab");
  EXPECT_EQ(user->username, "ann");
  EXPECT_EQ(user->password, "p\xC3\xA9\"");
  EXPECT_EQ(user->capabilities, 3u);

  auto index = admin::parseAdminCommand(
      R"({"add_index":{"db_name":"d","element_type":"vertex","label":"person","property_key":"name"}})");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->label, "person");
  EXPECT_FALSE(index->allowBackfill);
  index = admin::parseAdminCommand(
      R"({"add_index":{"db_name":"d","element_type":"vertex","label":"p","property_key":"k","allow_backfill":true}})");
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->allowBackfill);

  auto database = admin::parseAdminCommand(R"({"add_database":{"db_name":"a"}})");
  ASSERT_TRUE(database);
  EXPECT_FALSE(database->mapSize);
  database = admin::parseAdminCommand(R"({"add_database":{"db_name":"a","map_size":null}})");
  ASSERT_TRUE(database);
  EXPECT_FALSE(database->mapSize);
  database = admin::parseAdminCommand(R"({"add_database":{"db_name":"a","map_size":"1048576"}})");
  ASSERT_TRUE(database);
  EXPECT_EQ(database->mapSize, 1048576u);
  database = admin::parseAdminCommand(R"({"add_database":{"db_name":"a","map_size":1e3}})");
  ASSERT_TRUE(database);
  EXPECT_EQ(database->mapSize, 1000u);

  auto import = admin::parseAdminCommand(
      R"({"import_file":{"db_name":"d","import_type":"csv","file":"f","label":null,"batch_size":2.0}})");
  ASSERT_TRUE(import);
  EXPECT_FALSE(import->label);
  EXPECT_FALSE(import->delimiter);
  EXPECT_EQ(import->batchSize, 2u);

  for (auto [text, kind] :
       std::initializer_list<std::pair<std::string_view, admin::AdminCommandKind>>{
           {R"({"delete_database":{"db_name":"x"}})", admin::AdminCommandKind::kDeleteDatabase},
           {R"({"delete_user":{"db_name":"x","username":"u"}})",
            admin::AdminCommandKind::kDeleteUser},
           {R"({"delete_index":{"db_name":"x","element_type":"e","label":"l","property_key":"k"}})",
            admin::AdminCommandKind::kDeleteIndex},
           {R"({"list_users":{"db_name":"x"}})", admin::AdminCommandKind::kListUsers},
           {R"({"list_labels":{"db_name":"x"}})", admin::AdminCommandKind::kListLabels},
           {R"({"list_vertex_labels":{"db_name":"x"}})",
            admin::AdminCommandKind::kListVertexLabels},
           {R"({"list_indexes":{"db_name":"x"}})", admin::AdminCommandKind::kListIndexes},
           {R"({"export_file":{"db_name":"x","file":"f"}})", admin::AdminCommandKind::kExportFile},
           {R"({"import_ndjson":{"db_name":"x","file":"f"}})",
            admin::AdminCommandKind::kImportNdjson},
       }) {
    auto parsed = admin::parseAdminCommand(text);
    ASSERT_TRUE(parsed) << text << ": " << errorName(parsed.error());
    EXPECT_EQ(parsed->kind, kind) << text;
    EXPECT_EQ(admin::adminCommandName(kind), text.substr(2, text.find('"', 2) - 2));
  }
}

TEST(AdminCommandTest, NamesTheFirstFault) {
  const std::pair<std::string_view, Error> cases[] = {
      {R"({"list_databases":null})", Error::UnexpectedToken},
      {R"({"list_databases":{"db_name":"x"}})", Error::UnknownField},
      {R"({"add_database":{"db_name":"a","map_size":1.5}})", Error::InvalidNumber},
      {R"({"add_database":{"db_name":"a","map_size":-1}})", Error::Overflow},
      {R"({"add_database":{"db_name":"a","map_size":"big"}})", Error::InvalidCharacter},
      {R"({"add_database":{"db_name":"a","map_size":""}})", Error::InvalidCharacter},
      {R"({"add_database":{"db_name":"a","map_size":true}})", Error::UnexpectedToken},
      {R"({"add_database":{"db_name":"a","map_size":1e20}})", Error::Overflow},
      {R"({"add_user":{"db_name":"a","username":"u","capabilities":3}})", Error::MissingField},
      {R"({"add_user":{"db_name":"a","username":"u","password":"p","capabilities":4294967296}})",
       Error::Overflow},
      {R"({"add_user":{"db_name":"a","username":"u","password":null,"capabilities":1}})",
       Error::UnexpectedToken},
      {R"({"add_index":{"db_name":"d","element_type":"v","label":"l","property_key":"k","allow_backfill":"true"}})",
       Error::UnexpectedToken},
      {R"({"add_index":{"db_name":"d","element_type":"v","label":"l","property_key":"k","allow_backfill":null}})",
       Error::UnexpectedToken},
      {R"({"list_users":{"db_name":"a","db_name":"b"}})", Error::DuplicateField},
      {R"({"list_users":{"db_name":"a","other":1}})", Error::UnknownField},
      {R"({"Add_User":{}})", Error::UnknownField},
      {R"({})", Error::UnexpectedToken},
      {R"([])", Error::UnexpectedToken},
      {R"({"list_databases":{},"list_databases":{}})", Error::UnexpectedToken},
      {R"({"list_databases":{}}{"list_databases":{}})", Error::SyntaxError},
      {R"({"list_databases":{}} x)", Error::SyntaxError},
      {R"({"list_databases" {}})", Error::SyntaxError},
      {R"({"list_users":{"db_name":"a",}})", Error::SyntaxError},
      {R"({"list_users":{"db_name":'a'}})", Error::SyntaxError},
      {R"({"list_users":{"db_name":"a"})", Error::UnexpectedEndOfInput},
      {R"({"list_users":{"db_name":"a)", Error::UnexpectedEndOfInput},
      {"", Error::UnexpectedEndOfInput},
      {R"({"list_users":{"db_name":[256]}})", Error::Overflow},
      {R"({"list_users":{"db_name":[1.5]}})", Error::InvalidNumber},
      {R"({"list_users":{"db_name":[[1]]}})", Error::UnexpectedToken},
      {R"({"list_users":{"db_name":5}})", Error::UnexpectedToken},
      // The fault met first wins: an unknown argument before a missing one.
      {R"({"add_user":{"nope":1}})", Error::UnknownField},
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(errorName(parseError(text)), errorName(error)) << text;
  }
}

TEST(AdminCommandTest, UnsignedArgumentsAcceptWholeValuesInAnyNumberForm) {
  const std::pair<std::string_view, std::uint64_t> accepted[] = {
      {"0", 0},
      {"-0", 0},
      {"2.0", 2},
      {"1e3", 1000},
      {"1.50e2", 150},
      {"0.0", 0},
      {"2147483647", 2147483647},
      {"18446744073709551615", 18446744073709551615ull},
      {"1844674407370955161.5e1", 18446744073709551615ull},
  };
  for (const auto& [text, value] : accepted) {
    auto parsed = admin::parseUnsignedArgument(text, UINT64_MAX);
    ASSERT_TRUE(parsed) << text << ": " << errorName(parsed.error());
    EXPECT_EQ(*parsed, value) << text;
  }
  const std::pair<std::string_view, Error> refused[] = {
      {"18446744073709551616", Error::Overflow},
      {"1e9999999999", Error::Overflow},
      {"-1", Error::Overflow},
      {"-1.5", Error::InvalidNumber},
      {"1e-1", Error::InvalidNumber},
      {"0x10", Error::InvalidCharacter},
      {"+1", Error::InvalidCharacter},
      {" 1", Error::InvalidCharacter},
      {"01", Error::InvalidCharacter},
  };
  for (const auto& [text, error] : refused) {
    auto parsed = admin::parseUnsignedArgument(text, UINT64_MAX);
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(errorName(parsed.error()), errorName(error)) << text;
  }
  EXPECT_EQ(admin::parseUnsignedArgument("4294967295", UINT32_MAX).value(), 4294967295u);
  EXPECT_EQ(admin::parseUnsignedArgument("4294967296", UINT32_MAX).error(), Error::Overflow);
}

}  // namespace
}  // namespace korvane::server::admin
