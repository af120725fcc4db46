#include "foundation/ORVODefaultKVStore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/storage/AppFolders.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/PropertyList.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace kv_store_test {

namespace fs = std::filesystem;
using cstest::LogCapture;
using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// ---- system-log lines of the stores ----

std::mutex gSystemLogMutex;
std::vector<std::string> gSystemLogLines;

void recordSystemLog(const std::string& line) {
    std::lock_guard lock(gSystemLogMutex);
    gSystemLogLines.push_back(line);
}

class SystemLogCapture {
public:
    SystemLogCapture() {
        std::lock_guard lock(gSystemLogMutex);
        gSystemLogLines.clear();
        previous_ = orvo::detail::setKVStoreSystemLogWriter(&recordSystemLog);
    }
    ~SystemLogCapture() { orvo::detail::setKVStoreSystemLogWriter(previous_); }
    std::vector<std::string> lines() const {
        std::lock_guard lock(gSystemLogMutex);
        return gSystemLogLines;
    }

private:
    wdx::detail::SystemLogWriter previous_;
};

// ---- a small coding class ----

class Badge : public platform::Object, public platform::KeyedCoding {
public:
    std::string title;
    std::int64_t count = 0;
    Bytes blob;

    std::string className() const override { return "Badge"; }
    bool isEqual(const Object& other) const override {
        auto* o = dynamic_cast<const Badge*>(&other);
        return o && o->title == title && o->count == count && o->blob == blob;
    }
    void encodeWithCoder(platform::KeyedArchiver& coder) const override {
        coder.encodeObject(Value(title), "title");
        coder.encodeInt64(count, "count");
        coder.encodeObject(Value(blob), "blob");
    }
    bool initWithCoder(platform::KeyedUnarchiver& coder) override {
        auto t = coder.decodeString("title");
        if (!t) return false;
        title = *t;
        count = coder.decodeInt64("count");
        if (auto b = coder.decodeData("blob")) blob = *b;
        return true;
    }
};

// An object the keyed archiver cannot take.
class Opaque : public platform::Object {
public:
    std::string className() const override { return "Opaque"; }
};

