/*
 * Checks how a keychain-backed key-value store writes, reads, groups, refuses and deletes items.
 * The tests write through the store and then read back through it or look into the keychain by
 * service name, so both the answers and the stored layout are held fixed. The fixture supplies a
 * new in-memory keychain and a log capture for each test; a folder keychain stands in where items
 * must outlive the store object, and a failing storage where errors are wanted. A sample record
 * with a recognisable token serves the archive tests and lets them check that item contents stay
 * out of the log.
 */
#include "foundation/ORVODefaultSecureKVStore.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/storage/Keychain.h"
#include "platform/storage/KeyedArchiver.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace secure_kv_store_test {

namespace fs = std::filesystem;
using cstest::LogCapture;
using platform::Bytes;
using platform::Dictionary;
using platform::Keychain;
using platform::KeychainAccessibility;
using platform::Value;

namespace {

// A record shaped like the session records that live in keychain stores:
// texts, a date, key bytes and a nested list.
class SessionRecord : public platform::Object, public platform::KeyedCoding {
public:
    std::string sessionID;
    // Optional, so that a record without a token stays distinct from one with an empty token.
    std::optional<std::string> token;
    platform::Date validTill;
    Bytes keyBytes;
    platform::Array scopes;

    std::string className() const override { return "SessionRecord"; }
    // Compares all five fields. An object of another class makes the cast yield null and so counts
    // as unequal.
    bool isEqual(const Object& other) const override {
        auto* o = dynamic_cast<const SessionRecord*>(&other);
        return o && o->sessionID == sessionID && o->token == token && o->validTill == validTill &&
               o->keyBytes == keyBytes && Value(o->scopes) == Value(scopes);
    }
    // The key names here and in initWithCoder must stay the same on both sides, and changing one
    // makes archives already written lose that field.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeObject(Value(sessionID), "sessionID");
        // A missing token is encoded as nil, not as empty text.
        coder.encodeObject(token ? Value(*token) : Value(), "token");
        coder.encodeObject(Value(validTill), "validTill");
        coder.encodeObject(Value(keyBytes), "keyBytes");
        coder.encodeObject(Value(scopes), "scopes");
    }
    // Only sessionID is required. Another field that is missing keeps its default, but an error
    // recorded by the coder rejects the whole record at the end.
    bool initWithCoder(platform::KeyedUnarchiver& coder) override {
        auto id = coder.decodeString("sessionID");
        if (!id) return false;
        sessionID = *id;
        token = coder.decodeString("token");
        if (auto d = coder.decodeDate("validTill")) validTill = *d;
        if (auto b = coder.decodeData("keyBytes")) keyBytes = *b;
        // The allowed element class is given explicitly, so the list may hold strings only.
        if (auto a = coder.decodeArrayOf({platform::keyed::kString}, "scopes")) scopes = *a;
        return !coder.error();
    }
};

// The values are chosen to expose lossy storage: the date has a half second that whole seconds
// would drop, and the token is a text that can be searched for in the log.
std::shared_ptr<SessionRecord> sampleRecord() {
    auto r = std::make_shared<SessionRecord>();
    r->sessionID = "session-1";
    r->token = "tok-SECRET-123";
    r->validTill = platform::Date{1700000000.5};
    r->keyBytes = {0x30, 0x77, 0x02, 0x01, 0x01, 0x04, 0x20, 0xFF};
    r->scopes = {Value("cards"), Value("keys")};
    return r;
}

// A storage whose every write fails, as a full disk would make it.
class FailingStorage : public platform::KeychainStorage {
public:
    // Returns no list at all plus an error, which differs from an empty list for a service without
    // items. The error pointer may be null.
    std::optional<std::vector<platform::KeychainItem>> load(const std::string&, platform::ErrorPtr* error) override {
        if (error) *error = platform::Error::withDescription("test", 1, "disk unreadable");
        return std::nullopt;
    }
    // Fails without calling the change function, so nothing is modified.
    bool update(const std::string&, const std::function<bool(std::vector<platform::KeychainItem>&)>&,
                platform::ErrorPtr* error) override {
        if (error) *error = platform::Error::withDescription("test", 2, "disk full");
        return false;
    }
    // Claims to be available, so the failures come from the reads and writes themselves and not
    // from an availability check.
    bool isAvailable(platform::ErrorPtr*) override { return true; }
};

