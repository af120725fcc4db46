// Bundles: Info.plist and string tables written by Python (XML, binary,
// UTF-16) are read; the strings-file syntax with its comments and escapes;
// language choice and fallbacks; resource look-ups that cannot leave the
// bundle; images by scale; the main bundle the host sets.
#include "platform/storage/Bundle.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/device/Device.h"
#include "platform/storage/AppFolders.h"
#include "support/TempDir.h"

namespace bundle_test {

using namespace platform;

namespace {

// The fixture needs a Python 3 interpreter at this path; without one SetUp fails at its output
// check.
const char* kPython = "/usr/bin/python3";

// An output file stream does not create folders, so the parents are made first. The stream is a
// temporary that closes at the end of its statement, so the text is on disk when the function
// returns.
void writeText(const std::filesystem::path& p, const std::string& s) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << s;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Builds a host bundle on disk for each test, with a folder named "outside" next to it as the
// target for look-ups that try to leave. Most entries exist in one place only, so the result of a
// look-up tells which table or folder answered.
class BundleTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path() / "Host.app";
        writeText(root / "en.lproj" / "Localizable.strings",
                  "/* Greeting shown on the first screen */\n"
                  "\"hello\" = \"Hello\";\n"
                  "// a line comment\n"
                  "\"only.en\" = \"English only\";\n");
        writeText(root / "en.lproj" / "Errors.strings", "\"E1\" = \"Something failed\";\n");
        writeText(root / "en.lproj" / "only-en.txt", "en");
        writeText(root / "Base.lproj" / "Localizable.strings", "\"base.key\" = \"From Base\";\n");
        writeText(root / "config.json", "{}");
        writeText(root / "sub" / "inner.txt", "inner");
        writeText(root / "icon.png", "1x");
        writeText(root / "icon@2x.png", "2x");
        writeText(root / "logo.jpg", "jpg");
        // The target of the escape attempts really exists, so a look-up that left the bundle would
        // find it instead of failing for lack of a file.
        writeText(dir.path() / "outside" / "secret.txt", "secret");
        const char* script = R"PY(
import plistlib, sys, os
root = sys.argv[1]
plistlib.dump({'CFBundleIdentifier': 'com.example.host', 'CFBundleShortVersionString': '2.4.0',
               'CFBundleVersion': '118', 'CFBundleDevelopmentRegion': 'en',
               'TrelvaneSdk': 'TrelvaneConfig'}, open(root + '/Info.plist', 'wb'))
os.makedirs(root + '/fr.lproj'); os.makedirs(root + '/de.lproj')
# UTF-16 with a byte-order mark, as editors often save strings files.
open(root + '/fr.lproj/Localizable.strings', 'wb').write(
    '"hello" = "Bonjour";\n"accent" = "\u00e9t\u00e9 \U0001F600";\n'.encode('utf-16'))
# Compiled tables are binary property lists.
plistlib.dump({'hello': 'Hallo'}, open(root + '/de.lproj/Localizable.strings', 'wb'), fmt=plistlib.FMT_BINARY)
print('ok')
)PY";
        writeText(dir / "make.py", script);
        // Standard error is merged into the compared output, so a Python traceback appears in the
        // failure message instead of being lost.
        ASSERT_EQ(
            cstest::runCommand(std::string(kPython) + " " + (dir / "make.py").string() + " " + root.string() + " 2>&1"),
            "ok\n");
        bundle = Bundle::bundleWithPath(root);
        ASSERT_TRUE(bundle);
    }
    // The preferred languages, the screen scale and the main bundle are shared by the whole
    // process, so what one test sets would otherwise carry over into the next.
    void TearDown() override {
        Device::current().reset();
        Bundle::setMainBundle(nullptr);
    }

    // Members are destroyed in reverse order, so the bundle is released before the temporary
    // folder object it was opened from.
    cstest::TempDir dir;
    std::filesystem::path root;
    std::shared_ptr<Bundle> bundle;
};

