// User defaults and the application folders: files land in
// <root>/Library/Preferences, are read by Python's plistlib and read files it
// wrote; non-property-list values, bad suite names and damaged files are
// refused without losing data; writes are atomic and bounded reads hold.
#include "platform/storage/UserDefaults.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <fstream>
#include <thread>

#include "platform/core/NumberText.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace user_defaults_test {

using namespace platform;

namespace {

const char* kPython = "/usr/bin/python3";

// The stream is a temporary, flushed and closed at the end of the statement, so the caller can
// hand the path to a reader on its next line. An existing file is truncated first.
void writeText(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Writes the script into the test's folder, runs it and returns what it printed. Standard error is
// merged in and a non-zero status is appended as "[exit N]", so a comparison with "ok\n" fails on
// a failed Python assert and shows its traceback.
std::string python(const cstest::TempDir& dir, const std::string& script, const std::string& args) {
    writeText(dir / "script.py", script);
    int status = 0;
    std::string out =
        cstest::runCommand(std::string(kPython) + " " + (dir / "script.py").string() + " " + args + " 2>&1", &status);
    if (status != 0) out += "\n[exit " + std::to_string(status) + "]";
    return out;
}

mode_t modeOf(const std::filesystem::path& p) {
    // Zeroed, so that a failed stat does not leave the result to uninitialised memory.
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The mask drops the file type and keeps the permission bits along with setuid, setgid and
    // sticky, so a comparison with 0600u also fails when one of those is set.
    return st.st_mode & 07777;
}

// The folder root, the application identifier and the standard defaults object are process-wide,
// so the fixture sets them before each test and clears them after it. Tests built on it must not
// run at the same time in one process.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        AppFolders::setRoot(dir.path() / "app");
        ASSERT_TRUE(AppFolders::setApplicationIdentifier("com.example.wallet"));
        // Drops an object left by an earlier test. The next standardUserDefaults() then makes one
        // whose path comes from the root and identifier set just above.
        UserDefaults::resetStandardUserDefaults();
    }
    void TearDown() override {
        // The shared object goes before the root and identifier it was made from. `dir` is a
        // member, so its folder outlives this whole method.
        UserDefaults::resetStandardUserDefaults();
        AppFolders::setRoot({});
        AppFolders::setApplicationIdentifier("");
    }
    cstest::TempDir dir;
};

TEST_F(UserDefaultsTest, FoldersSitUnderTheRootTheHostSets) {
    auto root = dir.path() / "app";
    EXPECT_EQ(AppFolders::root(), root);
    EXPECT_EQ(AppFolders::library(), root / "Library");
    EXPECT_EQ(AppFolders::caches(), root / "Library" / "Caches");
    EXPECT_EQ(AppFolders::preferences(), root / "Library" / "Preferences");
    EXPECT_EQ(AppFolders::documents(), root / "Documents");
    EXPECT_EQ(AppFolders::temporary(), root / "tmp");

    // Without a root: $XDG_DATA_HOME/<application identifier>, else ~/.local/share.
    AppFolders::setRoot({});
    const char* oldXdg = std::getenv("XDG_DATA_HOME");
    // The text is copied because setenv may invalidate the pointer getenv returned. After this,
    // oldXdg is only tested for null, which tells an unset variable from an empty one when it is
    // put back.
    std::string saved = oldXdg ? oldXdg : "";
    ::setenv("XDG_DATA_HOME", (dir.path() / "xdg").c_str(), 1);
    EXPECT_EQ(AppFolders::root(), dir.path() / "xdg" / "com.example.wallet");
    ::setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored, as the XDG rules say
    // The fallback is ~/.local/share/<identifier>, so the parent of the root is named "share".
    // Comparing just that name keeps the check independent of the home folder.
    EXPECT_EQ(AppFolders::root().parent_path().filename(), "share");
    if (oldXdg)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");

    // The first three would change which folder the path leads to, "x\n" holds a control
    // character, and "\xC3" is a UTF-8 lead byte with nothing after it.
    for (const char* bad : {".", "..", "a/b", "x\n", "\xC3"})
        EXPECT_FALSE(AppFolders::setApplicationIdentifier(bad)) << bad;
    // A refused identifier leaves the earlier one in force.
    EXPECT_EQ(AppFolders::applicationIdentifier(), "com.example.wallet");

    ErrorPtr error;
    ASSERT_TRUE(AppFolders::createFolder(AppFolders::caches() / "ImageCache", &error));
    EXPECT_EQ(modeOf(AppFolders::caches() / "ImageCache"), 0700u);
    EXPECT_EQ(modeOf(AppFolders::library()), 0700u);
}

