// The scoped key-value service: scopes, the four actions and their errors,
// the plug-in entry, the shared instance and the user profiles.
#include <gtest/gtest.h>

#include "collections/state/ORVOKVStoreHelper.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace kv_store_helper_test {

using cstest::LogCapture;
using platform::Dictionary;
using platform::Value;

namespace {

// Gives each test a store in a temporary folder and a helper on top of it. This helper is separate
// from the shared instance, which tests set up themselves when they need it.
class KVStoreHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the store is created, since the store takes its place on disk from this root.
        platform::AppFolders::setRoot(dir.path());
        store = std::make_shared<ORVOVantorUserStore>();
        helper = std::make_shared<ORVOKVStoreHelper>(store);
    }
    void TearDown() override {
        // The shared instance may still hold the store, so it goes first. The helper and the store
        // follow, and the root is reset last, when the fixture no longer holds anything that uses
        // it.
        ORVOKVStoreHelper::reset();
        helper.reset();
        store.reset();
        platform::AppFolders::setRoot({});
    }

    // Takes the arguments as JSON text. The context is the address of the caller's Vizlet
    // dictionary, which setting and removing may replace; null is enough for the other two scopes.
    ORVOKVStoreResponse act(const std::string& action, const std::string& args, Value* context) {
        return helper->handleAction(action, platform::json::parse(args), context);
    }

    // Returns the error's code and checks its domain on the way. ASSERT macros can't be used in a
    // function that returns a value, so a missing error is recorded as a failure and -1 is
    // returned, which matches no expected code.
    static long code(const ORVOKVStoreResponse& r) {
        EXPECT_TRUE(r.error());
        if (!r.error()) return -1;
        EXPECT_EQ(r.error()->domain(), "ORVOKVStoreErrorDomain");
        return r.error()->code();
    }

    cstest::TempDir dir;
    ORVOVantorUserStorePtr store;
    std::shared_ptr<ORVOKVStoreHelper> helper;
};

}  // namespace

TEST_F(KVStoreHelperTest, ScopeTransformer) {
    // Names match only in their exact case. Another spelling, nil and even the number 2 become 0,
    // which stands for no valid scope.
    struct Case {
        Value text;
        std::uint64_t scope;
    } cases[] = {{Value("Application"), 1},
                 {Value("Persistence"), 2},
                 {Value("Vizlet"), 3},
                 {Value("application"), 0},
                 {Value("VIZLET"), 0},
                 {Value(), 0},
                 {Value(2), 0}};
    for (const auto& c : cases)
        EXPECT_EQ(ORVOKVStoreHelper::getTransformedScope(c.text), c.scope) << c.text.description();
    // The same mapping is also registered as a named transformer that works backwards: 2 becomes
    // "Persistence", and an unknown number such as 9 becomes nil.
    auto transformer = ValueTransformer::valueTransformerForName(ORVOKVStoreScopeTransformerName);
    ASSERT_TRUE(transformer);
    EXPECT_EQ(transformer->reverseTransformedValue(Value(2)), Value("Persistence"));
    EXPECT_TRUE(transformer->reverseTransformedValue(Value(9)).isNil());
}

TEST_F(KVStoreHelperTest, EachScopeKeepsItsOwnValues) {
    // Stands in for the caller's own dictionary and is passed with every scope, so a value that
    // lands in the wrong place would show in it.
    Value vizlet = Value(Dictionary{});
    for (const char* scope : {"Application", "Persistence", "Vizlet"}) {
        // The same key is used in all three scopes. A nested value checks that its structure comes
        // back and not just a plain string or number.
        const std::string args = std::string(R"({"key": "k", "value": {"n": [1, "two"]}, "scope": ")") + scope + "\"}";
        auto r = act("setValue", args, &vizlet);
        EXPECT_FALSE(r.error()) << scope;
        EXPECT_TRUE(r.value().isNil());
        auto got = act("getValue", std::string(R"({"key": "k", "scope": ")") + scope + "\"}", &vizlet);
        ASSERT_FALSE(got.error()) << scope;
        EXPECT_EQ(got.value(), platform::json::parse(R"({"n": [1, "two"]})")) << scope;
    }
    // Remove-all in one scope leaves the others as they are.
    EXPECT_FALSE(act("removeAllKeys", R"({"scope": "Vizlet"})", &vizlet).error());
    EXPECT_EQ(vizlet, Value(Dictionary{}));
    EXPECT_FALSE(act("getValue", R"({"key": "k", "scope": "Application"})", &vizlet).error());
    EXPECT_FALSE(act("removeAllKeys", R"({"scope": "Application"})", nullptr).error());
    // Code 2 means that no value is stored for the key, which is how the emptied scope answers.
    EXPECT_EQ(code(act("getValue", R"({"key": "k", "scope": "Application"})", nullptr)), 2);
    // The persistent scope lives in the store file.
    ORVOVantorUserStore reopened;
    // Read through a second store object that shares nothing in memory with the first, so the
    // value must come from the file.
    EXPECT_EQ(reopened.getValueFromKVStoreForKey("k"), platform::json::parse(R"({"n": [1, "two"]})"));
}

