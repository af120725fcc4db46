// The user state store: its file as Python's plistlib reads it, what a new
// store object (and a second process) finds, partial writes, the sync records
// and their delegate, the key-value group, resets, concurrent writers and a
// writer killed in the middle of its saves.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"

extern char** environ;

namespace user_store_test {

namespace fs = std::filesystem;
using cstest::LogCapture;
using platform::Dictionary;
using platform::Value;

namespace {

// These two variables carry the store's root folder and the job to do from spawnChild() to the
// child process.
constexpr const char* kChildRootVariable = "CS_USER_STORE_CHILD_ROOT";
constexpr const char* kChildModeVariable = "CS_USER_STORE_CHILD_MODE";

// Gives each test its own root folder. TearDown() runs before the members are destroyed, so the
// root is unset while the folder object still exists.
class UserStoreTest : public ::testing::Test {
protected:
    void SetUp() override { platform::AppFolders::setRoot(dir.path()); }
    void TearDown() override { platform::AppFolders::setRoot({}); }

    // Spelled out here instead of being asked of the store, so the tests also pin down the folder
    // and file name.
    fs::path storeFile() const { return dir.path() / "Library" / "ORVOKVStore" / "VantorUserStoreName.plist"; }

    // Runs a Python program on the store file (argv[1]) and returns its output.
    std::string python(const std::string& program, int* status = nullptr) const {
        const fs::path script = dir.path() / "check.py";
        // The temporary stream is closed at the end of this statement, so the whole script is on
        // disk before Python starts.
        std::ofstream(script) << program;
        // Standard error is merged into the output, so a Python traceback shows up in the message
        // of a failed expectation.
        return cstest::runCommand("/usr/bin/python3 '" + script.string() + "' '" + storeFile().string() + "' 2>&1",
                                  status);
    }

