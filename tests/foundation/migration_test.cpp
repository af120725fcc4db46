/*
 * Seeds a UserDefaults in a temporary directory, migrates chosen keys from it into an
 * ORVODefaultKVStore and compares what arrives. The main checks build a second store with the same
 * name, so they see what was saved to disk and not just what the first store holds in memory. The
 * fixture points the app folders at the temporary directory before each test and clears that root
 * afterwards, because the root is static state shared with other tests.
 */
#include "foundation/ORVOMigrationUtility.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "platform/storage/AppFolders.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace migration_test {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

namespace {

class MigrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::AppFolders::setRoot(dir.path());
        defaults = std::make_shared<platform::UserDefaults>(dir / "defaults.plist");
        // The key a exists here and again inside legacy with another value, so the value that
        // arrives shows which level was read. The key b exists at the top level only and c inside
        // legacy only.
        defaults->setObject(Value("top-a"), "a");
        defaults->setObject(Value(2), "b");
        defaults->setObject(Value(Dictionary{{"a", Value("nested-a")}, {"c", Value(true)}}), "legacy");
        defaults->setObject(Value("not a dictionary"), "scalar");
    }
    void TearDown() override { platform::AppFolders::setRoot({}); }

    // Depends on the root set in SetUp and on the store name Migrated; a store with another name
    // saves elsewhere.
    fs::path storeFile() const { return dir.path() / "Library" / "ORVOKVStore" / "Migrated.plist"; }

    cstest::TempDir dir;
    std::shared_ptr<platform::UserDefaults> defaults;
    cstest::LogCapture log;
};

TEST_F(MigrationTest, CopiesListedValuesAndSavesOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> keys;
        std::optional<std::string> parentKey;
        Dictionary expected;
        std::vector<std::string> errors;
    };
    // With legacy as parent, b is expected to be absent although the top level has it: there is no
    // fallback from the parent dictionary to the top level. An absent parent is silent, while a
    // parent of the wrong type logs one error, yet both still count as a successful migration.
    const Case cases[] = {
        {"top level", {"a", "b", "missing"}, std::nullopt, {{"a", Value("top-a")}, {"b", Value(2)}}, {}},
        {"from the parent dictionary only",
         {"a", "b", "c"},
         "legacy",
         {{"a", Value("nested-a")}, {"c", Value(true)}},
         {}},
        {"empty list", {}, std::nullopt, {}, {}},
        {"empty list with parent", {}, "legacy", {}, {}},
        {"absent parent", {"a"}, "absent", {}, {}},
        {"parent that is not a dictionary",
         {"a"},
         "scalar",
         {},
         {"The value under parent key scalar is a string, not a dictionary; nothing is taken from it"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A store built on an existing file starts with that file's values, so leftovers of the
        // previous case would break the exact comparison below.
        fs::remove(storeFile());
        log.clear();
        auto store = std::make_shared<ORVODefaultKVStore>("Migrated");
        ORVOMigrationUtility migration(defaults, store);
        EXPECT_TRUE(migration.migrateKeys(c.keys, c.parentKey));
        EXPECT_EQ(store->storeData(), Value(c.expected));
        EXPECT_TRUE(fs::exists(storeFile())) << "the destination is saved even when nothing moved";
        EXPECT_EQ(ORVODefaultKVStore("Migrated").storeData(), Value(c.expected));
        EXPECT_EQ(log.errors(), c.errors);
    }
    EXPECT_EQ(defaults->objectForKey("a"), Value("top-a")) << "nothing is removed from the defaults";
    EXPECT_EQ(defaults->objectForKey("legacy")["a"], Value("nested-a"));
}

TEST_F(MigrationTest, KeepsValuesAlreadyInTheStoreAndOverwritesMigratedKeys) {
    auto store = std::make_shared<ORVODefaultKVStore>("Migrated");
    // Only a is in the migrated list, so old must give way to top-a while z has to survive the
    // same save.
    store->setValue(Value("old"), "a");
    store->setValue(Value("untouched"), "z");
    ORVOMigrationUtility migration(defaults, store);
    ASSERT_TRUE(migration.migrateKeys({"a"}, std::nullopt));
    EXPECT_EQ(ORVODefaultKVStore("Migrated").storeData(),
              Value(Dictionary{{"a", Value("top-a")}, {"z", Value("untouched")}}));
}

TEST_F(MigrationTest, ReportsAFailedSave) {
    // The name steps out of its folder with a parent-directory part; the save is expected to fail
    // and migrateKeys to pass that on as false.
    auto store = std::make_shared<ORVODefaultKVStore>("../outside");
    ORVOMigrationUtility migration(defaults, store);
    EXPECT_FALSE(migration.migrateKeys({"a"}, std::nullopt));
    // A null store is accepted by the constructor and shows up only as false from migrateKeys.
    ORVOMigrationUtility noStore(defaults, nullptr);
    EXPECT_FALSE(noStore.migrateKeys({"a"}, std::nullopt));
}

}  // namespace

}  // namespace migration_test