TEST_F(KVStoreHelperTest, VizletScopeReplacesTheCallersDictionary) {
    Value vizlet = Value(Dictionary{{"old", Value(1)}});
    // A copy made before the write. It must stay without the new key, so the helper has to put a
    // new dictionary in place rather than change the one others may share.
    const Value before = vizlet;
    EXPECT_FALSE(act("setValue", R"({"key": "new", "value": 2, "scope": "Vizlet"})", &vizlet).error());
    EXPECT_EQ(vizlet, Value(Dictionary{{"old", Value(1)}, {"new", Value(2)}}));
    EXPECT_FALSE(before.dictionaryRef().contains("new"));
    EXPECT_FALSE(act("removeKey", R"({"key": "old", "scope": "Vizlet"})", &vizlet).error());
    EXPECT_EQ(vizlet, Value(Dictionary{{"new", Value(2)}}));
    // A caller without a dictionary yet starts from an empty one; one without an address gets the scope error.
    Value empty;
    EXPECT_FALSE(act("setValue", R"({"key": "a", "value": true, "scope": "Vizlet"})", &empty).error());
    EXPECT_EQ(empty, Value(Dictionary{{"a", Value(true)}}));
    // Without an address there is nowhere to keep the value, so the request ends in the scope
    // error, 3, the same code as an unknown scope.
    EXPECT_EQ(code(act("setValue", R"({"key": "a", "value": true, "scope": "Vizlet"})", nullptr)), 3);
}

TEST_F(KVStoreHelperTest, ErrorsAndTheirLines) {
    LogCapture log;
    Value vizlet = Value(Dictionary{});
    // One bad request per row with the code and level it must give. A null line means that only
    // the code is checked.
    struct Case {
        const char* action;
        const char* args;
        long code;
        const char* level;
        const char* line;
    } cases[] = {
        {"SetValue", R"({"key": "k"})", 0, "ERROR", "Unknown action passed to KVStore helper : SetValue"},
        {"setValue", R"({"value": 1, "scope": "Application"})", 1, "ERROR", nullptr},
        {"setValue", R"({"key": "k", "scope": "Application"})", 1, "ERROR", nullptr},
        {"setValue", R"({"key": "k", "value": 1, "scope": "application"})", 3, "ERROR",
         "Error occured in setting value to KVStore for [key: k] & [value: <number>] & [scope: 0]"},
        {"getValue", R"({"key": "never", "scope": "Application"})", 2, "INFO",
         "Error occured in getting value from KVStore for [key: never] & [scope: 1]"},
        {"getValue", R"({"scope": "Application"})", 1, "ERROR", nullptr},
        {"removeKey", R"({"key": "k", "scope": "Nowhere"})", 3, "ERROR",
         "Error occured in removing key from KVStore for [key: k] & [scope: 0]"},
        {"removeAllKeys", R"({"scope": 5})", 3, "ERROR",
         "Error occured in removing all keys from KVStore for [scope: 0]"},
        {"getValue", R"("not a dictionary")", 1, "ERROR", "No request found in GetValue KVStore operation."},
    };
    // The order of checks shows in the codes: an unknown action gives 0 before its missing scope
    // matters, and a missing key or value gives 1. A scope that can't be read gives 3 and is
    // logged as 0, and the value appears only as its type, "<number>".
    for (const auto& c : cases) {
        // Cleared for each row, so a line left by an earlier request can't satisfy a later one.
        log.clear();
        auto r = act(c.action, c.args, &vizlet);
        EXPECT_EQ(code(r), c.code) << c.action << " " << c.args;
        EXPECT_TRUE(r.value().isNil());
        if (c.line) {
            EXPECT_TRUE(log.hasMessage(c.level, c.line)) << ::testing::PrintToString(log.lines());
        }
        // A key without a value is an ordinary outcome, so it may leave an information line but no
        // warning or error.
        if (std::string(c.level) == "INFO") {
            EXPECT_TRUE(log.errorWarningLines().empty());
        }
    }
    // Removing an absent key succeeds.
    EXPECT_FALSE(act("removeKey", R"({"key": "absent", "scope": "Persistence"})", &vizlet).error());
}