    cstest::TempDir dir;
};

// This test program again, running only the child test below with the mode.
pid_t spawnChild(const fs::path& root, const std::string& mode) {
    // The child gets a copy of this process's environment plus the two variables. envp holds
    // pointers into these strings, so env must be complete before envp is filled: a later
    // push_back could move the strings and leave the pointers dangling.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(std::string(kChildRootVariable) + "=" + root.string());
    env.push_back(std::string(kChildModeVariable) + "=" + mode);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The link resolves to the running test binary, whatever directory or name it was started
    // with.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=UserStoreChild.Run";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number and not -1, hence the comparison with 0. Callers check
    // for a pid greater than 0.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
}

// Returns the raw wait status, to be read with WIFEXITED, WIFSIGNALED and the like, or -1 when
// waiting failed.
int waitChild(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

// A folder in memory (tmpfs) where the machine has one: the concurrency test
// writes the file 10,000 times, and a flush to disk for each would measure
// the disk rather than the store.
class MemoryDir {
public:
    MemoryDir() {
        std::string tmpl = "/dev/shm/cstest-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl itself, so tmpl holds the real path afterwards. If
        // there is no such folder or the call fails, path_ stays empty and the test keeps the root
        // it has.
        if (fs::is_directory("/dev/shm") && mkdtemp(tmpl.data())) path_ = tmpl;
    }
    ~MemoryDir() {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The counter is atomic because the concurrency test changes records, and so triggers this call,
// from several queues.
struct DelegateRecorder : VantorUserStoreDelegate {
    std::atomic<int> calls{0};
    void vantorUserStoreDidUpdateCollectionSyncInfo(ORVOVantorUserStore&) override { ++calls; }
};

}  // namespace

// Not a test of its own: the second process of the tests below.
TEST(UserStoreChild, Run) {
    const char* root = std::getenv(kChildRootVariable);
    const char* mode = std::getenv(kChildModeVariable);
    // In an ordinary run of the whole program the variables are not set, and the test is skipped.
    if (!root || !mode) CS_SKIP_HELPER_CHILD();
    // The same root as the parent's, so the store below opens the file the parent wrote or
    // watches.
    platform::AppFolders::setRoot(root);
    ORVOVantorUserStore store;
    if (std::string(mode) == "read") {
        // Reports what a fresh process finds, for the parent to check.
        Dictionary found;
        // Absent optionals are written as null, so the parent sees a missing field as a failed
        // comparison and the child does not dereference an empty optional.
        found.set("diff", Value(store.serverTimeDifference()));
        found.set("version", store.lastSeenAppVersion() ? Value(*store.lastSeenAppVersion()) : Value::null());
        found.set("kv", store.getValueFromKVStoreForKey("greeting"));
        found.set("latest", store.latestVersionForCollectionID("c1") ? Value(*store.latestVersionForCollectionID("c1"))
                                                                     : Value::null());
        found.set("theme",
                  store.appConfig() && store.appConfig()->themeID ? Value(*store.appConfig()->themeID) : Value::null());
        std::ofstream(fs::path(root) / "child.json") << platform::json::write(Value(found)).value_or("");
    } else if (std::string(mode) == "saves") {
        // 1,000 saves, each with a matching pair of fields.
        for (int i = 1; i <= 1000; ++i) {
            // Both fields carry the same number and go out in one save. A file holding "v37"
            // beside "t36" would therefore be a mix of two saves.
            store.setLastSeenAppVersion("v" + std::to_string(i));
            store.setPushToken("t" + std::to_string(i));
            store.save();
        }
    }
}

TEST_F(UserStoreTest, FirstStartWritesTheFreshLayoutThatPlistlibReads) {
    // Constructing the store is enough to create the file: the Python program below reads it
    // although nothing here calls save().
    ORVOVantorUserStore store;
    EXPECT_EQ(store.serverTimeDifference(), 0);
    EXPECT_FALSE(store.appConfig());
    EXPECT_TRUE(store.collectionSyncStatusInfo().empty());
    EXPECT_TRUE(store.templateIDsPerCollectionID().empty());

    int status = 0;
    // Keys are sorted before printing, so the order in the file does not matter. The injected
    // trigger data is a keyed archive nested as bytes: its root is a UID, whose number is the
    // index of the object in $objects.
    const std::string out = python(R"(import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
print(sorted(d.keys()))
print(d['VantorUserStoreVersion'])
r = d['VantorUserStoreDataKey']
print(sorted(r.keys()))
print(r['ServerTimeDiff'], r['HasUserSkippedLoadingYourOrvoExperienceScreen'], r['CertPinningEnabledKey'])
print(r['IsCollectionLoadedFromFilePerCollectionIDKey'], r['IsCollectionSubscribedPerCollectionIDKey'], r['Gatekeepers'], r['InboxItemsHeight'])
a = plistlib.loads(r['UserTriggersInjectedDataKey'])
print(a['$archiver'], a['$objects'][a['$top']['root'].data]['NS.keys'])
print(d['CollectionVersions'])
)",
                                   &status);
    EXPECT_EQ(status, 0) << out;
    // "0.0" also checks the type: plistlib would print an integer entry as 0.
    EXPECT_EQ(out,
              "['CollectionVersions', 'VantorUserStoreDataKey', 'VantorUserStoreVersion']\n"
              "1\n"
              "['CertPinningEnabledKey', 'Gatekeepers', 'HasUserSkippedLoadingYourOrvoExperienceScreen', "
              "'InboxItemsHeight', 'IsCollectionLoadedFromFilePerCollectionIDKey', "
              "'IsCollectionSubscribedPerCollectionIDKey', 'ServerTimeDiff', 'UserTriggersInjectedDataKey']\n"
              "0.0 False False\n"
              "{} {} {} {}\n"
              "NSKeyedArchiver []\n"
              "{}\n");
}

TEST_F(UserStoreTest, SavedStateReadsBackInPlistlibAndInAnotherProcess) {
    {
        // The inner scope ends this store's life before the file is read, so what follows can come
        // only from disk.
        ORVOVantorUserStore store;
        auto config = std::make_shared<ORVOAppConfig>();
        config->themeID = "42";
        store.setAppConfig(config);
        store.setLastSeenAppVersion("3.1");
        store.setServerTimeDifference(12.5);  // saves the data record
        // The sync record gets version ..._000001 and the collection versions below get
        // ..._000009. Keeping them different shows that the two are stored separately: the child
        // must report the first, and Python must print the second.
        store.updateLatestVersion("20240101000000_000001", "c1");
        ASSERT_TRUE(store.setValueToKVStore(Value("hello"), std::string("greeting")));
        store.setCollectionVersion("20240101000000_000009", "c1");
        store.saveCollectionVersions();
    }
    int status = 0;
    // The sync records and the key-value group are archives at the top level of the file, beside
    // the data record and not inside it.
    const std::string out = python(R"(import plistlib, sys
d = plistlib.load(open(sys.argv[1], 'rb'))
r = d['VantorUserStoreDataKey']
print(r['ServerTimeDiff'], r['LastSeenAppVersion'], type(r['AppConfig']).__name__)
print(d['CollectionVersions'])
for key in ('CollectionSyncInfoPerCollectionIDKey', 'PersistentKVStoreDictionary'):
    a = plistlib.loads(d[key])
    print(key, a['$archiver'])
)",
                                   &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "12.5 3.1 bytes\n"
              "{'c1': '20240101000000_000009'}\n"
              "CollectionSyncInfoPerCollectionIDKey NSKeyedArchiver\n"
              "PersistentKVStoreDictionary NSKeyedArchiver\n");

    const pid_t child = spawnChild(dir.path(), "read");
    ASSERT_GT(child, 0);
    const int childStatus = waitChild(child);
    // Exit code 0 alone does not show that the child did its job, since a skipped test also exits
    // with 0. The contents of child.json settle that.
    ASSERT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
    std::ifstream in(dir.path() / "child.json");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const Value found = platform::json::parse(text);
    EXPECT_EQ(found["diff"], Value(12.5));
    EXPECT_EQ(found["version"], Value("3.1"));
    EXPECT_EQ(found["kv"], Value("hello"));
    EXPECT_EQ(found["latest"], Value("20240101000000_000001"));
    EXPECT_EQ(found["theme"], Value("42"));
}

TEST_F(UserStoreTest, KilledWriterLeavesAReadableFileWithOneWholeState) {
    // Start from a saved state, so "old" exists too.
    { ORVOVantorUserStore store; }
    // The child saves into the same file that this process polls below.
    const pid_t child = spawnChild(dir.path(), "saves");
    ASSERT_GT(child, 0);
    // Wait until the child has written a few of its saves, then kill it mid-run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Until the child's first save there is no version string, and the loop just tries again.
    // "v20" without its first letter is 20, so the loop ends once at least 20 numbered states have
    // been written, or at the deadline.
    while (std::chrono::steady_clock::now() < deadline) {
        auto data = platform::PropertyList::readFile(storeFile());
        const Value version = data["VantorUserStoreDataKey"]["LastSeenAppVersion"];
        if (version.isString() && std::stoi(version.stringRef().substr(1)) >= 20) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // A child that has already finished stays a zombie until it is waited for, so kill() succeeds
    // for it too. Only the WIFSIGNALED check below tells whether it was really stopped mid-run.
    ASSERT_EQ(kill(child, SIGKILL), 0);
    const int status = waitChild(child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child finished its 1,000 saves before it could be killed";

    int pyStatus = 0;
    // Python checks the pair first, before a store object is opened here and could alter the file:
    // "v37" must stand beside "t37".
    const std::string out = python(R"(import plistlib, sys
r = plistlib.load(open(sys.argv[1], 'rb'))['VantorUserStoreDataKey']
v, t = r['LastSeenAppVersion'], r['PushTokenKey']
assert v[1:] == t[1:], (v, t)
print('ok', int(v[1:]) >= 20)
)",
                                   &pyStatus);
    EXPECT_EQ(pyStatus, 0) << out;
    EXPECT_EQ(out, "ok True\n");

    // The store opens it as it is (nothing moved aside) and holds one whole state.
    ORVOVantorUserStore store;
    ASSERT_TRUE(store.lastSeenAppVersion());
    ASSERT_TRUE(store.pushToken());
    // The same comparison through the store: past the first letter, both numbers must agree.
    EXPECT_EQ(store.lastSeenAppVersion()->substr(1), store.pushToken()->substr(1));
    for (const auto& entry : fs::directory_iterator(storeFile().parent_path()))
        EXPECT_EQ(entry.path().filename().string().find(".corrupt"), std::string::npos) << entry.path();
}

TEST_F(UserStoreTest, SettingAFieldChangesMemoryUntilSave) {
    auto config = std::make_shared<ORVOAppConfig>();
    config->appID = "app";
    {
        // This store goes away without a save, and the next one must find no app config. That
        // shows neither the setter nor the destructor writes it.
        ORVOVantorUserStore store;
        store.setAppConfig(config);
    }
    {
        ORVOVantorUserStore store;
        EXPECT_FALSE(store.appConfig());
        store.setAppConfig(config);
        store.save();
    }
    ORVOVantorUserStore store;
    ASSERT_TRUE(store.appConfig());
    // Compared by content, because the reopened store has decoded its own object from the file.
    EXPECT_TRUE(store.appConfig()->isEqual(*config));
}

TEST_F(UserStoreTest, UnknownVersionIsReportedLoadedAndRewritten) {
    {
        ORVOVantorUserStore store;
        // Setting the time difference saves by itself, so the file already holds 5 when it is
        // edited below.
        store.setServerTimeDifference(5);
    }
    auto data = platform::PropertyList::readFile(storeFile()).dictionaryRef();
    // Only the version number changes, so the 5 that is read back later shows that the rest of the
    // record was kept.
    data.set("VantorUserStoreVersion", Value(2));
    ASSERT_TRUE(platform::PropertyList::writeFile(storeFile(), Value(data), platform::PropertyList::Format::XML));

    // Both recorders must exist before the store is created, because the unknown version is
    // reported while the store opens.
    platform::ScopedAssertionRecorder recorder;
    LogCapture log;
    ORVOVantorUserStore store;
    EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Unknown user store version 2"});
    EXPECT_TRUE(log.hasMessage("ERROR", "Unknown user store version 2"));
    EXPECT_EQ(store.serverTimeDifference(), 5);
    // Opening alone has put the known version back into the file; no save was requested.
    EXPECT_EQ(platform::PropertyList::readFile(storeFile())["VantorUserStoreVersion"], Value(1));
}

TEST_F(UserStoreTest, SyncRecordsWriteTheirMapAndTellTheDelegate) {
    ORVOVantorUserStore store;
    auto delegate = std::make_shared<DelegateRecorder>();
    store.setDelegate(delegate);
    EXPECT_FALSE(store.hasSyncedOnceForCollectionID("c1"));
    EXPECT_FALSE(store.latestVersionForCollectionID("c1"));

    // Asking for an unknown collection returns nothing, and does not create a record for it.
    auto earlier = store.syncInfoForCollectionID("c1");
    EXPECT_FALSE(earlier);
    store.setHasSyncedOnceForCollectionID("c1");
    // One change to a record makes one delegate call.
    EXPECT_EQ(delegate->calls, 1);
    auto record = store.syncInfoForCollectionID("c1");
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->hasSyncedOnce());
    EXPECT_FALSE(record->latestVersion());
    EXPECT_FALSE(record->isSubscribed());

    // The stored record itself changes, so one obtained earlier shows it.
    store.updateLatestVersion("20240101000000_000002", "c1");
    EXPECT_EQ(record->latestVersion(), "20240101000000_000002");
    EXPECT_EQ(delegate->calls, 2);
    // The status info carries just the hasSyncedOnce flag; the latest version set above does not
    // appear in it.
    EXPECT_EQ(store.collectionSyncStatusInfo(),
              (Dictionary{{"c1", Value(Dictionary{{"hasSyncedOnce", Value(true)}})}}));

    // A second store on the same file sees the record although save() was never called: changes to
    // sync records are written at once.
    ORVOVantorUserStore reopened;
    auto stored = reopened.syncInfoForCollectionID("c1");
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->isEqual(*record));