Bytes fileBytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// Equal values of the same types at every depth (plain Value equality lets
// true equal 1).
::testing::AssertionResult sameTyped(const Value& a, const Value& b, const std::string& where = "root") {
    if (a.type() != b.type())
        return ::testing::AssertionFailure() << where << ": " << a.typeName() << " vs " << b.typeName();
    if (a.isDictionary()) {
        if (a.count() != b.count()) return ::testing::AssertionFailure() << where << ": sizes differ";
        for (const auto& [k, v] : a.dictionaryRef()) {
            auto r = sameTyped(v, b[k], where + "." + k);
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a.isArray()) {
        if (a.count() != b.count()) return ::testing::AssertionFailure() << where << ": sizes differ";
        for (std::size_t i = 0; i < a.count(); ++i) {
            auto r = sameTyped(a[i], b[i], where + "[" + std::to_string(i) + "]");
            if (!r) return r;
        }
        return ::testing::AssertionSuccess();
    }
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << where << ": " << a.description() << " vs " << b.description();
}

// The values the Python interop tests share, here and in the script.
Value interopValues() {
    Bytes all(256);
    for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
    Dictionary d;
    d.set("text", Value("Gr\xC3\xBC\xC3\x9F"
                        "e \xF0\x9F\x98\x80 <&> \"q\" \t end"));
    d.set("empty", Value(""));
    d.set("int", Value::integer(42));
    d.set("negative", Value::integer(-7));
    d.set("max", Value::integer(INT64_MAX));
    d.set("min", Value::integer(INT64_MIN));
    d.set("huge", Value::unsignedInteger(UINT64_MAX));
    d.set("real", Value::real(0.1));
    d.set("third", Value::real(1.0 / 3.0));
    d.set("tiny", Value::real(-2.5e-300));
    d.set("yes", Value(true));
    d.set("no", Value(false));
    d.set("data", Value(all));
    d.set("date", Value(platform::Date{1614834367}));  // 2021-03-04T05:06:07Z
    d.set("array", Value(platform::Array{Value(1), Value("two"), Value(platform::Array{Value(3.5)})}));
    d.set("dict", Value(Dictionary{{"nested", Value(Dictionary{{"deep", Value("x")}})}, {"n", Value(0)}}));
    d.set("dotted.key", Value("v"));
    d.set("key \xE2\x82\xAC", Value(1));
    return Value(d);
}

constexpr const char* kInteropScript = R"PY(
import datetime, plistlib, sys
expected = {
    "text": "Grüße 😀 <&> \"q\" \t end",
    "empty": "",
    "int": 42,
    "negative": -7,
    "max": 9223372036854775807,
    "min": -9223372036854775808,
    "huge": 18446744073709551615,
    "real": 0.1,
    "third": 1.0 / 3.0,
    "tiny": -2.5e-300,
    "yes": True,
    "no": False,
    "data": bytes(range(256)),
    "date": datetime.datetime(2021, 3, 4, 5, 6, 7),
    "array": [1, "two", [3.5]],
    "dict": {"nested": {"deep": "x"}, "n": 0},
    "dotted.key": "v",
    "key €": 1,
}

def same(a, b, where):
    if type(a) is not type(b):
        return f"{where}: {type(a).__name__} vs {type(b).__name__}"
    if isinstance(a, dict):
        if set(a) != set(b):
            return f"{where}: keys {sorted(a)} vs {sorted(b)}"
        for k in a:
            r = same(a[k], b[k], f"{where}.{k}")
            if r: return r
        return None
    if isinstance(a, list):
        if len(a) != len(b): return f"{where}: lengths"
        for i, (x, y) in enumerate(zip(a, b)):
            r = same(x, y, f"{where}[{i}]")
            if r: return r
        return None
    return None if a == b else f"{where}: {a!r} vs {b!r}"

mode, path = sys.argv[1], sys.argv[2]
if mode == "check":
    with open(path, "rb") as f:
        head = f.read(6)
        f.seek(0)
        got = plistlib.load(f)
    if head != b"<?xml ":
        print("not XML")
    else:
        print(same(expected, got, "root") or "OK")
else:
    fmt = plistlib.FMT_XML if mode == "xml" else plistlib.FMT_BINARY
    with open(path, "wb") as f:
        plistlib.dump(expected, f, fmt=fmt)
    print("OK")
)PY";

class KVStoreTest : public ::testing::Test {
protected:
    void SetUp() override { platform::AppFolders::setRoot(dir.path()); }
    void TearDown() override { platform::AppFolders::setRoot({}); }

    fs::path folder() const { return dir.path() / "Library" / "ORVOKVStore"; }
    fs::path file(const std::string& name) const { return folder() / (name + ".plist"); }