TEST_F(UserDefaultsTest, WritesAFilePlistlibReadsAndReadsItBack) {
    auto defaults = UserDefaults::standardUserDefaults();
    // Spelled out instead of taken from AppFolders, so the layout on disk is checked as well.
    auto file = dir.path() / "app" / "Library" / "Preferences" / "com.example.wallet.plist";
    EXPECT_EQ(defaults->path(), file);
    EXPECT_TRUE(defaults->setString("0F3B-UUID", "ORVOUniqueDeviceID"));
    EXPECT_TRUE(defaults->setInteger(-3, "count"));
    EXPECT_TRUE(defaults->setBool(true, "flag"));
    // A nested dictionary and, below it, raw bytes: the script compares them with a Python dict
    // and a bytes object.
    EXPECT_TRUE(defaults->setObject(Value(Dictionary{{"host.test", Value("10.0.0.1")}}), "WDXHostnameCache"));
    EXPECT_TRUE(defaults->setObject(Value(Bytes{1, 2, 3}), "LastKnownLocation"));
    EXPECT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(modeOf(file), 0600u);

    // The script compares the whole dictionary, so a surplus key fails as well as a missing one,
    // and the trailing ", p" prints what was found. It then adds an array and writes the file back
    // in XML format for the second half of the test.
    const char* script = R"PY(
import plistlib, sys
p = plistlib.load(open(sys.argv[1], 'rb'))
assert p == {'ORVOUniqueDeviceID': '0F3B-UUID', 'count': -3, 'flag': True,
             'WDXHostnameCache': {'host.test': '10.0.0.1'}, 'LastKnownLocation': b'\x01\x02\x03'}, p
p['fromPython'] = [1.5, 'two']
plistlib.dump(p, open(sys.argv[1], 'wb'), fmt=plistlib.FMT_XML)
print('ok')
)PY";
    // Fatal on failure, because the checks below read the file as the script rewrote it.
    ASSERT_EQ(python(dir, script, file.string()), "ok\n");

    // A fresh object reads the file (now XML, written by Python).
    UserDefaults::resetStandardUserDefaults();
    auto again = UserDefaults::standardUserDefaults();
    // `defaults` still owns the old object, so its address cannot be reused and unequal pointers
    // do prove a new object.
    EXPECT_NE(again, defaults);
    EXPECT_EQ(again->stringForKey("ORVOUniqueDeviceID"), std::optional<std::string>("0F3B-UUID"));
    EXPECT_EQ(again->arrayForKey("fromPython"), std::optional<Array>(Array{Value::real(1.5), Value("two")}));
    EXPECT_EQ(again->dataForKey("LastKnownLocation"), std::optional<Bytes>(Bytes{1, 2, 3}));

    EXPECT_TRUE(again->removeObjectForKey("count"));
    // A temporary UserDefaults on the same path loads from disk, so this shows the removal reached
    // the file and not just the memory of `again`.
    EXPECT_TRUE(UserDefaults(file).objectForKey("count").isNil());
    EXPECT_TRUE(again->setObject(Value(), "flag"));  // nil removes
    EXPECT_TRUE(UserDefaults(file).objectForKey("flag").isNil());
}