// The test framework builds a new fixture object for each test, so neither items nor log lines
// carry over.
class SecureKVStoreTest : public ::testing::Test {
protected:
    std::shared_ptr<Keychain> keychain = Keychain::inMemory();
    // Runs from before the test body, so it also catches lines logged while a store is being
    // constructed.
    LogCapture log;
};

TEST_F(SecureKVStoreTest, StringsAreStoredAsTheirUTF8Bytes) {
    ORVODefaultSecureKVStore store("Store", KeychainAccessibility::WhenUnlocked, keychain);
    // The literal is split because a hex escape takes in all hex digits that follow, and the "e"
    // would be read as part of \x9F.
    const std::string text =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xF0\x9F\x98\x80";
    ASSERT_TRUE(store.setString(text, "greeting"));
    // The item is exactly the text's bytes, with no terminator or length added.
    EXPECT_EQ(store.dataForKey("greeting"), Bytes(text.begin(), text.end()));
    EXPECT_EQ(store.stringForKey("greeting"), text);

    // Starts with a zero byte, which must not be taken for the end of the data. The replacement is
    // shorter, so leftovers of the first value would show.
    ASSERT_TRUE(store.setData({0x00, 0xFF, 0x10}, "blob"));
    ASSERT_TRUE(store.setData({0x01}, "blob"));
    EXPECT_EQ(store.dataForKey("blob"), Bytes{0x01}) << "a second write replaces the item";
    EXPECT_TRUE(log.errors().empty());
}

// Both cases return nil; the error tells them apart. It stays unset for a missing item and is set
// when an item exists but can't be read as the requested kind.
TEST_F(SecureKVStoreTest, MissingItemsAndItemsOfTheWrongKindReadAsNil) {
    ORVODefaultSecureKVStore store("Store", KeychainAccessibility::WhenUnlocked, keychain);
    platform::ErrorPtr error;
    EXPECT_FALSE(store.dataForKey("missing", &error));
    EXPECT_FALSE(store.stringForKey("missing", &error));
    EXPECT_TRUE(
        store.codingCompliantDataForKey("missing", {platform::KeyedClass::of<SessionRecord>()}, &error).isNil());
    EXPECT_FALSE(error) << "a missing item is no failure";
    EXPECT_TRUE(log.errors().empty());

    // Each entry breaks UTF-8 in its own way, for example a lead byte without its continuation, an
    // encoded surrogate or a value above U+10FFFF. All are valid as data and only fail as text.
    const Bytes notText[] = {{0xFF}, {0xC3}, {0xED, 0xA0, 0x80}, {0xC0, 0xAF}, {0xF4, 0x90, 0x80, 0x80}};
    for (const auto& bytes : notText) {
        ASSERT_TRUE(store.setData(bytes, "binary"));
        // Cleared on each turn, so that every sequence has to produce its own error.
        error.reset();
        EXPECT_FALSE(store.stringForKey("binary", &error));
        EXPECT_TRUE(error);
    }
    // The item still holds the last sequence from the loop.
    EXPECT_FALSE(store.codingCompliantObjectForKey<SessionRecord>("binary", {}, &error)) << "not a keyed archive";
    EXPECT_TRUE(error);
}

// Writes with one store and reads with another over a reopened folder, then has Python parse the
// raw item, so the format is checked independently of the project's own decoder.
TEST_F(SecureKVStoreTest, ObjectsAreKeyedArchivesReadableByLaterStoreObjects) {
    cstest::TempDir dir;
    auto fileKeychain = Keychain::openFolder(dir / "keychain");
    ASSERT_TRUE(fileKeychain);
    const auto record = sampleRecord();
    {
        // The inner block ends the writer's life before the folder is opened again, so the record
        // has to come from the files.
        ORVODefaultSecureKVStore writer("VantorCardsKeyChainIdentifier", KeychainAccessibility::WhenUnlocked,
                                        fileKeychain);
        ASSERT_TRUE(writer.setCodingCompliantData(Value(record), "SdkAuthSession"));
    }
    // Another keychain object over the same folder, as after a restart.
    auto reopened = Keychain::openFolder(dir / "keychain");
    ASSERT_TRUE(reopened);
    ORVODefaultSecureKVStore reader("VantorCardsKeyChainIdentifier", KeychainAccessibility::WhenUnlocked, reopened);
    auto back = reader.codingCompliantObjectForKey<SessionRecord>("SdkAuthSession");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*record));

    // The item is a binary keyed archive as the platform writes it.
    auto data = reader.dataForKey("SdkAuthSession");
    ASSERT_TRUE(data);
    const fs::path archive = dir / "archive.plist";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // Python opens it.
    std::ofstream(archive, std::ios::binary)
        .write(reinterpret_cast<const char*>(data->data()), static_cast<std::streamsize>(data->size()));
    int status = 0;
    // In a keyed archive, references are indexes into the $objects list. The script follows $top
    // to the root object and from there to its class name and sessionID. Error output is merged
    // in, so a Python failure appears in the test message.
    const std::string out = cstest::runCommand(
        "/usr/bin/python3 -c 'import plistlib,sys; p=plistlib.load(open(sys.argv[1],\"rb\")); "
        "o=p[\"$objects\"]; root=o[p[\"$top\"][\"root\"].data]; "
        "print(p[\"$archiver\"], o[root[\"$class\"].data][\"$classname\"], o[root[\"sessionID\"].data])' '" +
            archive.string() + "' 2>&1",
        &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out, "NSKeyedArchiver SessionRecord session-1\n");

    // Only listed classes are decoded.
    platform::ErrorPtr error;
    // An empty class list permits nothing, so even an intact archive comes back as nil with an
    // error.
    EXPECT_TRUE(reader.codingCompliantDataForKey("SdkAuthSession", {}, &error).isNil());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), platform::KeyedArchiver::CoderReadCorrupt);
    // Neither the successful reads nor the refused one may write the token to the log.
    EXPECT_FALSE(log.anyLineContains("tok-SECRET-123"));
}