    LogCapture log;
    // Without an ID the call does nothing and logs nothing, while an unknown ID is still logged as
    // a deletion.
    store.removeCollectionSyncInfoForCollectionID(std::nullopt);
    EXPECT_TRUE(log.lines().empty());
    store.removeCollectionSyncInfoForCollectionID(std::string("none"));
    EXPECT_TRUE(log.hasMessage("INFO", "Deleting sync info for collectionID: none"));
    store.removeCollectionSyncInfoForCollectionID(std::string("c1"));
    EXPECT_FALSE(ORVOVantorUserStore().syncInfoForCollectionID("c1"));
    // Still 2: the three removals did not notify the delegate.
    EXPECT_EQ(delegate->calls, 2);
}

TEST_F(UserStoreTest, FlagsHeightsAndHostUpdates) {
    ORVOVantorUserStore store;
    // The flags are strings here, not booleans. "true" must read as true and "FALSE" as false, so
    // being present is not enough to count as subscribed.
    Dictionary flags{{"text", Value("true")}, {"no", Value("FALSE")}};
    store.setIsCollectionSubscribedPerCollectionID(flags);
    EXPECT_TRUE(store.isCollectionSubscribedForCollectionID("text"));
    EXPECT_FALSE(store.isCollectionSubscribedForCollectionID("no"));
    EXPECT_FALSE(store.isCollectionLoadedFromFileForCollectionID("c"));
    store.markCollectionLoadedFromFileForCollectionID("c");
    store.markCollectionSubscribedForCollectionID("s");
    store.updateVizletItemsHeight(Dictionary{{"cell", Value(44.5)}});
    // An update without a dictionary must leave the earlier heights alone, as the 44.5 read back
    // below shows.
    store.updateVizletItemsHeight(std::nullopt);
    store.setIsGateOpen(true, "gate");
    // This one save carries the flags, heights and gate set above into the file.
    store.save();

    ORVOVantorUserStore reopened;
    EXPECT_TRUE(reopened.isCollectionLoadedFromFileForCollectionID("c"));
    EXPECT_TRUE(reopened.isCollectionSubscribedForCollectionID("s"));
    EXPECT_EQ(reopened.inboxItemsHeight(), (Dictionary{{"cell", Value(44.5)}}));
    EXPECT_EQ(reopened.gatekeepers(), (Dictionary{{"gate", Value(true)}}));
}

TEST_F(UserStoreTest, PersistentKeyValueGroup) {
    ORVOVantorUserStore store;
    LogCapture log;
    // A snapshot for checking later that the refused calls left the file untouched.
    const auto before = platform::PropertyList::readFile(storeFile());

    // Refused: no value, no key, a value that is not a property-list object.
    platform::ErrorPtr error;
    EXPECT_FALSE(store.setValueToKVStore(Value(), std::string("k"), &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(
        log.hasMessage("ERROR", "Invalid args in setValue action from persistant KVStore: [Key = k] [Value = (null)]"));
    // The value is given but the key is missing. The log check below makes sure that the refusal
    // does not print the value.
    EXPECT_FALSE(store.setValueToKVStore(Value("secret-value"), std::nullopt));
    // A URL can be held in a Value but is not a property-list type, so it is refused with an error
    // in the store's own domain.
    EXPECT_FALSE(store.setValueToKVStore(Value(platform::Url{"https://x.example"}), std::string("u"), &error));
    EXPECT_EQ(error->domain(), ORVOVantorUserStore::kErrorDomain);
    EXPECT_TRUE(store.persistentKVStoreDictionary().empty());
    EXPECT_EQ(platform::PropertyList::readFile(storeFile()), before);
    EXPECT_FALSE(log.anyLineContains("secret-value"));

    EXPECT_FALSE(store.getValueFromKVStoreForKey(std::nullopt));
    EXPECT_TRUE(log.hasMessage("ERROR", "Invalid args in getValue action from persistant KVStore: [Key = (null)]"));

    // The nested null is the hard part: a plain property list has no null, yet the value must come
    // back equal.
    const Value nested = platform::json::parse(R"({"a": [1, 2.5, null, true], "b": {"c": "d"}})");
    ASSERT_TRUE(store.setValueToKVStore(nested, std::string("n")));
    ASSERT_TRUE(store.setValueToKVStore(Value(7), std::string("x")));
    ASSERT_TRUE(store.removeKeyFromKVStore(std::string("x")));
    // Each temporary store loads the file afresh, so these lookups test what was written and not
    // what this object remembers.
    EXPECT_EQ(ORVOVantorUserStore().getValueFromKVStoreForKey("n"), nested);
    EXPECT_FALSE(ORVOVantorUserStore().getValueFromKVStoreForKey("x"));
    ASSERT_TRUE(store.removeAllKeysFromKVStore());
    EXPECT_TRUE(ORVOVantorUserStore().persistentKVStoreDictionary().empty());
}

TEST_F(UserStoreTest, ResetStartsFreshAndRetiresTheOldObject) {
    // This object stays alive through the reset, as it would for code that still holds a reference
    // to it.
    ORVOVantorUserStore store;
    store.setServerTimeDifference(30);
    ASSERT_TRUE(store.setValueToKVStore(Value("user-a"), std::string("who")));
    store.updateLatestVersion("20240101000000_000001", "c1");

    // The reset returns a new store and retires the one it was called on. From here on the two
    // must not share data.
    auto fresh = store.storeByRemovingAllItems();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->serverTimeDifference(), 0);
    EXPECT_FALSE(fresh->getValueFromKVStoreForKey("who"));
    EXPECT_FALSE(fresh->syncInfoForCollectionID("c1"));
    // The receiver still answers its old values...
    EXPECT_EQ(store.serverTimeDifference(), 30);
    EXPECT_EQ(store.getValueFromKVStoreForKey("who"), Value("user-a"));
    // ...but its later writes never bring the removed user's data back.
    LogCapture log;
    // Three kinds of write are tried on the retired object: a plain save, a setter that saves, and
    // a key-value write. None may reach the file, which the reopened store confirms below.
    EXPECT_FALSE(store.save());
    store.setServerTimeDifference(99);
    EXPECT_FALSE(store.setValueToKVStore(Value("user-a-again"), std::string("who2")));
    EXPECT_TRUE(store.isRetired());
    EXPECT_FALSE(log.warnings().empty());

    ORVOVantorUserStore reopened;
    EXPECT_EQ(reopened.serverTimeDifference(), 0);
    EXPECT_FALSE(reopened.getValueFromKVStoreForKey("who"));
    EXPECT_FALSE(reopened.getValueFromKVStoreForKey("who2"));
    EXPECT_FALSE(reopened.syncInfoForCollectionID("c1"));
    const auto file = platform::PropertyList::readFile(storeFile());
    // The two groups must be gone from the file altogether, not left behind as empty entries.
    EXPECT_FALSE(file.dictionaryRef().contains("PersistentKVStoreDictionary"));
    EXPECT_FALSE(file.dictionaryRef().contains("CollectionSyncInfoPerCollectionIDKey"));
}

TEST_F(UserStoreTest, FailedWriteIsLoggedAndReported) {
    ORVOVantorUserStore store;
    // The folder is replaced by a file: no write can succeed any more.
    const fs::path folder = storeFile().parent_path();
    // A regular file where the folder should be makes writing fail for every user. Removing write
    // permission would not stop a test run as root.
    fs::remove_all(folder);
    std::ofstream(folder) << "not a folder";
    LogCapture log;
    EXPECT_FALSE(store.save());
    // The call reports the failed write, but the value has already gone into memory, where the
    // last check finds it.
    EXPECT_FALSE(store.setValueToKVStore(Value(1), std::string("k")));
    EXPECT_FALSE(log.errors().empty());
    // Memory keeps the change.
    EXPECT_EQ(store.getValueFromKVStoreForKey("k"), Value(1));
}

TEST_F(UserStoreTest, ServerTimeAdjustedDates) {
    // The manual clock stands still between calls, so the dates below can be compared with exact
    // offsets. The previous clock is put back at the end, because it is shared by the whole
    // process.
    auto clock = std::make_shared<platform::ManualClock>();
    auto previous = platform::Clock::setShared(clock);
    ORVOVantorUserStore store;
    store.setServerTimeDifference(30);
    const platform::Date now = clock->date();
    // A difference of 30 means that the server is ahead: its time is local time plus 30.
    EXPECT_DOUBLE_EQ(store.serverAdjustedCurrentDate().secondsSince1970, now.secondsSince1970 + 30);
    // The interval runs from the adjusted date to the given one: now - (now + 30) = -30.
    EXPECT_DOUBLE_EQ(store.timeIntervalSinceServerAdjustedDateForDate(now), -30);
    EXPECT_DOUBLE_EQ(store.serverAdjustedDateForDate(platform::Date{100}).secondsSince1970, 130);
    platform::Clock::setShared(previous);
}

TEST_F(UserStoreTest, AppConfigObserversHearEverySet) {
    ORVOVantorUserStore store;
    std::vector<std::string> seen;
    // The list starts empty and is expected to begin with "a", so registering must not report the
    // current value.
    auto token = store.observeAppConfig([&](const ORVOAppConfigPtr& c) { seen.push_back(c ? *c->appID : "nil"); });
    auto config = std::make_shared<ORVOAppConfig>();
    config->appID = "a";
    store.setAppConfig(config);
    // Setting the same object again must be reported again: the store does not compare old and
    // new. Clearing it is reported too, recorded here as "nil".
    store.setAppConfig(config);
    store.setAppConfig(nullptr);
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "a", "nil"}));
}