    std::string python(const std::string& mode, const fs::path& path) {
        const fs::path script = dir / "interop.py";
        if (!fs::exists(script)) std::ofstream(script) << kInteropScript;
        int status = 0;
        std::string out = cstest::runCommand(
            "/usr/bin/python3 '" + script.string() + "' " + mode + " '" + path.string() + "' 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    cstest::TempDir dir;
    LogCapture log;
    SystemLogCapture systemLog;
};

TEST_F(KVStoreTest, NewStoreStartsEmptyAndWritesOnlyOnSave) {
    ORVODefaultKVStore store("VantorUserStoreName");
    ASSERT_TRUE(store.storePath());
    EXPECT_EQ(*store.storePath(), file("VantorUserStoreName").string());
    EXPECT_EQ(store.storeData(), Value(Dictionary{}));
    EXPECT_EQ(log.messages("INFO"),
              std::vector<std::string>{"Store doesn't exist at path " + file("VantorUserStoreName").string()});
    EXPECT_TRUE(log.errorWarningLines().empty()) << "an INFO line reaches only the logging hook";

    EXPECT_TRUE(store.setValue(Value("first"), "k"));
    EXPECT_TRUE(store.setValue(Value("second"), "k"));
    EXPECT_TRUE(store.setValue(Value(3), "n"));
    store.removeKey("absent");
    EXPECT_EQ(store.storeData(), Value(Dictionary{{"k", Value("second")}, {"n", Value(3)}}));
    EXPECT_FALSE(fs::exists(file("VantorUserStoreName"))) << "nothing is written before save";

    ASSERT_TRUE(store.save());
    ASSERT_TRUE(fs::exists(file("VantorUserStoreName")));
    struct stat st {};
    ASSERT_EQ(::stat(file("VantorUserStoreName").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    log.clear();
    ORVODefaultKVStore reopened("VantorUserStoreName");
    EXPECT_EQ(reopened.getValueForKey("k"), Value("second"));
    EXPECT_EQ(reopened.getValueForKey("n"), Value(3));
    EXPECT_TRUE(reopened.getValueForKey("absent").isNil());
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(systemLog.lines().empty());
}

TEST_F(KVStoreTest, ChangesReplaceTheDictionaryInsteadOfEditingIt) {
    ORVODefaultKVStore store("S");
    store.setValue(Value(1), "a");
    const Value before = store.storeData();
    store.setValue(Value(2), "a");
    store.setValue(Value(3), "b");
    store.removeKey("a");
    EXPECT_EQ(before, Value(Dictionary{{"a", Value(1)}}));
    EXPECT_EQ(store.storeData(), Value(Dictionary{{"b", Value(3)}}));
}

TEST_F(KVStoreTest, SavedFileIsReadByPythonPlistlibWithEveryValueEqual) {
    ORVODefaultKVStore store("Interop");
    const Value values = interopValues();
    for (const auto& [key, value] : values.dictionaryRef()) ASSERT_TRUE(store.setValue(value, key)) << key;
    ASSERT_TRUE(store.save());
    EXPECT_EQ(python("check", file("Interop")), "OK");
}

TEST_F(KVStoreTest, FileWrittenByPythonPlistlibIsReadBack) {
    for (const char* format : {"xml", "binary"}) {
        SCOPED_TRACE(format);
        fs::create_directories(folder());
        ASSERT_EQ(python(format, file("FromPython")), "OK");
        ORVODefaultKVStore store("FromPython");
        EXPECT_TRUE(sameTyped(interopValues(), store.storeData()));
        EXPECT_TRUE(log.errors().empty());
    }
}

TEST_F(KVStoreTest, CodingCompliantDataIsKeptAsKeyedArchive) {
    auto badge = std::make_shared<Badge>();
    badge->title = "gold";
    badge->count = 3;
    badge->blob = {0, 1, 2};

    ORVODefaultKVStore store("Archives");
    ASSERT_TRUE(store.setCodingCompliantData(Value(badge), "badge"));
    ASSERT_TRUE(store.setCodingCompliantData(Value(Dictionary{{"list", Value(platform::Array{Value(1), Value("x")})}}),
                                             "plain"));
    const Value stored = store.getValueForKey("badge");
    ASSERT_TRUE(stored.isData()) << "the archive, not the object";
    ASSERT_TRUE(store.save());

    ORVODefaultKVStore reopened("Archives");
    auto back = reopened.codingCompliantObjectForKey<Badge>("badge");
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->isEqual(*badge));
    EXPECT_EQ(reopened.codingCompliantDataForKey("plain", {platform::KeyedClass::named(platform::keyed::kDictionary),
                                                           platform::KeyedClass::named(platform::keyed::kArray),
                                                           platform::KeyedClass::named(platform::keyed::kNumber),
                                                           platform::KeyedClass::named(platform::keyed::kString)}),
              Value(Dictionary{{"list", Value(platform::Array{Value(1), Value("x")})}}));
    EXPECT_TRUE(reopened.codingCompliantDataForKey("absent", {platform::KeyedClass::of<Badge>()}).isNull())
        << "an absent key gives the null marker";
    EXPECT_TRUE(log.errors().empty());

    // An archive of a class the caller does not list is not decoded.
    EXPECT_TRUE(reopened.codingCompliantDataForKey("badge", {}).isNil());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].rfind("Could not unarchive the value for key badge in store Archives: ", 0), 0u)
        << log.errors()[0];
}

TEST_F(KVStoreTest, ValuesThatCannotBeStoredAreRefusedAndLaterSavesStillWork) {
    ORVODefaultKVStore store("Refusals");
    ASSERT_TRUE(store.setValue(Value("kept"), "ok"));
    ASSERT_TRUE(store.save());

    EXPECT_FALSE(store.setCodingCompliantData(Value(std::make_shared<Opaque>()), "opaque"));
    EXPECT_FALSE(store.setValue(Value::null(), "null"));
    EXPECT_FALSE(store.setValue(Value(platform::Url{"https://example.com/"}), "url"));
    EXPECT_FALSE(store.setValue(Value(platform::Array{Value(1), Value::null()}), "nested"));

    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0].rfind("Could not archive the object for key opaque in store Refusals: ", 0), 0u) << errors[0];
    EXPECT_EQ(errors[1],
              "Refusing to store a value of type null under key null in store Refusals: not a "
              "property-list object");
    EXPECT_EQ(errors[2],
              "Refusing to store a value of type url under key url in store Refusals: not a "
              "property-list object");
    EXPECT_EQ(store.storeData(), Value(Dictionary{{"ok", Value("kept")}}));

    ASSERT_TRUE(store.setValue(Value("later"), "after"));
    EXPECT_TRUE(store.save());
    ORVODefaultKVStore reopened("Refusals");
    EXPECT_EQ(reopened.getValueForKey("after"), Value("later"));
    EXPECT_TRUE(systemLog.lines().empty());
}