// Items belong to a service name made of the identifier and an accessibility suffix. Deleting all
// items has to match that name exactly.
TEST_F(SecureKVStoreTest, ItemsAreGroupedByIdentifierAndDeleteAllItemsClearsOnlyItsGroup) {
    ORVODefaultSecureKVStore user("user-42", KeychainAccessibility::WhenUnlocked, keychain);
    ORVODefaultSecureKVStore cards("VantorCardsKeyChainIdentifier", KeychainAccessibility::WhenUnlocked, keychain);
    // "user-42" and a look-alike that would meet it under a careless naming.
    ORVODefaultSecureKVStore lookAlike("user-42.AccessibleWhenUnlocked", KeychainAccessibility::WhenUnlocked, keychain);
    ASSERT_TRUE(user.setString("s", "UserSession"));
    ASSERT_TRUE(user.setData({1, 2, 3}, "SharedSecret"));
    ASSERT_TRUE(user.setCodingCompliantData(Value(sampleRecord()), "MasterKeyRecord"));
    ASSERT_TRUE(cards.setString("c", "SdkAuthSession"));
    // The suffix is added to this identifier as well, so its service name begins with the whole
    // service name of "user-42". Matching by prefix would delete this item too.
    ASSERT_TRUE(lookAlike.setString("l", "UserSession"));

    EXPECT_EQ(user.service(), "user-42.AccessibleWhenUnlocked");
    // Accounts are listed in the order they were written.
    EXPECT_EQ(keychain->accounts(user.service()),
              (std::vector<std::string>{"UserSession", "SharedSecret", "MasterKeyRecord"}));
    platform::KeychainItem item;
    // Fatal, since item is filled in only on success.
    ASSERT_EQ(keychain->copyItem(user.service(), "UserSession", &item), platform::KeychainStatus::Success);
    EXPECT_EQ(item.accessibility, KeychainAccessibility::WhenUnlocked);
    EXPECT_FALSE(item.requiresUserPresence);

    ORVODefaultSecureKVStore laterUser("user-42", KeychainAccessibility::WhenUnlocked, keychain);
    EXPECT_EQ(laterUser.stringForKey("UserSession"), "s") << "a later object of the identifier sees the items";

    // Deleted through one store object and then read through another, so a store that kept its own
    // copy of the values would fail here.
    ASSERT_TRUE(laterUser.deleteAllItems());
    for (const char* key : {"UserSession", "SharedSecret", "MasterKeyRecord"}) {
        EXPECT_FALSE(user.dataForKey(key)) << key;
    }
    EXPECT_EQ(cards.stringForKey("SdkAuthSession"), "c");
    EXPECT_EQ(lookAlike.stringForKey("UserSession"), "l");

    ASSERT_TRUE(cards.removeDataForKey("SdkAuthSession"));
    EXPECT_FALSE(cards.dataForKey("SdkAuthSession"));
    EXPECT_TRUE(cards.removeDataForKey("SdkAuthSession")) << "removing a missing item is no failure";
    EXPECT_TRUE(log.errors().empty());
}