TEST_F(BundleTest, ReadsInfoPlistWrittenByPlistlib) {
    EXPECT_FALSE(bundle->infoLoadError());
    EXPECT_EQ(bundle->bundleIdentifier(), "com.example.host");
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("CFBundleVersion"), Value("118"));
    EXPECT_EQ(bundle->objectForInfoDictionaryKey("TrelvaneSdk"), Value("TrelvaneConfig"));
    EXPECT_TRUE(bundle->objectForInfoDictionaryKey("Missing").isNil());
    EXPECT_EQ(bundle->developmentLocalization(), "en");
    auto locs = bundle->localizations();
    // The order of the list is not part of the check, so it is sorted first. "Base" comes before
    // "de" because capital letters have lower byte values.
    std::sort(locs.begin(), locs.end());
    EXPECT_EQ(locs, (std::vector<std::string>{"Base", "de", "en", "fr"}));
    // Neither a plain file nor a path that does not exist can be opened as a bundle.
    EXPECT_FALSE(Bundle::bundleWithPath(root / "config.json"));
    EXPECT_FALSE(Bundle::bundleWithPath(root / "nothing"));
}

TEST_F(BundleTest, LooksUpTextsInThePreferredLanguage) {
    struct Row {
        std::vector<std::string> languages;
        const char* hello;
    };
    // Each row gives the preferred languages in order and the greeting expected. For {"de-DE",
    // "fr"} the region is dropped, "de" has a folder, and "fr" is not used although the bundle has
    // it too.
    const Row rows[] = {
        {{"fr-CA"}, "Bonjour"},      // bare language match, UTF-16 table
        {{"de-DE", "fr"}, "Hallo"},  // first preferred language the bundle has, binary table
        {{"ja", "fr"}, "Bonjour"},   // skips a language the bundle lacks
        {{"ja"}, "Hello"},           // none matches: the development region
        {{"en_US"}, "Hello"},
    };
    for (const auto& r : rows) {
        Device::current().setPreferredLanguages(r.languages);
        EXPECT_EQ(bundle->localizedStringForKey("hello"), r.hello) << r.languages.front();
    }
    Device::current().setPreferredLanguages(std::vector<std::string>{"fr"});
    // The expected bytes are the UTF-8 form of text stored as UTF-16, where the emoji U+1F600
    // takes two code units and has to be joined into one four-byte character.
    EXPECT_EQ(bundle->localizedStringForKey("accent"), "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80");
    EXPECT_EQ(bundle->localizedStringForKey("only.en"), "only.en") << "no fallback to another language";
    EXPECT_EQ(bundle->localizedStringForKey("only.en", "Default"), "Default");
    // The French table lacks this key as well, but unlike the English table the Base table is
    // still consulted.
    EXPECT_EQ(bundle->localizedStringForKey("base.key"), "From Base");
    Device::current().setPreferredLanguages(std::vector<std::string>{"en"});
    // The third argument names the table. E1 stands only in Errors.strings, so the next call,
    // which searches the default table, gets the key itself back.
    EXPECT_EQ(bundle->localizedStringForKey("E1", "", "Errors"), "Something failed");
    EXPECT_EQ(bundle->localizedStringForKey("E1"), "E1");
    // From en.lproj this table name would lead to an existing file whose text is "Hello". Getting
    // the key back shows that a table name containing a path is refused.
    EXPECT_EQ(bundle->localizedStringForKey("hello", "", "../en.lproj/Localizable"), "hello");

    // A language folder opened as a bundle answers from its own top-level table.
    auto french = Bundle::bundleWithPath(root / "fr.lproj");
    ASSERT_TRUE(french);
    EXPECT_EQ(french->localizedStringForKey("hello"), "Bonjour");
}