// Sync records changed from 8 queues, 10,000 changes in all: none is lost,
// in memory or in the file (run under ThreadSanitizer too).
TEST_F(UserStoreTest, ConcurrentSyncRecordWritersLoseNothing) {
    // 8 queues with 1,250 writes each make the 10,000 changes, spread over 8 x 5 = 40 records. No
    // two queues share a record, but they all share the store and its one file.
    constexpr int kQueues = 8;
    constexpr int kWritesPerQueue = 1250;
    constexpr int kCollectionsPerQueue = 5;
    MemoryDir memory;
    // The root must change before the store is created, since the store opens its file under it.
    // The folder object is declared before the store, so it is also removed after the store is
    // gone.
    if (!memory.path().empty()) platform::AppFolders::setRoot(memory.path());
    ORVOVantorUserStore store;
    auto delegate = std::make_shared<DelegateRecorder>();
    store.setDelegate(delegate);
    std::vector<std::shared_ptr<platform::SerialQueue>> queues;
    std::atomic<int> done{0};
    for (int q = 0; q < kQueues; ++q) {
        auto queue = platform::SerialQueue::create("writer" + std::to_string(q));
        for (int i = 0; i < kWritesPerQueue; ++i) {
            // q and i are copied because the loop moves on before the block runs. The store and
            // the counter are captured by reference, and stay valid because the queues are drained
            // before this function returns.
            queue->async([&store, &done, q, i] {
                // 5 and 3 have no common factor, so each record meets all three kinds of write
                // within 15 steps. Record 0 gets i = 0 (version), 5 (synced) and 10 (subscribed).
                const std::string id = "q" + std::to_string(q) + "-" + std::to_string(i % kCollectionsPerQueue);
                // Every record gets three fields from different writes; a lost
                // read-merge-replace would drop one of them.
                switch (i % 3) {
                    case 0:
                        store.updateLatestVersion("v" + std::to_string(i), id);
                        break;
                    case 1:
                        store.setIsSubscribedForCollectionID(id, true);
                        break;
                    default:
                        store.setHasSyncedOnceForCollectionID(id);
                        break;
                }
                ++done;
            });
        }
        queues.push_back(std::move(queue));
    }
    queues.clear();  // drains every queue
    // Checked first: if blocks were still running, the counts and records below would mean
    // nothing.
    ASSERT_EQ(done, kQueues * kWritesPerQueue);
    // One call for each write, including writes that set a flag that was already true.
    EXPECT_EQ(delegate->calls, kQueues * kWritesPerQueue);

    auto check = [&](const ORVOVantorUserStore& s) {
        EXPECT_EQ(s.collectionSyncInfoPerCollectionID().size(),
                  static_cast<std::size_t>(kQueues * kCollectionsPerQueue));
        for (int q = 0; q < kQueues; ++q) {
            for (int c = 0; c < kCollectionsPerQueue; ++c) {
                const std::string id = "q" + std::to_string(q) + "-" + std::to_string(c);
                // The last latest-version write of this record in queue order.
                int last = -1;
                // Writes within one queue run in order, so the highest matching i wins. For c = 0
                // that is 1245, and for c = 4 it is 1239, giving "v1245" and "v1239".
                for (int i = 0; i < kWritesPerQueue; ++i)
                    if (i % kCollectionsPerQueue == c && i % 3 == 0) last = i;
                EXPECT_EQ(s.latestVersionForCollectionID(id), "v" + std::to_string(last)) << id;
                EXPECT_TRUE(s.isSubscribedForCollectionID(id)) << id;
                EXPECT_TRUE(s.hasSyncedOnceForCollectionID(id)) << id;
            }
        }
    };
    check(store);
    // The same checks on a store freshly loaded from the file, which must match without any final
    // save().
    check(ORVOVantorUserStore());
}

}  // namespace user_store_test