TEST_F(UserDefaultsTest, RefusesValuesThatAreNotPropertyListObjects) {
    auto defaults = UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults->setString("kept", "k"));
    // A bad value is refused at the top level and also inside containers: the last one hides a Url
    // in an array in a dictionary, so the check has to walk the whole tree.
    for (const Value& bad : {Value::null(), Value(Url{"https://x"}), Value(Array{Value(1), Value::null()}),
                             Value(Dictionary{{"deep", Value(Array{Value(Url{"u"})})}})}) {
        // Declared inside the loop, so a set error can only come from this round's call.
        ErrorPtr error;
        EXPECT_FALSE(defaults->setObject(bad, "k", &error)) << bad.description();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 3851);
        // The refused call leaves the value in memory alone; the check after the loop says the
        // same of the file.
        EXPECT_EQ(defaults->stringForKey("k"), std::optional<std::string>("kept"));
    }
    EXPECT_EQ(UserDefaults(defaults->path()).stringForKey("k"), std::optional<std::string>("kept"));
}

TEST_F(UserDefaultsTest, TypedReadersConvertAsThePlatformDoes) {
    UserDefaults d(dir.path() / "typed.plist");
    d.setObject(Value("42.9"), "text");
    d.setObject(Value("YES"), "yes");
    d.setObject(Value::real(2.75), "real");
    d.setObject(Value(7), "int");
    d.setObject(Value(Array{}), "list");
    // One key with the result each typed reader must give for it.
    struct Row {
        const char* key;
        std::int64_t integer;
        double real;
        bool boolean;
        std::optional<std::string> text;
    };
    // Text converts by its leading number: "42.9" gives 42 as an integer and 42.9 as a double.
    // "YES" holds no number, so both are 0, yet it is true as a boolean. The real 2.75 truncates
    // to 2. An array has no text form and reads as 0, 0, false and no string, just like an absent
    // key.
    const Row rows[] = {
        {"text", 42, 42.9, true, "42.9"}, {"yes", 0, 0, true, "YES"},          {"real", 2, 2.75, true, "2.75"},
        {"int", 7, 7, true, "7"},         {"list", 0, 0, false, std::nullopt}, {"absent", 0, 0, false, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(d.integerForKey(r.key), r.integer) << r.key;
        // Exact comparison is meant: 42.9 read from text must be the very double the compiler
        // makes of the literal.
        EXPECT_EQ(d.doubleForKey(r.key), r.real) << r.key;
        EXPECT_EQ(d.boolForKey(r.key), r.boolean) << r.key;
        EXPECT_EQ(d.stringForKey(r.key), r.text) << r.key;
    }

    // Registered values answer only for keys without a stored one: "absent" now reads 5, while
    // "int" keeps its stored 7 and not 100.
    d.registerDefaults(Dictionary{{"absent", Value(5)}, {"int", Value(100)}});
    EXPECT_EQ(d.integerForKey("absent"), 5);
    EXPECT_EQ(d.integerForKey("int"), 7);  // a stored value wins
    // The combined dictionary holds registered values too, unlike the file, which the next check
    // reopens.
    EXPECT_EQ(d.dictionaryRepresentation()["absent"], Value(5));
    EXPECT_TRUE(UserDefaults(d.path()).objectForKey("absent").isNil()) << "registered defaults are never written";
}

TEST_F(UserDefaultsTest, SuitesHaveTheirOwnFilesAndSafeNames) {
    ErrorPtr error;
    auto suite = UserDefaults::suite("group.shared", &error);
    ASSERT_TRUE(suite);
    // Asking again for a name returns the same object, so two users of one suite do not work on
    // separate copies of its contents.
    EXPECT_EQ(UserDefaults::suite("group.shared"), suite);
    suite->setInteger(1, "n");
    EXPECT_TRUE(std::filesystem::exists(AppFolders::preferences() / "group.shared.plist"));
    // The standard defaults do not look into a suite's store.
    EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey("n").isNil());
    // Besides empty, hidden and path-like names, the application identifier itself is refused: as
    // a suite it would map to com.example.wallet.plist, the file of the standard defaults.
    for (const char* bad : {"", "..", "../escape", "a/b", ".hidden", "com.example.wallet"}) {
        EXPECT_FALSE(UserDefaults::suite(bad, &error)) << bad;
    }
}