TEST_F(KVStoreHelperTest, StoredValuesNeverReachTheLog) {
    LogCapture log;
    Value vizlet = Value(Dictionary{});
    // "Other" is no valid scope and takes the failing path, where the log line mentions the value,
    // so that path has to hide it as well.
    for (const char* scope : {"Application", "Persistence", "Vizlet", "Other"}) {
        act("setValue", std::string(R"({"key": "pin", "value": "s3cr3t-value", "scope": ")") + scope + "\"}", &vizlet);
        act("getValue", std::string(R"({"key": "pin", "scope": ")") + scope + "\"}", &vizlet);
    }
    // Makes sure that something was logged at all; with an empty log the next check would pass
    // without proving anything.
    EXPECT_FALSE(log.lines().empty());
    EXPECT_FALSE(log.anyLineContains("s3cr3t-value"));
}

TEST_F(KVStoreHelperTest, PersistentValueThatIsNotAPropertyListIsRefused) {
    // JSON text can't express a URL value, so the request is built directly and passed to the
    // handler behind the setValue action.
    auto request = std::make_shared<ORVOKVStoreSetValueRequest>(
        std::string("u"), Value(platform::Url{"https://example.org"}), ORVOKVStoreScopePersistence);
    auto r = helper->handleSetValueAction(request, nullptr);
    EXPECT_EQ(code(r), ORVOKVStoreErrorNotStored);
    // The refusal must leave no trace in the persistent dictionary, not even the key.
    EXPECT_TRUE(store->persistentKVStoreDictionary().empty());
}

TEST_F(KVStoreHelperTest, SharedInstanceLifecycle) {
    {
        LogCapture log;
        // Before the setup, access gives null and an information line instead of creating an
        // instance.
        EXPECT_FALSE(ORVOKVStoreHelper::sharedInstance());
        EXPECT_TRUE(log.hasMessage("INFO", "Attempt to access instance before setup."));
    }
    ORVOKVStoreHelper::setupSharedInstanceWithVantorUserStore(store);
    auto first = ORVOKVStoreHelper::sharedInstance();
    ASSERT_TRUE(first);
    // One value in each of two scopes, to tell afterwards what belongs to the helper and what to
    // the store.
    first->handleAction("setValue", platform::json::parse(R"({"key": "a", "value": 1, "scope": "Application"})"),
                        nullptr);
    first->handleAction("setValue", platform::json::parse(R"({"key": "p", "value": 2, "scope": "Persistence"})"),
                        nullptr);
    // Gives up the test's own reference. Otherwise the old helper would outlive the second setup
    // and its "Deallocated" line would not appear inside the capture.
    first.reset();
    {
        LogCapture log;
        ORVOKVStoreHelper::setupSharedInstanceWithVantorUserStore(store);
        EXPECT_TRUE(log.hasMessage("INFO", "Deallocated"));
    }
    auto second = ORVOKVStoreHelper::sharedInstance();
    // The Application value went away with the first helper. The Persistence value is found again
    // because both helpers use the same store.
    EXPECT_EQ(
        second->handleAction("getValue", platform::json::parse(R"({"key": "a", "scope": "Application"})"), nullptr)
            .error()
            ->code(),
        2);
    EXPECT_EQ(
        second->handleAction("getValue", platform::json::parse(R"({"key": "p", "scope": "Persistence"})"), nullptr)
            .value(),
        Value(2));
    ORVOKVStoreHelper::reset();
    EXPECT_FALSE(ORVOKVStoreHelper::sharedInstance());
}