TEST_F(BundleTest, ResourceLookupsStayInsideTheBundle) {
    Device::current().setPreferredLanguages(std::vector<std::string>{"en"});
    // The extension may be part of the name, or be given apart with or without its dot; all three
    // forms lead to the same file.
    EXPECT_EQ(bundle->pathForResource("config", "json"), root / "config.json");
    EXPECT_EQ(bundle->pathForResource("config.json", ""), root / "config.json");
    EXPECT_EQ(bundle->pathForResource("config", ".json"), root / "config.json");
    // There is no such file at the top level, so the folder of the preferred language supplies it.
    EXPECT_EQ(bundle->pathForResource("only-en", "txt"), root / "en.lproj" / "only-en.txt");
    EXPECT_EQ(bundle->pathForResource("inner", "txt", "sub"), root / "sub" / "inner.txt");
    EXPECT_EQ(bundle->pathForResource("only-en", "txt", "", "en"), root / "en.lproj" / "only-en.txt");
    // A language named explicitly limits the search to its folder: the file in en.lproj is not
    // returned even though English is the preferred language here.
    EXPECT_FALSE(bundle->pathForResource("only-en", "txt", "", "fr"));
    EXPECT_EQ(bundle->pathForResource("fr", "lproj"), root / "fr.lproj");
    // The file exists in "sub", but subfolders are searched only when the caller names one.
    EXPECT_EQ(bundle->dataForResource("inner", "txt"), std::nullopt) << "not at the top";
    EXPECT_EQ(bundle->dataForResource("config", "json"), std::optional<Bytes>(bytesOf("{}")));

    struct Escape {
        const char* name;
        const char* type;
        const char* sub;
        const char* loc;
    };
    // The rows try the name, the type, the subfolder and the language in turn, with parent steps,
    // absolute paths, a slash in the type and a line break in the name. "sub/../../outside" starts
    // in a real subfolder, so checking only the beginning of the path would not stop it.
    const Escape escapes[] = {
        {"../outside/secret", "txt", "", nullptr},
        {"secret", "txt", "../outside", nullptr},
        {"secret", "txt", "sub/../../outside", nullptr},
        {"secret", "txt", "/etc", nullptr},
        {"..", "", "", nullptr},
        {"config", "/json", "", nullptr},
        {"", "json", "", nullptr},
        {"secret", "txt", "", "../../outside/x"},
        {"passwd", "", "/etc", nullptr},
        {"con\nfig", "json", "", nullptr},
    };
    for (const auto& e : escapes) {
        auto p = e.loc ? bundle->pathForResource(e.name, e.type, e.sub, e.loc)
                       : bundle->pathForResource(e.name, e.type, e.sub);
        // The streamed text is evaluated only when the expectation fails, that is when p holds a
        // path, so an empty p is not dereferenced.
        EXPECT_FALSE(p) << e.name << " " << e.sub << " -> " << p->string();
    }
}

TEST_F(BundleTest, ImagesFollowTheScreenScale) {
    EXPECT_EQ(bundle->pathForImageResource("icon")->path, root / "icon.png");
    EXPECT_EQ(bundle->pathForImageResource("icon")->scale, 1);
    Device::current().setScreenScale(2);
    auto two = bundle->pathForImageResource("icon");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->path, root / "icon@2x.png");
    EXPECT_EQ(two->scale, 2);
    Device::current().setScreenScale(3);
    // At scale 3 the choice goes straight to the plain file; the existing @2x image is not used as
    // a nearer match.
    EXPECT_EQ(bundle->pathForImageResource("icon")->path, root / "icon.png") << "no @3x: the plain one";
    // The name carries no extension, so the look-up has to find the .jpg file by itself.
    EXPECT_EQ(bundle->pathForImageResource("logo")->path, root / "logo.jpg");
    EXPECT_EQ(bundle->pathForImageResource("icon.png")->path, root / "icon.png");
    EXPECT_FALSE(bundle->pathForImageResource("missing"));
    EXPECT_FALSE(bundle->pathForImageResource("../outside/secret"));
}

TEST_F(BundleTest, MainBundleIsTheHostsChoice) {
    auto fallback = Bundle::mainBundle();
    ASSERT_TRUE(fallback);
    // Until a host sets a main bundle, the folder of the running executable serves as one; Linux
    // gives its path through /proc/self/exe.
    EXPECT_EQ(fallback->bundlePath(), std::filesystem::read_symlink("/proc/self/exe").parent_path());
    Bundle::setMainBundle(bundle);
    EXPECT_EQ(Bundle::mainBundle(), bundle);
    AppFolders::setApplicationIdentifier("");
    // The expected identifier comes from the Info.plist of the fixture, so the bundle has to be
    // made the main one before this point.
    EXPECT_EQ(AppFolders::applicationIdentifier(), "com.example.host");
    std::vector<std::string> entries = bundle->folderEntries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"Base.lproj", "Info.plist", "config.json", "de.lproj", "en.lproj",
                                                 "fr.lproj", "icon.png", "icon@2x.png", "logo.jpg", "sub"}));
}