TEST_F(UserDefaultsTest, DamagedFileStartsEmptyAndIsReplacedOnTheNextChange) {
    auto file = AppFolders::preferences() / "com.example.wallet.plist";
    ASSERT_TRUE(AppFolders::createFolder(AppFolders::preferences()));
    // The damaged content must be in place before the first standardUserDefaults() call, which is
    // where the file is loaded. The dictionary here has a key without a value.
    writeText(file, "<plist><dict><key>a</key></dict></plist>");
    auto defaults = UserDefaults::standardUserDefaults();
    ASSERT_TRUE(defaults->loadError());
    EXPECT_EQ(defaults->loadError()->code(), 3840);
    // After a failed load the store is empty but usable, and the error stays available through
    // loadError().
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
    EXPECT_TRUE(defaults->setBool(true, "fresh"));
    // Equality with the whole dictionary shows that nothing of the damaged content is carried
    // over.
    EXPECT_EQ(PropertyList::readFile(file), Value(Dictionary{{"fresh", Value(true)}}));
}

// Four threads write 25 keys each under their own prefix, "t0-0" to "t3-24". No key is written
// twice, so fewer than 100 entries in the file means that one write dropped another's.
TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    auto defaults = UserDefaults::standardUserDefaults();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Both captures are by value: the thread shares ownership of the store, and `t` changes in
        // the loop while the thread runs.
        threads.emplace_back([defaults, t] {
            for (int i = 0; i < 25; ++i) {
                defaults->setInteger(i, "t" + std::to_string(t) + "-" + std::to_string(i));
                (void)defaults->integerForKey("t0-0");
            }
        });
    }
    for (auto& th : threads) th.join();
    // Read after the joins and straight from disk, so it is the file that is counted and not the
    // memory of `defaults`.
    Value onDisk = PropertyList::readFile(defaults->path());
    EXPECT_EQ(onDisk.count(), 100u);
}

TEST(AppFoldersTest, AtomicWritesAndBoundedReads) {
    cstest::TempDir dir;
    auto file = dir / "data.bin";
    ASSERT_TRUE(AppFolders::writeFileAtomically(file, Bytes{1, 2, 3}, 0640));
    EXPECT_EQ(modeOf(file), 0640u);
    // The limit is inclusive: three bytes pass with a limit of 3. With a limit of 2 the read fails
    // instead of returning a shortened result.
    EXPECT_EQ(AppFolders::readFile(file, 3), std::optional<Bytes>(Bytes{1, 2, 3}));

    ErrorPtr error;
    EXPECT_FALSE(AppFolders::readFile(file, 2, &error));
    EXPECT_EQ(error->code(), AppFolders::FileReadTooLarge);
    EXPECT_FALSE(AppFolders::readFile(dir / "missing", 10, &error));
    EXPECT_EQ(error->code(), AppFolders::FileReadNoSuchFile);
    EXPECT_FALSE(AppFolders::readFile(dir.path(), 10, &error)) << "a folder is not a file";

    // A write that cannot finish leaves the old content and no temporary file behind.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    // Without write permission on the folder no temporary file can be created in it. The result is
    // kept and the mode restored before anything is checked, so that TempDir can clean up.
    bool wrote = AppFolders::writeFileAtomically(file, Bytes{9}, 0600, &error);
    ::chmod(dir.path().c_str(), 0700);
    // Root is not bound by permission bits, so for root the write may succeed. The count of
    // entries below holds in both cases.
    if (::geteuid() != 0) {
        EXPECT_FALSE(wrote);
        EXPECT_EQ(error->code(), AppFolders::FileWriteNoPermission);
        EXPECT_EQ(AppFolders::readFile(file, 10), std::optional<Bytes>(Bytes{1, 2, 3}));
    }
    // The iterator also lists names that start with a dot, so a leftover temporary file would make
    // this 2.
    std::size_t entries = 0;
    for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    EXPECT_EQ(entries, 1u);
}

