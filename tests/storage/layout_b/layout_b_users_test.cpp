/*
 * Checks how a Layout B store keeps users as binary records in its catalog table, and how it lists
 * labels and indexes. Tests go through the store's own calls, and several then compare the outcome
 * with raw catalog bytes read or planted by two helpers in the test class. Those helpers run and
 * end their own transactions, so they are called while no other transaction of the test is open.
 * User keys share the catalog with index keys, which is why some tests plant both kinds. Expected
 * failures come in two forms that the tests keep apart: an error Result, and a successful Result
 * holding nullopt or false.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/storage/layout_b/layout_b_catalog.h"
#include "engine/storage/layout_b/layout_b_store.h"
#include "engine/storage/wal.h"
#include "storage/lmdb_fixture.h"
#include "store_fixture.h"
#include "support/log_capture.h"

namespace korvane::storage::layout_b {
namespace {

namespace fs = std::filesystem;

class LayoutBUsersTest : public storage::testing::StoreFixture {
 protected:
  // The value is copied into a std::string before the abort, because data read from LMDB is valid
  // only while its transaction lasts. An absent key gives nullopt with no test failure, whereas a
  // failed get also gives nullopt but is recorded by the EXPECT above.
  std::optional<std::string> catalogValue(std::string_view key) {
    auto txn = store->beginRead();
    EXPECT_TRUE(txn);
    auto value = store->get(*txn, Table::kCatalog, key);
    EXPECT_TRUE(value);
    std::optional<std::string> out;
    if (value && *value) out = std::string(**value);
    store->abort(*txn);
    return out;
  }

  // Commits before returning, so the store's next read sees the entry. An ASSERT that fails here
  // leaves only this helper, and the calling test carries on.
  void putCatalog(std::string_view key, std::string_view value) {
    auto txn = store->beginWrite();
    ASSERT_TRUE(txn);
    ASSERT_TRUE(store->walPut(*txn, Table::kCatalog, key, value));
    ASSERT_TRUE(store->commit(*txn));
  }
};

TEST_F(LayoutBUsersTest, RecordLayoutAndVerification) {
  ASSERT_TRUE(store->addUser("alice", "pw", 3));
  auto record = catalogValue("user:alice");
  ASSERT_TRUE(record);
  // 16 bytes of salt, 32 of digest, 4 of mask, 1 of name length and 5 of name make 58.
  ASSERT_EQ(record->size(), 58u);
  // Mask 3 is stored least significant byte first. The explicit length 4 is needed because the
  // literal holds zero bytes, at which a plain C string would stop.
  EXPECT_EQ(record->substr(48, 4), std::string("\x03\x00\x00\x00", 4));
  EXPECT_EQ(static_cast<std::uint8_t>((*record)[52]), 5);
  EXPECT_EQ(record->substr(53), "alice");
  // The digest is SHA-256 over the stored salt followed by the password.
  std::array<std::uint8_t, 16> salt;
  std::memcpy(salt.data(), record->data(), 16);
  auto digest = passwordDigest(salt, "pw");
  EXPECT_EQ(record->substr(16, 32), std::string(reinterpret_cast<char*>(digest.data()), 32));

  EXPECT_EQ(store->verifyUser("alice", "pw").value(), std::optional<CapabilityMask>(3));
  // A wrong password, an empty one and an unknown name all give the same answer: a successful
  // Result holding nullopt, not an error.
  EXPECT_EQ(store->verifyUser("alice", "pW").value(), std::nullopt);
  EXPECT_EQ(store->verifyUser("alice", "").value(), std::nullopt);
  EXPECT_EQ(store->verifyUser("bob", "pw").value(), std::nullopt);
}

TEST_F(LayoutBUsersTest, ReaddingReplacesPasswordSaltAndMask) {
  ASSERT_TRUE(store->addUser("alice", "old", 1));
  auto first = catalogValue("user:alice");
  ASSERT_TRUE(store->addUser("alice", "new", kCapabilityAdmin));
  auto second = catalogValue("user:alice");
  ASSERT_TRUE(first && second);
  // The first 16 bytes are the salt. Were it reused, these slices would be equal even though the
  // password changed.
  EXPECT_NE(first->substr(0, 16), second->substr(0, 16));
  EXPECT_EQ(store->verifyUser("alice", "old").value(), std::nullopt);
  EXPECT_EQ(store->verifyUser("alice", "new").value(),
            std::optional<CapabilityMask>(kCapabilityAdmin));
  // An empty password is a password like any other.
  ASSERT_TRUE(store->addUser("blank", "", 1));
  EXPECT_EQ(store->verifyUser("blank", "").value(), std::optional<CapabilityMask>(1));
  EXPECT_EQ(store->verifyUser("blank", "x").value(), std::nullopt);
}

TEST_F(LayoutBUsersTest, NameLimits) {
  // The name length is held in one byte, so 255 is the largest that fits, and the record is then
  // 53 + 255 = 308 bytes.
  const std::string longest(255, 'n');
  ASSERT_TRUE(store->addUser(longest, "pw", 2));
  EXPECT_EQ(catalogValue("user:" + longest)->size(), 308u);
  EXPECT_EQ(store->verifyUser(longest, "pw").value(), std::optional<CapabilityMask>(2));

  const std::string tooLong(256, 'n');
  // 256 and 0 are the lengths just outside the accepted range of 1 to 255. Every entry point that
  // takes a name must refuse them with the same error, lookups and deletes included.
  for (const std::string& name : {tooLong, std::string()}) {
    SCOPED_TRACE(name.size());
    EXPECT_EQ(store->addUser(name, "pw", 1).error(), Error::InvalidUsername);
    EXPECT_EQ(store->verifyUser(name, "pw").error(), Error::InvalidUsername);
    EXPECT_EQ(store->deleteUser(name).error(), Error::InvalidUsername);
    EXPECT_EQ(userCatalogKey(name).error(), Error::InvalidUsername);
  }
  EXPECT_EQ(userCatalogKey("a").value(), "user:a");
}

TEST_F(LayoutBUsersTest, MalformedRecordsAreRefused) {
  // The 48 filler bytes take the place of salt and digest, followed by mask 1 and name length 5.
  // The name is a separate literal because "\x05alice" would read the a as part of the hex escape.
  const std::string good = std::string(48, 'x') + std::string("\x01\x00\x00\x00\x05", 5) + "alice";
  ASSERT_TRUE(decodeUserRecord(good));
  EXPECT_EQ(decodeUserRecord(good)->mask, 1u);
  EXPECT_EQ(decodeUserRecord(good)->name, "alice");
  // The fixed part is 53 bytes, so 52 is one too short to hold even the name length. The other two
  // break the rule that the size is exactly 53 plus the stored length: 60 bytes leave 7 for a name
  // of 5, and 56 bytes leave only 3.
  struct Case {
    const char* what;
    std::string record;
  } cases[] = {
      {"52 bytes", std::string(52, 'x')},
      {"60 bytes naming 5", good + "xx"},
      {"name shorter than n", good.substr(0, 56)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeUserRecord(c.record).error(), Error::InvalidUserRecord);
  }
  // A stored bad record stops its user from logging in with a clear error.
  putCatalog("user:alice", good + "xx");
  // The call itself fails here, unlike a wrong password, so a damaged record can't be mistaken for
  // a mistyped one.
  EXPECT_EQ(store->verifyUser("alice", "pw").error(), Error::InvalidUserRecord);
}

TEST_F(LayoutBUsersTest, DeleteListAndHasUsers) {
  EXPECT_FALSE(store->hasUsers().value());
  EXPECT_FALSE(store->deleteUser("nobody").value());

  // This index entry stays in the catalog to the end of the test, so the last hasUsers must answer
  // false although the table is not empty.
  putCatalog("idx:vertex::name", "\x01");
  ASSERT_TRUE(store->addUser("zed", "a", 1));
  // The capital B (0x42) sorts before a small a (0x61), so Bob comes ahead of amy in the listing.
  ASSERT_TRUE(store->addUser("Bob", "b", 1));
  ASSERT_TRUE(store->addUser("amy", "c", 1));
  EXPECT_TRUE(store->hasUsers().value());
  // Bytewise order; catalog keys of other kinds ("idx:", "meta:") are not users.
  EXPECT_EQ(store->listUsers().value(), (std::vector<std::string>{"Bob", "amy", "zed"}));

  EXPECT_TRUE(store->deleteUser("amy").value());
  EXPECT_FALSE(store->deleteUser("amy").value());
  EXPECT_EQ(store->verifyUser("amy", "c").value(), std::nullopt);
  EXPECT_TRUE(store->deleteUser("Bob").value());
  EXPECT_TRUE(store->deleteUser("zed").value());
  EXPECT_FALSE(store->hasUsers().value());
  EXPECT_TRUE(store->listUsers().value().empty());
}

TEST_F(LayoutBUsersTest, ClosedStoreIsAnErrorNotNoUsers) {
  ASSERT_TRUE(store->addUser("alice", "pw", 1));
  store->close();
  auto has = store->hasUsers();
  // This tests the Result and not the bool inside it: the call must fail, since an answer of false
  // would read as a store without users.
  ASSERT_FALSE(has);
  EXPECT_EQ(has.error(), Error::EnvClosed);
  EXPECT_FALSE(store->verifyUser("alice", "pw"));
  EXPECT_FALSE(store->listUsers());
}

TEST_F(LayoutBUsersTest, UserWritesNeverReachTheLog) {
  auto wal = openWalForStore(*store, folder());
  ASSERT_TRUE(wal) << errorName(wal.error());
  // The store gets a bare pointer while the test keeps ownership. The fixture's TearDown detaches
  // the log before the store is destroyed.
  store->attachWal(wal->get());
  auto logSize = [&] { return fs::file_size(fs::path(folder()) / "wal.log"); };
  // Measured after the log is opened, so whatever opening writes is not counted against the user
  // calls.
  const auto before = logSize();

  korvane::testing::LogCapture logs;
  ASSERT_TRUE(store->addUser("alice", "s3cret-pw", 3));
  ASSERT_TRUE(store->addUser("alice", "other-pw", 1));
  EXPECT_EQ(store->verifyUser("alice", "s3cret-pw").value(), std::nullopt);
  ASSERT_TRUE(store->deleteUser("alice").value());
  EXPECT_EQ(logSize(), before);
  for (const std::string& line : logs.lines()) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_EQ(line.find("other-pw"), std::string::npos) << line;
  }

  // A user write made while a graph writer runs is not swept into its record.
  auto txn = store->beginWrite();
  ASSERT_TRUE(txn);
  ASSERT_TRUE(store->walPut(*txn, Table::kCatalog, "user:eve", std::string(58, 'x')));
  // The put above went through walPut, the call that graph writes can use too, yet its "user:" key
  // must add no instruction to the open transaction.
  EXPECT_EQ(store->instructionCount(), 0u);
  store->abort(*txn);
}

TEST_F(LayoutBUsersTest, LabelsInIdOrderAndIndexListings) {
  auto txn = store->beginWrite();
  ASSERT_TRUE(txn);
  // zebra is created first and so gets the lower id. An alphabetical listing would put ant first,
  // so the order expected below tells the two apart. The edge label must appear in neither list.
  ASSERT_TRUE(store->dictGetOrCreate(*txn, Table::kVertexLabelDict, "zebra"));
  ASSERT_TRUE(store->dictGetOrCreate(*txn, Table::kVertexLabelDict, "ant"));
  ASSERT_TRUE(store->dictGetOrCreate(*txn, Table::kEdgeLabelDict, "knows"));
  ASSERT_TRUE(store->commit(*txn));
  EXPECT_EQ(store->listLabels().value(), (std::vector<std::string>{"zebra", "ant"}));
  EXPECT_EQ(store->listVertexLabels().value(), (std::vector<std::string>{"zebra", "ant"}));

  EXPECT_TRUE(store->listIndexes().value().empty());
  // An index key is split at its first three colons: "idx", the element, a middle part that may be
  // empty, and the property key, which takes all the rest. So "idx:edge::a:b" gives element edge
  // and property key a:b.
  putCatalog("idx:vertex:person:name", "\x01");
  putCatalog("idx:vertex::name", "\x01");
  putCatalog("idx:edge::a:b", "\x01");  // a key may itself hold colons
  putCatalog("idx:broken", "\x01");     // too few colons
  putCatalog("idx::x:y", "\x01");       // no element
  putCatalog("idx:vertex:x:", "\x01");  // no property key
  auto listed = store->listIndexes().value();
  // Of the six entries planted, the three malformed ones are skipped without failing the listing.
  // The rest come in key order, so edge is first although it was put after the vertex entries.
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].element, "edge");
  EXPECT_EQ(listed[0].propertyKey, "a:b");
  EXPECT_EQ(listed[1].element, "vertex");
  EXPECT_EQ(listed[1].propertyKey, "name");
  EXPECT_EQ(listed[2].element, "vertex");
  EXPECT_EQ(listed[2].propertyKey, "name");
  EXPECT_FALSE(store->isWriteExclusive());
}

}  // namespace
}  // namespace korvane::storage::layout_b