TEST_F(KVStoreHelperTest, UserProfiles) {
    auto profile = orvo_modelFromJSONDictionary<ORVOUserProfile>(platform::json::parse(
        R"({"themeID": "t7", "corpID": "C1", "companyID": "K1", "empID": "E1", "extra": {"x": 1}})"));
    ASSERT_TRUE(profile);
    // The identifier joins corpID, companyID and empID in this order with underscores.
    EXPECT_EQ(profile->uniqueIdentifier(), "C1_K1_E1");
    helper->setCurrentUserProfile(profile);
    auto back = helper->getCurrentUserProfile();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->themeID, "t7");
    // The profile keeps the dictionary it was read from, so extra data such as this survives
    // storing and reading back.
    EXPECT_EQ(back->originalPayload()["extra"], platform::json::parse(R"({"x": 1})"));
    EXPECT_EQ(back->uniqueIdentifier(), "C1_K1_E1");

    auto partial =
        orvo_modelFromJSONDictionary<ORVOUserProfile>(platform::json::parse(R"({"corpID": "C1", "empID": "E1"})"));
    LogCapture log;
    // The companyID is missing. No shortened identifier is made from the other two; the result is
    // empty, with a single error line.
    EXPECT_FALSE(partial->uniqueIdentifier());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("due to missing empID, corpID or companyID"), std::string::npos);

    auto config = orvo_modelFromJSONDictionary<ORVOUserProfileConfig>(
        platform::json::parse(R"({"employeeProfiles": [{"themeID": "a"}, {"themeID": "b"}], "tenant": "x"})"));
    helper->setUserProfileConfig(config);
    auto storedConfig = helper->getUserProfileConfig();
    ASSERT_TRUE(storedConfig);
    // The size is asserted first because the next line indexes the second profile.
    ASSERT_EQ(storedConfig->employeeProfiles.size(), 2u);
    EXPECT_EQ(storedConfig->employeeProfiles[1]->themeID, "b");
    EXPECT_EQ(storedConfig->originalPayload()["tenant"], Value("x"));

    // A stored value that is not a dictionary reads as no profile.
    store->setValueToKVStore(Value("text"), std::string("currentProfile"));
    // The capture from the missing identifier is still running, so its line is removed before the
    // next check.
    log.clear();
    // The bad value is reported by its type, "<string>", and not by its content.
    EXPECT_FALSE(helper->getCurrentUserProfile());
    EXPECT_TRUE(
        log.hasMessage("ERROR", "Value [ <string> ] in KVStore for key [ currentProfile ] is not of type NSDictionary"))
        << ::testing::PrintToString(log.errors());
}

// A reset of the user store retires the object the shared helper was made
// with: the persistent scope must go on in the new store, without the removed
// user's values and without the host setting the helper up again.
TEST_F(KVStoreHelperTest, PersistentScopeFollowsAUserStoreReset) {
    // From here two helpers share one store: the shared instance and the fixture's own, which
    // act() uses.
    ORVOKVStoreHelper::setupSharedInstanceWithVantorUserStore(store);
    auto shared = ORVOKVStoreHelper::sharedInstance();
    // Reads through the shared instance, so each call shows which store it has reached at that
    // moment.
    auto get = [&](const char* key) {
        return shared->handleAction(
            "getValue", platform::json::parse(std::string(R"({"scope": "Persistence", "key": ")") + key + "\"}"),
            nullptr);
    };
    // Written through the fixture's helper and read through the shared one, which works only
    // because the persistent scope lives in their common store.
    ASSERT_FALSE(act("setValue", R"({"key": "token", "value": "user-a", "scope": "Persistence"})", nullptr).error());
    act("setValue", R"({"key": "app", "value": 1, "scope": "Application"})", nullptr);
    ASSERT_EQ(get("token").value(), Value("user-a"));

    // Returns the store that takes over. The fixture still holds the retired one, so the shared
    // helper can't rely on the old object going away.
    auto fresh = store->storeByRemovingAllItems();
    ASSERT_TRUE(fresh);
    // This read comes before the store is compared, and the old user's token must already be gone.
    EXPECT_EQ(code(get("token")), 2);
    // The shared helper now names the new store itself, although nobody set it up again.
    EXPECT_EQ(shared->vantorUserStore().get(), fresh.get());
    // Writes land in the new store (and so in the file), not the retired one.
    ASSERT_FALSE(
        shared
            ->handleAction("setValue",
                           platform::json::parse(R"({"key": "token", "value": "user-b", "scope": "Persistence"})"),
                           nullptr)
            .error());
    EXPECT_EQ(fresh->getValueFromKVStoreForKey("token"), Value("user-b"));
    // A store object made on the spot finds the value too, so it was written to the file.
    EXPECT_EQ(ORVOVantorUserStore().getValueFromKVStoreForKey("token"), Value("user-b"));
    // Two resets in a row: the chain is followed to its end.
    auto third = fresh->storeByRemovingAllItems();
    // The shared helper has moved once already and must move again, and user-b's token is removed
    // just as user-a's was.
    EXPECT_EQ(code(get("token")), 2);
    EXPECT_EQ(shared->vantorUserStore().get(), third.get());
    // The application scope belongs to the helper, not to the store.
    EXPECT_EQ(
        helper->handleAction("getValue", platform::json::parse(R"({"key": "app", "scope": "Application"})"), nullptr)
            .value(),
        Value(1));
}

}  // namespace kv_store_helper_test
