// Device facts against what Python and uname(1) report on this machine, the
// os-release and locale parsing, host overrides; the JSON-lines analytics
// sink read back by Python's json; the in-memory pasteboard.
#include "platform/device/Device.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "platform/device/AnalyticsSink.h"
#include "platform/device/Pasteboard.h"
#include "platform/net/JSONRequestSerializer.h"
#include "support/DecimalCommaLocale.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace device_test {

using namespace platform;

namespace {

// Absolute path, so the interpreter does not depend on PATH. It runs both the os-release check and
// the script that reads the analytics file back.
const char* kPython = "/usr/bin/python3";

// Strips line ends from the back only: "x86_64\n" becomes "x86_64", while a newline in the middle
// stays. The two-line os-release output below relies on that to be split.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

class DeviceTest : public ::testing::Test {
protected:
    // Host settings live in the shared Device, so they are cleared after each test; otherwise a
    // name or language set in one test would answer in the next.
    void TearDown() override { Device::current().reset(); }
};

TEST_F(DeviceTest, SystemFactsMatchWhatTheSystemReports) {
    Device& d = Device::current();
    EXPECT_EQ(d.machine(), trimmed(cstest::runCommand("uname -m")));
    EXPECT_EQ(d.kernelRelease(), trimmed(cstest::runCommand("uname -r")));
    // With no model set by the host, the model falls back to the machine name.
    EXPECT_EQ(d.model(), d.machine());
    // Python reads os-release on its own.
    std::string expected = trimmed(
        cstest::runCommand(std::string(kPython) +
                           " -c \"import platform; r = platform.freedesktop_os_release(); print(r.get('NAME', '')); "
                           "print(r.get('VERSION_ID', ''))\" 2>/dev/null"));
    // The command prints NAME, then VERSION_ID. When the second is empty, trimming removes the
    // newline between them, so find() gives npos: the name is then the whole string and the
    // version is empty.
    std::string name = expected.substr(0, expected.find('\n'));
    std::string version = expected.find('\n') == std::string::npos ? "" : expected.substr(expected.find('\n') + 1);
    // Python's error text goes to /dev/null, so a failed run shows up here as an empty name. The
    // test stops rather than compare against nothing.
    ASSERT_FALSE(name.empty()) << "Python found no os-release";
    EXPECT_EQ(d.systemName(), name);
    // VERSION_ID is optional in os-release, so the version is compared just when Python found one.
    if (!version.empty()) {
        EXPECT_EQ(d.systemVersion(), version);
    }
}

TEST_F(DeviceTest, HostSettingsWinAndResetRestoresTheSystem) {
    Device& d = Device::current();
    // Read before the overrides, to show further down that setModel() leaves machine() alone.
    std::string machine = d.machine();
    d.setSystemName("iOS");
    d.setSystemVersion("17.4");
    d.setModel("iPhone15,2");
    d.setUserInterfaceIdiom(Device::Idiom::Pad);
    d.setIdentifierForVendor("6F1A-UUID");
    d.setScreenBounds(Device::ScreenSize{375, 812});
    d.setCarrierName("Carrier");
    d.setRadioAccessTechnology("CTRadioAccessTechnologyLTE");
    d.setHasFrontCamera(true);
    d.setLocationServicesEnabled(true);
    d.setLocaleIdentifier("fr_FR");
    EXPECT_EQ(d.systemName(), "iOS");
    EXPECT_EQ(d.systemVersion(), "17.4");
    EXPECT_EQ(d.model(), "iPhone15,2");
    EXPECT_EQ(d.machine(), machine);
    EXPECT_EQ(d.userInterfaceIdiom(), Device::Idiom::Pad);
    EXPECT_EQ(d.identifierForVendor(), std::optional<std::string>("6F1A-UUID"));
    EXPECT_EQ(d.screenBounds(), std::optional<Device::ScreenSize>(Device::ScreenSize{375, 812}));
    EXPECT_EQ(d.carrierName(), std::optional<std::string>("Carrier"));
    EXPECT_EQ(d.radioAccessTechnology(), std::optional<std::string>("CTRadioAccessTechnologyLTE"));
    EXPECT_TRUE(d.hasFrontCamera() && d.locationServicesEnabled());
    // Derived from the locale identifier "fr_FR" set above; no language was set directly.
    EXPECT_EQ(d.languageCode(), "fr");
    d.reset();
    // The real name differs between machines, so the test can merely check that the override is
    // gone.
    EXPECT_NE(d.systemName(), "iOS");
    EXPECT_EQ(d.userInterfaceIdiom(), Device::Idiom::Phone);
    // These go back to having no value at all, which is different from holding an empty string.
    EXPECT_FALSE(d.identifierForVendor() || d.screenBounds() || d.carrierName() || d.radioAccessTechnology());
    EXPECT_FALSE(d.hasFrontCamera() || d.locationServicesEnabled());

    // Readers on other threads while the host writes.
    std::thread writer([&] {
        // No value is asserted in this part. Writer and reader overlap so that a data race can
        // show as a crash or a thread sanitizer report.
        for (int i = 0; i < 200; ++i) d.setCarrierName("C" + std::to_string(i));
    });
    for (int i = 0; i < 200; ++i) (void)d.carrierName();
    // Joined before the test ends, because the writer holds d by reference and destroying a
    // joinable std::thread terminates the process.
    writer.join();
}

TEST_F(DeviceTest, ParsesOsRelease) {
    // Each row exercises one rule: quoting of both kinds, backslash escapes, a CRLF ending, blanks
    // around the line, a lower-case key, a missing closing quote, an empty key and an empty value.
    Dictionary d = Device::parseOsRelease(
        "# comment\n"
        "NAME=\"Debian GNU/Linux\"\n"
        "VERSION_ID='12'\n"
        "PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME \\\\ ok\"\n"
        "ID=debian\r\n"
        "  HOME_URL=\"https://www.debian.org/\"  \n"
        "lower=ignored\n"
        "BROKEN=\"unterminated\n"
        "=novalue\n"
        "EMPTY=\n");
    EXPECT_EQ(d["NAME"], Value("Debian GNU/Linux"));
    EXPECT_EQ(d["VERSION_ID"], Value("12"));
    // Escapes are undone inside double quotes, and the dollar sign stays literal: $HOME is not
    // expanded.
    EXPECT_EQ(d["PRETTY_NAME"], Value("Say \"hi\" $HOME \\ ok"));
    EXPECT_EQ(d["ID"], Value("debian"));
    EXPECT_EQ(d["HOME_URL"], Value("https://www.debian.org/"));
    // A key with nothing after the equals sign is kept with an empty value, unlike the row that
    // has no key.
    EXPECT_EQ(d["EMPTY"], Value(""));
    EXPECT_FALSE(d.contains("lower") || d.contains("BROKEN"));
    // Six keys survive: NAME, VERSION_ID, PRETTY_NAME, ID, HOME_URL and EMPTY. The count also
    // catches the comment or "=novalue" row slipping in under some odd key.
    EXPECT_EQ(d.size(), 6u);
}

TEST_F(DeviceTest, LocaleAndLanguagesComeFromTheEnvironment) {
    // The encoding after the dot and the modifier after the at sign are cut off. "C", "POSIX", an
    // empty name and a malformed one fall back to en_US.
    const std::pair<const char*, const char*> rows[] = {
        {"en_US.UTF-8", "en_US"}, {"de_DE@euro", "de_DE"}, {"fr", "fr"},         {"C", "en_US"},
        {"POSIX", "en_US"},       {"", "en_US"},           {"C.UTF-8", "en_US"}, {"bad/../x", "en_US"},
    };
    for (auto [posix, locale] : rows) EXPECT_EQ(Device::localeFromPosix(posix), locale) << posix;

    struct Saved {
        std::string name;
        // Empty means the variable was not set, which must be restored with unsetenv rather than
        // with an empty string.
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* n : {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"}) {
        const char* v = std::getenv(n);
        // The value is copied before unsetenv, since the pointer from getenv may not outlive a
        // change to the environment.
        saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        ::unsetenv(n);
    }
    ::setenv("LANG", "pt_BR.UTF-8", 1);
    ::setenv("LANGUAGE", "fr_CA:en:fr_CA", 1);
    EXPECT_EQ(Device::current().localeIdentifier(), "pt_BR");
    // LANGUAGE comes first in its own order, its repeated fr_CA is dropped, and the locale from
    // LANG is added last. Underscores turn into hyphens.
    EXPECT_EQ(Device::current().preferredLanguages(), (std::vector<std::string>{"fr-CA", "en", "pt-BR"}));
    ::setenv("LC_ALL", "C", 1);  // LANGUAGE counts only with a real locale
    // LC_ALL wins over LANG, and "C" maps to en_US, so the list shrinks to that one language.
    EXPECT_EQ(Device::current().preferredLanguages(), (std::vector<std::string>{"en-US"}));
    // An explicit host setting beats the environment, which still holds LC_ALL and LANGUAGE here.
    Device::current().setPreferredLanguages(std::vector<std::string>{"ja"});
    EXPECT_EQ(Device::current().preferredLanguages(), (std::vector<std::string>{"ja"}));
    // The checks above are EXPECTs, which carry on after a failure, so the process environment is
    // put back even then.
    for (const auto& s : saved) {
        if (s.value)
            ::setenv(s.name.c_str(), s.value->c_str(), 1);
        else
            ::unsetenv(s.name.c_str());
    }
}

TEST(AnalyticsSinkTest, WritesJsonLinesPythonReads) {
    cstest::TempDir dir;
    auto sink = std::make_shared<JsonLinesAnalyticsSink>(dir / "events.jsonl");
    // The key given here must not reach the event file; the script searches the whole text for it.
    sink->configure(Dictionary{{"API_KEY", Value("sk-live-123")}});
    EXPECT_TRUE(sink->isConfigured());
    // One value of each kind the sink has to turn into JSON. Date{0.5} is half a second after the
    // 1970 epoch, and the bytes FF 00 become the base64 text "/wA=".
    sink->logEvent("SetPin_Presented", Dictionary{{"screen", Value("pin")},
                                                  {"count", Value(3)},
                                                  {"when", Value(Date{0.5})},
                                                  {"raw", Value(Bytes{0xFF, 0x00})},
                                                  {"link", Value(Url{"https://e.test/a"})},
                                                  {"none", Value::null()},
                                                  {"nested", Value(Array{Value(true), Value::real(1.5)})}});
    sink->setUserProperty("gold", "tier");
    // Clearing a property is written as a record with a null value, not skipped, so it counts as a
    // line of its own.
    sink->setUserProperty(std::nullopt, "tier");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([sink, t] {
            // Four threads of 25 events add 100 lines to the three above, hence the 103 in the
            // script. Lines mixed together by concurrent writes would fail to parse.
            for (int i = 0; i < 25; ++i) sink->logEvent("e" + std::to_string(t), {});
        });
    for (auto& th : threads) th.join();
    EXPECT_FALSE(sink->lastError());

    // The temporary stream closes at the end of this statement, so the script is complete before
    // Python starts. Its check of events[1] compares the record with a copy of itself in which
    // three fields are replaced, so the timestamp does not matter.
    std::ofstream(dir / "check.py") << R"PY(
import json, sys
lines = open(sys.argv[1], encoding='utf-8').read().splitlines()
events = [json.loads(l) for l in lines]
assert len(events) == 103, len(events)
e = events[0]
assert e['type'] == 'event' and e['name'] == 'SetPin_Presented', e
assert e['parameters'] == {'screen': 'pin', 'count': 3, 'when': '1970-01-01T00:00:00.500Z', 'raw': '/wA=',
                           'link': 'https://e.test/a', 'none': None, 'nested': [True, 1.5]}, e['parameters']
assert isinstance(e['timestamp'], int) and e['timestamp'] > 1600000000000
assert events[1] == dict(events[1], type='userProperty', name='tier', value='gold')
assert events[2]['value'] is None
assert sorted(set(x['name'] for x in events[3:])) == ['e0', 'e1', 'e2', 'e3']
assert 'sk-live-123' not in open(sys.argv[1]).read()
print('ok')
)PY";
    // stderr is merged in so that a Python traceback appears in the failure message. The sink is
    // still alive, so its lines must have reached the file without waiting for its destruction.
    EXPECT_EQ(cstest::runCommand(std::string(kPython) + " " + (dir / "check.py").string() + " " +
                                 (dir / "events.jsonl").string() + " 2>&1"),
              "ok\n");

    // Nothing is written before the host names a file or sets a sink.
    AnalyticsSink::setShared(nullptr);
    // Passing null brings back a default sink, not a null pointer, so callers can log without a
    // check.
    ASSERT_TRUE(AnalyticsSink::shared());
    AnalyticsSink::shared()->logEvent("dropped", {});
    AnalyticsSink::setShared(sink);
    EXPECT_EQ(AnalyticsSink::shared(), sink);
    // Takes the test's sink out of the shared slot, so later logging does not aim at the temporary
    // directory.
    AnalyticsSink::setShared(nullptr);

    // The parent directory does not exist. The failure is reported through lastError(), and
    // logEvent() itself returns normally.
    auto unwritable = std::make_shared<JsonLinesAnalyticsSink>(dir / "missing" / "events.jsonl");
    unwritable->logEvent("x", {});
    ASSERT_TRUE(unwritable->lastError());
}

TEST(PasteboardTest, HoldsOneItemAndCountsChanges) {
    Pasteboard& p = Pasteboard::general();
    p.clear();
    // The pasteboard is shared and its count carries on from earlier use, so the test compares
    // differences from this point.
    auto start = p.changeCount();
    EXPECT_FALSE(p.string());
    p.setString("4111 1111");
    EXPECT_TRUE(p.hasStrings());
    EXPECT_EQ(p.string(), std::optional<std::string>("4111 1111"));
    p.setUrl("https://e.test");
    EXPECT_FALSE(p.string()) << "a write replaces the whole item";
    EXPECT_EQ(p.url(), std::optional<std::string>("https://e.test"));
    p.setItem({{Pasteboard::kTypeText, Bytes{'h', 'i'}}, {Pasteboard::kTypePng, Bytes{0x89, 'P'}}});
    // Types are listed in name order, not in the order the item was written, which was text first.
    EXPECT_EQ(p.types(), (std::vector<std::string>{"public.png", "public.utf8-plain-text"}));
    EXPECT_EQ(p.image(), std::optional<Bytes>(Bytes{0x89, 'P'}));
    // Three writes: setString, setUrl and setItem. The item with two representations counts once,
    // and reads do not count.
    EXPECT_EQ(p.changeCount(), start + 3);
    p.clear();
    EXPECT_TRUE(p.types().empty());
}

}  // namespace

// The header a server parses keeps its decimal point under a decimal-comma
// locale (a host or GTK calls setlocale(LC_ALL, "")).
TEST_F(DeviceTest, AcceptLanguageWeightsKeepTheirDecimalPointUnderADecimalCommaLocale) {
    cstest::DecimalCommaLocale locale;
    // Without the locale the decimal point could not go wrong, so a pass would prove nothing.
    if (!locale.active()) CS_SKIP_MISSING("the de_DE.UTF-8 locale is not installed");
    Device::current().setPreferredLanguages(std::vector<std::string>{"de-DE", "en"});
    JSONRequestSerializer serializer;
    // The weight drops by 0.1 for the second language. Formatted with the locale it would read
    // "q=0,9", and a comma separates entries in this header.
    EXPECT_EQ(serializer.valueForHTTPHeaderField("Accept-Language"), "de-DE;q=1, en;q=0.9");
}

}  // namespace device_test