// The accessibility shows up twice: as the suffix of the service name and as an attribute of the
// item itself. The same identifier with another accessibility therefore names another group.
TEST_F(SecureKVStoreTest, AccessibilityIsPartOfTheItems) {
    ORVODefaultSecureKVStore store("ORVODeviceIDKeychainIdentifier",
                                   KeychainAccessibility::AfterFirstUnlockThisDeviceOnly, keychain);
    ASSERT_TRUE(store.setString("id", "ORVOUniqueDeviceID"));
    EXPECT_EQ(store.service(), "ORVODeviceIDKeychainIdentifier.AccessibleAfterFirstUnlockThisDeviceOnly");
    platform::KeychainItem item;
    ASSERT_EQ(keychain->copyItem(store.service(), "ORVOUniqueDeviceID", &item), platform::KeychainStatus::Success);
    EXPECT_EQ(item.accessibility, KeychainAccessibility::AfterFirstUnlockThisDeviceOnly);
}

TEST_F(SecureKVStoreTest, EmptyIdentifiersKeysAndValuesAreRefused) {
    ORVODefaultSecureKVStore store("Store", KeychainAccessibility::WhenUnlocked, keychain);
    // Three refused writes and one read. Each write leaves a line, while reading with an empty key
    // just returns nil, so three lines are expected below.
    EXPECT_FALSE(store.setString("", "k"));
    EXPECT_FALSE(store.setData({}, "k"));
    EXPECT_FALSE(store.setString("v", ""));
    EXPECT_FALSE(store.dataForKey(""));
    EXPECT_EQ(log.errors(), (std::vector<std::string>{"Refusing to store an empty value in keychain store Store",
                                                      "Refusing to store an empty value in keychain store Store",
                                                      "Refusing to store an empty key in keychain store Store"}));
    // Cleared so that the next list holds only what the constructor logs.
    log.clear();
    // Constructing without an identifier does not throw. It logs one line and leaves an object
    // that refuses writes and deletion.
    ORVODefaultSecureKVStore unnamed("", KeychainAccessibility::WhenUnlocked, keychain);
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Refusing a keychain store without an identifier"});
    EXPECT_FALSE(unnamed.setString("v", "k"));
    EXPECT_FALSE(unnamed.deleteAllItems());
    // A bare suffix would be the service name of an empty identifier; nothing may have been stored
    // under it.
    EXPECT_TRUE(keychain->accounts(".AccessibleWhenUnlocked").empty());
}

TEST_F(SecureKVStoreTest, KeychainFailuresAreReportedWithoutItemData) {
    auto failing = std::make_shared<Keychain>(std::make_shared<FailingStorage>());
    ORVODefaultSecureKVStore store("Store", KeychainAccessibility::WhenUnlocked, failing);
    // Each of the four operations in this test fails in the storage and leaves one line, so the
    // indexes below follow the call order: 0 is this write and 2 is the read.
    EXPECT_FALSE(store.setString("pin-1234-SECRET", "Pin"));
    EXPECT_FALSE(store.setCodingCompliantData(Value(sampleRecord()), "Record"));
    platform::ErrorPtr error;
    EXPECT_FALSE(store.dataForKey("Pin", &error));
    EXPECT_TRUE(error) << "a failed read is told apart from a missing item";
    EXPECT_FALSE(store.deleteAllItems());

    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 4u);
    // The line names the item's key and the store, which is enough to find the failure without
    // showing the value.
    EXPECT_EQ(errors[0].rfind("Could not store the item Pin of keychain store Store: status ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[2].rfind("Could not read the item Pin of keychain store Store: status ", 0), 0u) << errors[2];
    EXPECT_FALSE(log.anyLineContains("pin-1234-SECRET"));
    EXPECT_FALSE(log.anyLineContains("tok-SECRET-123"));
}

TEST_F(SecureKVStoreTest, DefaultKeychainIsUsedWhenNoneIsGiven) {
    // The default is shared by the whole process, so it has to be in place before a store is built
    // without a keychain of its own.
    Keychain::setDefaultKeychain(keychain);
    ORVODefaultSecureKVStore store("Store");
    EXPECT_EQ(store.accessibility(), KeychainAccessibility::WhenUnlocked);
    ASSERT_TRUE(store.setString("v", "k"));
    EXPECT_EQ(keychain->accounts("Store.AccessibleWhenUnlocked"), std::vector<std::string>{"k"});
    // Removes the test's keychain again, so that later tests don't store their items in it.
    Keychain::setDefaultKeychain(nullptr);
}

}  // namespace

}  // namespace secure_kv_store_test