// A temporary file as writeFileAtomically names it, last changed `age` ago.
std::filesystem::path temporaryFile(const std::filesystem::path& target, const char* hex,
                                    std::chrono::seconds age = std::chrono::hours(1)) {
    // For suite.plist and "0123456789abcdef" this gives ".suite.plist.tmp-0123456789abcdef" in the
    // same folder.
    auto path = target.parent_path() / ("." + target.filename().string() + ".tmp-" + hex);
    writeText(path, "stale plain copy");
    // Must follow the write, which sets the time to now.
    std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - age);
    return path;
}

// Opening a store sweeps the temporary files beside it. The files below differ from a removable
// one in one way or another: too new, locked, belonging to another target, or without a
// hexadecimal ending.
TEST_F(UserDefaultsTest, OpeningRemovesTemporaryFilesOfKilledWriters) {
    auto file = dir.path() / "suite.plist";
    ASSERT_TRUE(UserDefaults(file).setObject(Value(1), "kept"));
    auto stale = temporaryFile(file, "0123456789abcdef");
    auto staleToo = temporaryFile(file, "fedcba9876543210");
    auto fresh = temporaryFile(file, "00000000000000aa", std::chrono::seconds(0));
    // An hour old like the stale ones, so the lock taken below is what keeps it.
    auto busy = temporaryFile(file, "00000000000000bb");
    auto other = temporaryFile(dir.path() / "other.plist", "0123456789abcdef");
    auto notOurs = dir.path() / ".suite.plist.tmp-notahexnumber!";
    writeText(notOurs, "x");
    // A writer still at work holds its file locked.
    int fd = ::open(busy.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // flock locks belong to the open file description, so this one conflicts with a second open of
    // the file even within the same process.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);

    UserDefaults reopened(file);
    EXPECT_EQ(reopened.objectForKey("kept"), Value(1));
    EXPECT_FALSE(std::filesystem::exists(stale));
    EXPECT_FALSE(std::filesystem::exists(staleToo));
    EXPECT_TRUE(std::filesystem::exists(fresh)) << "its writer may not have locked it yet";
    EXPECT_TRUE(std::filesystem::exists(busy));
    EXPECT_TRUE(std::filesystem::exists(other)) << "another store's file";
    EXPECT_TRUE(std::filesystem::exists(notOurs));
    ::close(fd);
    // Just the formerly locked file goes; the fresh one is still too new to count as stale.
    EXPECT_EQ(AppFolders::removeStaleTemporaryFiles(file), 1u) << "the lock went with its writer";
    EXPECT_FALSE(std::filesystem::exists(busy));
}

TEST(AppFoldersTest, MovingAsideNeverReplacesAnEarlierCopy) {
    cstest::TempDir dir;
    auto file = dir / "store.plist";
    std::vector<std::filesystem::path> asides;
    // Each round moves a file of the same name but different content, so a replaced copy would
    // show up in the content checks below.
    for (int i = 0; i < 3; ++i) {
        writeText(file, "damaged " + std::to_string(i));
        ErrorPtr error;
        auto aside = AppFolders::moveAside(file, ".corrupt", &error);
        ASSERT_TRUE(aside) << error->description();
        asides.push_back(*aside);
        EXPECT_FALSE(std::filesystem::exists(file));
    }
    EXPECT_EQ(asides[0].filename(), "store.plist.corrupt");
    EXPECT_EQ(asides[1].filename(), "store.plist.corrupt.1");
    EXPECT_EQ(asides[2].filename(), "store.plist.corrupt.2");
    for (int i = 0; i < 3; ++i) {
        const std::string text = "damaged " + std::to_string(i);
        EXPECT_EQ(AppFolders::readFile(asides[i], 100), std::optional<Bytes>(Bytes(text.begin(), text.end())));
    }
    // Every name taken: the file stays where it is.
    for (int n = 3; n < AppFolders::kMaxAsideCopies; ++n)
        std::filesystem::create_directory(dir.path() / ("store.plist.corrupt." + std::to_string(n)));
    // The directories made above count as taken names, and together with the three copies they use
    // up every suffix below kMaxAsideCopies.
    writeText(file, "last");
    ErrorPtr error;
    EXPECT_FALSE(AppFolders::moveAside(file, ".corrupt", &error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(std::filesystem::exists(file));
}

TEST(NumberTextTest, ReadsDecimalNumbersOnlyInTheCLocale) {
    // `length` is the number of characters used, leading blanks included; an empty `value` means
    // no number was found.
    struct Case {
        const char* text;
        std::optional<double> value;
        std::size_t length;
    };
    // "  -3e2xyz" gives -300 with length 6: two blanks and "-3e2". An exponent without digits is
    // left out, so "1e+" is 1 with length 1. "0x1A" stops after the 0, and "12,5" stops at the
    // comma under both locales.
    const Case cases[] = {
        {"12.5", 12.5, 4}, {"  -3e2xyz", -300, 6}, {"+.5", 0.5, 3}, {"7.", 7, 2},         {"1e", 1, 1},   {"1e+", 1, 1},
        {"0x1A", 0, 1},    {"12,5", 12, 2},        {"inf", {}, 0},  {"-infinity", {}, 0}, {"nan", {}, 0}, {"", {}, 0},
        {".", {}, 0},      {"-", {}, 0},           {"abc", {}, 0},
    };
    auto check = [&](const char* where) {
        for (const auto& c : cases) {
            auto n = leadingDecimalNumber(c.text);
            EXPECT_EQ(n.has_value(), c.value.has_value()) << where << ": " << c.text;
            if (n && c.value) {
                EXPECT_EQ(n->value, *c.value) << where << ": " << c.text;
                EXPECT_EQ(n->length, c.length) << where << ": " << c.text;
            }
        }
        // 1e999 is beyond the range of double. It still counts as a number, given as infinity with
        // outOfRange set, unlike the text "inf".
        auto huge = leadingDecimalNumber("1e999");
        ASSERT_TRUE(huge);
        EXPECT_TRUE(huge->outOfRange && std::isinf(huge->value));
    };
    check("C locale");
    // The same under a locale whose decimal separator is a comma.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale changes nothing, so skipping here leaves the process in its earlier
    // locale.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    check("de_DE");
    std::setlocale(LC_ALL, previous.c_str());
}

TEST_F(UserDefaultsTest, NumbersReadTheSameUnderADecimalCommaLocale) {
    // A real and a numeric text, stored as XML; the process then runs under
    // de_DE.UTF-8, where strtod would stop at the ".".
    auto file = dir.path() / "numbers.plist";
    const std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>real</key><real>12.5</real>"
        "<key>text</key><string>2.75</string><key>hex</key><string>0x10</string><key>inf</key><string>inf</string>"
        "</dict></plist>\n";
    writeText(file, xml);
    // Copied into a string because a later setlocale may overwrite the buffer it returns.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    UserDefaults d(file);
    // The streamed part is evaluated only when the check fails, so a null error is not
    // dereferenced.
    EXPECT_FALSE(d.loadError()) << d.loadError()->description();
    EXPECT_EQ(d.doubleForKey("real"), 12.5);
    EXPECT_EQ(d.doubleForKey("text"), 2.75);
    EXPECT_EQ(d.doubleForKey("hex"), 0) << "hexadecimal is no number here";
    EXPECT_EQ(d.doubleForKey("inf"), 0);
    // Written and read again in the same locale: still a point.
    auto bytes = PropertyList::write(Value(Dictionary{{"r", Value::real(0.5)}}), PropertyList::Format::XML);
    std::string text(bytes->begin(), bytes->end());
    // A comma from the locale would give "0,5" here, which no other reader of the format would
    // take as a real.
    EXPECT_NE(text.find("<real>0.5</real>"), std::string::npos) << text;
    EXPECT_EQ(PropertyList::read(*bytes)["r"], Value::real(0.5));
    // The locale is process-wide, so it must be put back for the tests that follow.
    std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace

}  // namespace user_defaults_test