TEST_F(KVStoreTest, StoreHoldingNonPropertyListValueCannotBeSavedAndFileStaysAsItWas) {
    ORVODefaultKVStore store("Unsaveable");
    store.setValue(Value("v1"), "k");
    ASSERT_TRUE(store.save());
    const Bytes before = fileBytes(file("Unsaveable"));

    // The dictionary is public and writable, so a caller can still put one there.
    log.clear();
    store.setStoreData(Value(Dictionary{{"k", Value("v2")}, {"bad", Value::null()}}));
    EXPECT_FALSE(store.save());
    EXPECT_EQ(systemLog.lines(), std::vector<std::string>{"Error in saving store Unsaveable"});
    EXPECT_TRUE(log.lines().empty()) << "the save failure goes to the system log only";
    EXPECT_EQ(fileBytes(file("Unsaveable")), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST_F(KVStoreTest, DeleteStore) {
    ORVODefaultKVStore store("Deletable");
    store.setValue(Value(1), "a");

    EXPECT_FALSE(store.deleteStore()) << "never saved";
    ASSERT_EQ(log.errors().size(), 1u);
    const std::string prefix = "Could not delete store at path " + file("Deletable").string() +
                               " because of error Error Domain=NSCocoaErrorDomain Code=4 ";
    EXPECT_EQ(log.errors()[0].rfind(prefix, 0), 0u) << log.errors()[0];

    ASSERT_TRUE(store.save());
    log.clear();
    EXPECT_TRUE(store.deleteStore());
    EXPECT_FALSE(fs::exists(file("Deletable")));
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(store.getValueForKey("a"), Value(1)) << "memory keeps the values";
    ASSERT_TRUE(store.save());
    EXPECT_EQ(ORVODefaultKVStore("Deletable").getValueForKey("a"), Value(1));
}

TEST_F(KVStoreTest, UnreadableFileIsMovedAsideAndStoreStartsEmpty) {
    struct Case {
        const char* what;
        std::string content;
    };
    const Case cases[] = {
        {"garbage", "this is not a property list \x01\x02"},
        {"truncated XML", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key>"},
        {"an array",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array><string>x</string>"
         "</array></plist>\n"},
        {"truncated binary", std::string("bplist00\xD1\x01\x02", 11)},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        fs::remove(file("Broken").string() + ".corrupt");
        writeFile(file("Broken"), c.content);

        ORVODefaultKVStore store("Broken");
        EXPECT_EQ(store.storeData(), Value(Dictionary{}));
        const std::string aside = file("Broken").string() + ".corrupt";
        ASSERT_TRUE(fs::exists(aside));
        EXPECT_EQ(fileBytes(aside), Bytes(c.content.begin(), c.content.end())) << "kept byte for byte";
        EXPECT_FALSE(fs::exists(file("Broken")));
        ASSERT_EQ(log.errors().size(), 1u);
        const std::string line = log.errors()[0];
        EXPECT_EQ(line.rfind("Store at path " + file("Broken").string() + " is unreadable (", 0), 0u) << line;
        EXPECT_NE(line.find("); moved it to " + aside + " and starting empty"), std::string::npos) << line;

        EXPECT_TRUE(store.setValue(Value("fresh"), "k"));
        EXPECT_TRUE(store.save());
        EXPECT_EQ(ORVODefaultKVStore("Broken").getValueForKey("k"), Value("fresh"));
    }
}

TEST_F(KVStoreTest, UnreadableFileThatCannotBeMovedIsNeverOverwritten) {
    writeFile(file("Stuck"), "not a plist");
    // Folders under every name the file could be moved to make the move fail.
    writeFile(fs::path(file("Stuck").string() + ".corrupt") / "occupied", "x");
    for (int n = 1; n < platform::AppFolders::kMaxAsideCopies; ++n)
        fs::create_directories(file("Stuck").string() + ".corrupt." + std::to_string(n));

    ORVODefaultKVStore store("Stuck");
    EXPECT_FALSE(store.storePath());
    EXPECT_TRUE(store.storeData().isNil());
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("could not be moved aside"), std::string::npos) << log.errors()[0];

    EXPECT_FALSE(store.setValue(Value(1), "k"));
    EXPECT_TRUE(store.getValueForKey("k").isNil());
    EXPECT_TRUE(store.codingCompliantDataForKey("k", {}).isNull());
    EXPECT_FALSE(store.save());
    EXPECT_EQ(systemLog.lines(), std::vector<std::string>{"Error in saving store Stuck"});
    EXPECT_EQ(fileBytes(file("Stuck")), Bytes({'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}));
}

TEST_F(KVStoreTest, DatesOutsideFourDigitYearsNeverCostTheStore) {
    // A token saved with a date of year 956, 10000 or 1 ("distant past") is
    // still there after the store is opened again.
    const double dates[] = {-32535216000.0, 253402300800.0, -62135596800.0, -62135596800.0 - 86400.0 * 366};
    for (double when : dates) {
        SCOPED_TRACE(when);
        fs::remove(file("Dated"));
        {
            ORVODefaultKVStore store("Dated");
            ASSERT_TRUE(store.setValue(Value("token-1"), "token"));
            ASSERT_TRUE(store.setValue(Value(platform::Date{when}), "when"));
            ASSERT_TRUE(store.save());
        }
        ORVODefaultKVStore reopened("Dated");
        EXPECT_EQ(reopened.getValueForKey("token"), Value("token-1"));
        EXPECT_EQ(reopened.getValueForKey("when"), Value(platform::Date{when}));
        EXPECT_FALSE(fs::exists(file("Dated").string() + ".corrupt"));
        EXPECT_TRUE(log.errors().empty()) << log.errors()[0];
    }
    // A date no XML property list can hold is refused when set, and the store keeps the rest.
    ORVODefaultKVStore store("Dated");
    EXPECT_FALSE(store.setValue(Value(platform::Date{1e300}), "far"));
    EXPECT_TRUE(store.save());
    EXPECT_EQ(ORVODefaultKVStore("Dated").getValueForKey("token"), Value("token-1"));
}

TEST_F(KVStoreTest, ReadsRealsUnderADecimalCommaLocale) {
    writeFile(file("Numbers"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>amount</key>"
              "<real>12.5</real><key>token</key><string>t</string></dict></plist>\n");
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    ORVODefaultKVStore store("Numbers");
    EXPECT_EQ(store.getValueForKey("amount"), Value::real(12.5));
    EXPECT_EQ(store.getValueForKey("token"), Value("t"));
    EXPECT_FALSE(fs::exists(file("Numbers").string() + ".corrupt"));
    ASSERT_TRUE(store.setValue(Value::real(0.25), "more"));
    ASSERT_TRUE(store.save());
    EXPECT_EQ(ORVODefaultKVStore("Numbers").getValueForKey("more"), Value::real(0.25));
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_TRUE(log.errors().empty());
}

TEST_F(KVStoreTest, AnEarlierUnreadableCopyIsNeverOverwritten) {
    const std::string aside = file("Twice").string() + ".corrupt";
    writeFile(file("Twice"), "first damage");
    { ORVODefaultKVStore store("Twice"); }
    writeFile(file("Twice"), "second damage");
    ORVODefaultKVStore store("Twice");
    EXPECT_EQ(store.storeData(), Value(Dictionary{}));
    EXPECT_EQ(fileBytes(aside), Bytes({'f', 'i', 'r', 's', 't', ' ', 'd', 'a', 'm', 'a', 'g', 'e'}));
    EXPECT_EQ(fileBytes(aside + ".1"), Bytes({'s', 'e', 'c', 'o', 'n', 'd', ' ', 'd', 'a', 'm', 'a', 'g', 'e'}));
    ASSERT_EQ(log.errors().size(), 2u);
    EXPECT_NE(log.errors()[1].find("moved it to " + aside + ".1 and starting empty"), std::string::npos)
        << log.errors()[1];
}

TEST_F(KVStoreTest, OpeningRemovesTemporaryFilesOfKilledWriters) {
    {
        ORVODefaultKVStore store("Killed");
        ASSERT_TRUE(store.setValue(Value("secret-token"), "token"));
        ASSERT_TRUE(store.save());
    }
    // A writer killed between writing its temporary copy and renaming it.
    const fs::path temp = folder() / ".Killed.plist.tmp-00112233445566ff";
    fs::copy_file(file("Killed"), temp);
    fs::last_write_time(temp, fs::file_time_type::clock::now() - std::chrono::minutes(5));
    ORVODefaultKVStore store("Killed");
    EXPECT_EQ(store.getValueForKey("token"), Value("secret-token"));
    EXPECT_FALSE(fs::exists(temp)) << "a stale plain copy of the store";
}

TEST_F(KVStoreTest, StoreNamesThatAreNotPlainFileNamesAreRefused) {
    for (const std::string& name :
         std::vector<std::string>{"../escape", "a/b", "..", "a..b", "/abs", "", std::string("nul\0x", 5), "tab\tname",
                                  std::string(250, 'n')}) {
        SCOPED_TRACE(name);
        log.clear();
        ORVODefaultKVStore store(name);
        EXPECT_FALSE(store.storePath());
        EXPECT_TRUE(store.storeData().isNil());
        EXPECT_EQ(log.errors(),
                  std::vector<std::string>{"Refusing store name " + name + ": it must be a plain file name"});
        EXPECT_FALSE(store.setValue(Value(1), "k"));
        EXPECT_FALSE(store.save());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "escape.plist"));
    EXPECT_FALSE(fs::exists(dir.path() / "Library" / "escape.plist"));
    EXPECT_FALSE(fs::exists(folder())) << "no name reached the file system";
    EXPECT_TRUE(ORVODefaultKVStore("a.b c").storePath()) << "dots and blanks are fine";
}

TEST_F(KVStoreTest, UnusableFolderLeavesTheStoreWithoutPathAndDictionary) {
    writeFile(dir.path() / "Library" / "ORVOKVStore", "a file where the folder should be");
    ORVODefaultKVStore store("S");
    EXPECT_FALSE(store.storePath());
    EXPECT_TRUE(store.storeData().isNil());
    const auto lines = systemLog.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error while creating store directory at path " + folder().string() + ": ", 0), 0u)
        << lines[0];
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(store.save());
    EXPECT_FALSE(store.deleteStore());
}

TEST_F(KVStoreTest, TwoStoresOfOneNameKeepTheirOwnDictionaryAndTheLastSaveWins) {
    ORVODefaultKVStore first("Shared");
    ORVODefaultKVStore second("Shared");
    first.setValue(Value("one"), "k");
    second.setValue(Value("two"), "other");
    ASSERT_TRUE(second.save());
    ASSERT_TRUE(first.save());
    ORVODefaultKVStore reader("Shared");
    EXPECT_EQ(reader.storeData(), Value(Dictionary{{"k", Value("one")}}));
}

}  // namespace

}  // namespace kv_store_test