TEST(StringsFileTest, ParsesThePlatformSyntax) {
    struct Row {
        const char* name;
        std::string text;
        Dictionary expected;
    };
    // In the escapes row the raw literal leaves the backslashes for the parser. Octal \101 is 65,
    // the letter A, and \UD83D\UDE00 is a surrogate pair that must become the single character
    // U+1F600. A key without a value gets its own name as the value.
    const Row rows[] = {
        {"plain", "\"a\" = \"b\";", {{"a", Value("b")}}},
        {"comments everywhere", "/* x */ \"k\" /* y */ = // z\n \"v\" ; // end", {{"k", Value("v")}}},
        {"escapes",
         R"("e" = "tab\there\nnl \"q\" \'s\' back\\slash \101\102 \U00e9 \UD83D\UDE00 \u00FC \a\b\f\r\v";)",
         {{"e", Value("tab\there\nnl \"q\" 's' back\\slash AB \xC3\xA9 \xF0\x9F\x98\x80 \xC3\xBC \a\b\f\r\v")}}},
        {"unquoted words", "key_1 = value.with-dots/and:colons;", {{"key_1", Value("value.with-dots/and:colons")}}},
        {"key alone", "\"onlyKey\";", {{"onlyKey", Value("onlyKey")}}},
        {"braces", "{ \"x\" = \"y\"; }", {{"x", Value("y")}}},
        {"single quotes", "'s' = 'it\"s';", {{"s", Value("it\"s")}}},
        {"raw line break in a value", "\"m\" = \"one\ntwo\";", {{"m", Value("one\ntwo")}}},
        {"last duplicate wins", "\"d\" = \"1\"; \"d\" = \"2\";", {{"d", Value("2")}}},
        {"empty file", "", {}},
        {"only comments", "/* nothing */\n// here\n", {}},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF\"bom\" = \"ok\";", {{"bom", Value("ok")}}},
    };
    for (const auto& r : rows) {
        ErrorPtr error;
        auto d = Bundle::parseStringsFile(bytesOf(r.text), &error);
        // Stops the test here if parsing failed, since the next line dereferences the result. The
        // message checks the error pointer first because it may be null.
        ASSERT_TRUE(d) << r.name << ": " << (error ? error->localizedDescription() : "");
        EXPECT_EQ(Value(*d), Value(r.expected)) << r.name;
    }

    struct Bad {
        const char* name;
        std::string text;
        const char* expect;
    };
    const Bad bad[] = {
        {"missing semicolon", "\"a\" = \"b\"", "missing \";\" after a value (line 1)"},
        {"unterminated string", "\"a\" = \"b;", "unterminated string"},
        {"unterminated comment", "/* open\n\"a\" = \"b\";", "unterminated comment"},
        {"nested value", "\"a\" = (\"x\");", "a value must be a string"},
        {"lone high surrogate", "\"a\" = \"\\UD800\";", "unpaired surrogate"},
        {"lone low surrogate", "\"a\" = \"\\UDC00\";", "unpaired surrogate"},
        {"two keys", "\"a\" \"b\";", "expected \"=\" or \";\""},
        {"no value", "\n\n\"a\" = ;", "expected a string (line 3)"},
        {"invalid UTF-8", "\"a\" = \"\xC3\x28\";", "invalid UTF-8"},
        {"text after braces", "{ \"a\" = \"b\"; } x", "text after"},
        {"odd UTF-16", std::string("\xFF\xFE\x41", 3), "invalid UTF-16"},
    };
    for (const auto& b : bad) {
        ErrorPtr error;
        EXPECT_FALSE(Bundle::parseStringsFile(bytesOf(b.text), &error)) << b.name;
        ASSERT_TRUE(error) << b.name;
        // Only a part of the message is compared, so the wording around it may change without
        // breaking the test.
        EXPECT_NE(error->localizedDescription().find(b.expect), std::string::npos)
            << b.name << ": " << error->localizedDescription();
    }
}

}  // namespace

}  // namespace bundle_test
