/*
 * Tests how facts about an app and its device are gathered, overridden and turned into
 * dictionaries, a text form and a user data model, and how a persistent device identifier is
 * created and kept in two stores. The agent tests run against a temporary main bundle and the
 * process-wide Device, which the fixture resets after each test because later tests share them.
 * The identifier tests hand their own stores to orvo_deviceID, except for the restart test, which
 * launches this same executable as a child so that the identifier has to come back from disk.
 */
#include "foundation/WDXAgentInfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "foundation/ORVODefaultSecureKVStore.h"
#include "foundation/ORVODeviceID.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/ORVOUserData.h"
#include "foundation/WDXIOSAgentInfo.h"
#include "platform/core/JSON.h"
#include "platform/device/Device.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/PropertyList.h"
#include "platform/storage/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace agent_info_test {

namespace fs = std::filesystem;
using cstest::LogCapture;
using platform::Device;
using platform::Dictionary;
using platform::Value;

namespace {

// A parse failure is recorded with EXPECT, which does not stop the test: the caller still gets the
// nil value and goes on, so a broken expected text shows up first as a failure quoting that text.
Value J(const std::string& text) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    EXPECT_FALSE(v.isNil()) << text << ": " << (error ? error->description() : "");
    return v;
}

// Equal with the same keys in the same order, and booleans kept apart from numbers.
::testing::AssertionResult sameDictionary(const Dictionary& expected, const Dictionary& actual) {
    // Comparing the key lists first also means that each get below asks for a key that exists, so
    // a missing entry is reported here and not as a wrong value.
    if (expected.keys() != actual.keys())
        return ::testing::AssertionFailure() << "keys differ: " << Value(actual).description();
    for (const auto& [key, value] : expected) {
        const Value other = actual.get(key);
        // The kind is compared before the value, so true against 1 fails whatever == makes of that
        // pair.
        if (value.isBool() != other.isBool() || !(value == other))
            return ::testing::AssertionFailure()
                   << key << ": " << other.description() << " instead of " << value.description();
    }
    return ::testing::AssertionSuccess();
}

// Gives each test a main bundle with known versions and takes the global state down again.
// TearDown also runs after a failed ASSERT, so one broken test does not leave its device behind
// for the next.
class AgentInfoTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The two versions differ so that a mix-up shows: the tests expect 512 as the app version
        // and 3.1 as the short version.
        Dictionary info{{"CFBundleVersion", Value("512")}, {"CFBundleShortVersionString", Value("3.1")}};
        // A failed write ends SetUp, and the test body is then not run. The file is in place
        // before the Bundle is made over its folder.
        ASSERT_TRUE(
            platform::PropertyList::writeFile(dir / "Info.plist", Value(info), platform::PropertyList::Format::XML));
        platform::Bundle::setMainBundle(std::make_shared<platform::Bundle>(dir.path()));
    }
    void TearDown() override {
        // Device, reachability provider and main bundle are shared by the whole process. Without
        // these calls the iPad of describeTablet would still be there in
        // UnknownFactsAreLeftOutOrNull, which expects a phone with no carrier.
        Device::current().reset();
        WDXAgentInfo::setReachabilityStatusProvider(nullptr);
        platform::Bundle::setMainBundle(nullptr);
    }

    // An iPad on Wi-Fi with everything known.
    static void describeTablet() {
        Device& d = Device::current();
        d.setUserInterfaceIdiom(Device::Idiom::Pad);
        d.setSystemName("iOS");
        d.setSystemVersion("17.2");
        d.setMachine("iPad13,4");
        d.setLocaleIdentifier("fr_FR");
        d.setIdentifierForVendor("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        // The fraction is there on purpose: the expected resolution is 834x1194, so 1194.9 has to
        // be cut, where rounding would give 1195.
        d.setScreenBounds(Device::ScreenSize{834.0, 1194.9});
        d.setCarrierName("Orange");
        d.setRadioAccessTechnology(std::string(WDXRadioAccessTechnologyLTE));
        d.setHasFrontCamera(true);
        d.setLocationServicesEnabled(false);
        // Status 2 means wifi to the agent info and outranks the LTE radio set above, which is why
        // the expected network type is wifi and not cellular-4g.
        WDXAgentInfo::setReachabilityStatusProvider([] { return 2L; });
    }

    cstest::TempDir dir;
};

TEST_F(AgentInfoTest, DictionaryFormsOfAFullyKnownTablet) {
    describeTablet();
    // The device and app identifiers are passed in here; the installation identifier is expected
    // to be the device's identifier for vendor.
    auto info = WDXAgentInfo::orvo_defaultAgentInfoWithAppName("Wallet", "DEV-ID", "app-7");

    EXPECT_TRUE(sameDictionary(
        J(R"({"device-type":"tablet","os":"iOS","os-version":"17.2","app-name":"Wallet","app-version":"512",
              "carrier":"Orange","network-type":"wifi","locale":"fr_FR","device-manufacturer":"Apple",
              "device-model":"iPad13,4","screen-resolution":"834x1194","sim-count":1,"language":"fr",
              "app-short-version":"3.1","device-id":"DEV-ID","app-id":"app-7",
              "installation-id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","has-front-camera":true,
              "is-location-enabled":false})")
            .dictionaryRef(),
        orvo_dictionaryRepresentation(*info)));

    // The same facts under the start packet's own key names. The carrier moves to "operators" but
    // stays a plain text, while the user data model wraps it in an array.
    EXPECT_TRUE(
        sameDictionary(J(R"({"deviceType":"tablet","os":"iOS","osVersion":"17.2","appName":"Wallet","appVersion":"512",
              "operators":"Orange","connectionType":"wifi","locale":"fr_FR","deviceManufacturer":"Apple",
              "deviceModel":"iPad13,4","screenResolution":"834x1194","simCount":1,"language":"fr",
              "appShortVersion":"3.1","deviceID":"DEV-ID","appID":"app-7",
              "installationID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","hasFrontCamera":true,
              "isLocationEnabled":false})")
                           .dictionaryRef(),
                       orvo_dictionaryRepresentationForStartPacket(*info)));

    // The text form is sorted by key, unlike the dictionary, which starts with the device type. It
    // carries ten of the facts and leaves out the device, app and installation identifiers.
    EXPECT_EQ(info->stringRepresentation(),
              "app-name=Wallet;app-version=512;carrier=Orange;device-manufacturer=Apple;device-model=iPad13,4;"
              "device-type=tablet;locale=fr_FR;network-type=wifi;os=iOS;os-version=17.2");
}

TEST_F(AgentInfoTest, UserDataModelAndItsJSON) {
    describeTablet();
    auto info = WDXAgentInfo::orvo_defaultAgentInfoWithAppName("Wallet", "DEV-ID", "app-7");
    auto userData = orvo_userData(*info);
    platform::ErrorPtr error;
    const Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*userData, &error);
    ASSERT_TRUE(json.isDictionary()) << (error ? error->description() : "");
    // The model differs from the start packet in three ways: operators is an array, the connection
    // type reads "Wifi" instead of "wifi", and there is no language or short version.
    EXPECT_EQ(json, J(R"({"appVersion":"512","os":"iOS","osVersion":"17.2","locale":"fr_FR",
                         "deviceManufacturer":"Apple","deviceModel":"iPad13,4","screenResolution":"834x1194",
                         "appName":"Wallet","deviceType":"tablet","operators":["Orange"],"simCount":1,
                         "connectionType":"Wifi","deviceID":"DEV-ID",
                         "installationID":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","hasFrontCamera":true,
                         "isLocationEnabled":false,"appID":"app-7"})"));

    // Read back, the connection type text turns into its number again.
    auto back = ORVOJSONAdapter::modelOfClass<ORVOUserData>(json, &error);
    ASSERT_TRUE(back);
    // The model holds a number and only its JSON holds the text: 4 goes out as "Wifi" and has to
    // come back as 4.
    EXPECT_EQ(back->connectionType, 4u);
    EXPECT_TRUE(back->isEqual(*userData));
}

TEST_F(AgentInfoTest, NetworkTypeFollowsReachabilityAndRadioTechnology) {
    // One row: what the provider and the radio report, then the network type, its number and the
    // text in the user data JSON that must follow from them.
    struct Case {
        long status;
        std::optional<std::string> radio;
        std::optional<std::string> networkType;
        std::uint64_t connectionType;
        const char* userDataText;
    };
    // Status 2 gives wifi with or without a radio. Status 1 lets the radio decide: LTE gives 4g,
    // Edge and GPRS plain cellular, and WCDMA, NRNSA and a missing radio all give 3g. Statuses 0
    // and 7 give no network type, even when the radio says LTE.
    const Case cases[] = {
        {2, std::nullopt, "wifi", 4, "Wifi"},
        {2, "CTRadioAccessTechnologyLTE", "wifi", 4, "Wifi"},
        {1, "CTRadioAccessTechnologyLTE", "cellular-4g", 3, "LTE"},
        {1, "CTRadioAccessTechnologyEdge", "cellular", 1, "Edge"},
        {1, "CTRadioAccessTechnologyGPRS", "cellular", 1, "Edge"},
        {1, "CTRadioAccessTechnologyWCDMA", "cellular-3g", 2, "3G"},
        {1, "CTRadioAccessTechnologyNRNSA", "cellular-3g", 2, "3G"},
        {1, std::nullopt, "cellular-3g", 2, "3G"},
        {0, "CTRadioAccessTechnologyLTE", std::nullopt, 0, "unknown"},
        {7, std::nullopt, std::nullopt, 0, "unknown"},
    };
    // Made once, before the loop. Nothing is set on it, so its getters have to follow the provider
    // and the radio as they change, not a copy taken at creation.
    auto info = WDXAgentInfo::defaultAgentInfo();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.radio.value_or("(none)"));
        // The status is copied into the lambda because the last provider stays installed until
        // TearDown, when the table is already gone.
        WDXAgentInfo::setReachabilityStatusProvider([s = c.status] { return s; });
        Device::current().setRadioAccessTechnology(c.radio);
        EXPECT_EQ(info->networkType(), c.networkType);
        EXPECT_EQ(orvo_connectionType(*info), c.connectionType);
        EXPECT_EQ(ORVOJSONAdapter::JSONDictionaryFromModel(*orvo_userData(*info), nullptr)["connectionType"],
                  Value(c.userDataText));
        // Without a network type both dictionaries drop the key, while the user data JSON checked
        // above still carries the text "unknown".
        EXPECT_EQ(info->dictionaryRepresentation().contains("network-type"), c.networkType.has_value());
        EXPECT_EQ(orvo_dictionaryRepresentationForStartPacket(*info).contains("connectionType"),
                  c.networkType.has_value());
    }
}

TEST_F(AgentInfoTest, ConnectionTypeComparesTheNetworkTypeExactly) {
    auto info = WDXAgentInfo::defaultAgentInfo();
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"cellular", 1}, {"cellular-3g", 2}, {"cellular-4g", 3}, {"wifi", 4}, {"WIFI", 0}, {"Wifi", 0}, {"", 0}};
    // The provider reports wifi throughout, so a set "WIFI" giving 0 and not 4 shows that a set
    // value is used as it stands. Even an empty text counts as set and does not fall back.
    WDXAgentInfo::setReachabilityStatusProvider([] { return 2L; });
    for (const auto& [type, number] : cases) {
        info->setNetworkType(std::string(type));
        EXPECT_EQ(orvo_connectionType(*info), number) << type;
    }
    info->setNetworkType(std::nullopt);
    EXPECT_EQ(info->networkType(), "wifi") << "clearing a set value returns to the fallback";
}

TEST_F(AgentInfoTest, UnknownFactsAreLeftOutOrNull) {
    // A phone without SIM, network or app name.
    Device::current().setSystemName("iOS");
    auto info = WDXAgentInfo::defaultAgentInfo();
    EXPECT_EQ(info->deviceType(), "mobile");
    EXPECT_FALSE(info->carrier());
    EXPECT_FALSE(orvo_deviceID(*info));

    const Dictionary userAgent = orvo_dictionaryRepresentation(*info);
    for (const char* key : {"app-name", "carrier", "network-type", "device-id", "app-id", "installation-id"})
        EXPECT_FALSE(userAgent.contains(key)) << key;
    // These facts have a value even when the device reports nothing: the count stays 1 and the
    // unset bounds read 0x0.
    EXPECT_EQ(userAgent.get("sim-count"), Value(1));
    EXPECT_EQ(userAgent.get("screen-resolution"), Value("0x0"));
    // Both flags are present even when unset, and as booleans, not as numbers.
    EXPECT_TRUE(userAgent.get("has-front-camera").isBool());
    EXPECT_TRUE(userAgent.get("is-location-enabled").isBool());

    const Dictionary startPacket = orvo_dictionaryRepresentationForStartPacket(*info);
    for (const char* key : {"appName", "operators", "connectionType", "deviceID", "appID", "installationID"})
        EXPECT_FALSE(startPacket.contains(key)) << key;
    EXPECT_EQ(startPacket.get("simCount"), Value(1));

    // The model treats gaps differently from the two dictionaries: a missing text is written as
    // null instead of being left out, no carrier becomes an empty array, and no network becomes
    // "unknown".
    const Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*orvo_userData(*info), nullptr);
    EXPECT_TRUE(json["appName"].isNull()) << json.description();
    EXPECT_TRUE(json["deviceID"].isNull());
    EXPECT_EQ(json["operators"], Value(platform::Array{}));
    EXPECT_EQ(json["connectionType"], Value("unknown"));

    Device::current().setCarrierName(std::string(""));
    EXPECT_EQ(orvo_userData(*info)->operators, std::vector<std::string>{}) << "an empty carrier is no operator";
}

TEST_F(AgentInfoTest, SetValuesWinAndFallbacksComeFromTheSystem) {
    auto info = WDXAgentInfo::defaultAgentInfo();
    // Nothing is set on the info yet. The expected values are read from Device, so the checks hold
    // whatever the device starts with.
    EXPECT_EQ(info->OS(), Device::current().systemName());
    EXPECT_FALSE(info->OS()->empty());
    EXPECT_EQ(info->OSVersion(), Device::current().systemVersion());
    EXPECT_EQ(info->deviceModel(), Device::current().machine());
    EXPECT_EQ(info->locale(), Device::current().localeIdentifier());
    EXPECT_EQ(info->appVersion(), "512");
    EXPECT_EQ(orvo_appShortVersion(*info), "3.1");
    EXPECT_EQ(info->deviceManufacturer(), "Apple");
    // The manufacturer has three levels: "Apple" while the device names none, then the device's
    // "Acme", and at last the "Maker" set on the info itself, which beats both.
    Device::current().setManufacturer(std::string("Acme"));
    EXPECT_EQ(info->deviceManufacturer(), "Acme");

    info->setOS(std::string("CustomOS"));
    info->setAppVersion(std::string("9"));
    info->setLocale(std::string("de_DE"));
    info->setDeviceType(std::string("watch"));
    info->setDeviceManufacturer(std::string("Maker"));
    info->setDeviceModel(std::string("Model"));
    // Changed after the device type was set: a getter that still asked the device would now say
    // tablet instead of watch.
    Device::current().setUserInterfaceIdiom(Device::Idiom::Pad);
    EXPECT_EQ(info->OS(), "CustomOS");
    EXPECT_EQ(info->appVersion(), "9");
    EXPECT_EQ(info->locale(), "de_DE");
    EXPECT_EQ(info->deviceType(), "watch");
    EXPECT_EQ(info->deviceManufacturer(), "Maker");
    EXPECT_EQ(info->deviceModel(), "Model");

    // The base class has no fallbacks of its own for the system facts.
    WDXAgentInfo plain;
    EXPECT_FALSE(plain.OS());
    EXPECT_FALSE(plain.deviceType());
    EXPECT_FALSE(plain.networkType());
    // The version is known even here, since it comes from the main bundle's Info.plist and not
    // from the device.
    EXPECT_EQ(plain.appVersion(), "512");
}

TEST_F(AgentInfoTest, GettersMayBeCalledFromOtherThreads) {
    describeTablet();
    auto info = WDXAgentInfo::orvo_defaultAgentInfoWithAppName("Wallet", "DEV-ID");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The info is captured by reference, which holds because all threads are joined before it
        // goes out of scope; t is copied because the loop goes on changing it.
        threads.emplace_back([&info, t] {
            for (int i = 0; i < 200; ++i) {
                // Only thread 0 writes, switching the carrier between "X" on odd rounds and unset
                // on even ones while all four threads read. The dictionaries are thrown away: the
                // test is about getting through without a crash or a data race.
                if (t == 0) info->setCarrier(i % 2 ? std::optional<std::string>("X") : std::nullopt);
                (void)orvo_dictionaryRepresentation(*info);
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(orvo_deviceID(*info), "DEV-ID");
}

// ---- the persistent device identifier ----

// A version-4 UUID in upper-case text: XXXXXXXX-XXXX-4XXX-YXXX-XXXXXXXXXXXX.
bool isUUIDText(const std::string& s) {
    // 32 hex digits and four hyphens make 36. Checking this first keeps the fixed positions 14 and
    // 19 below inside the text.
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Position 14 opens the third group and holds the version. Position 19 opens the fourth, whose
    // top two bits must be 10, which leaves the digits 8 (1000) to B (1011).
    return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'A' || s[19] == 'B');
}

class DeviceIDTest : public ::testing::Test {
protected:
    // Each call opens the same folder below dir, so stores made in one test see the same items.
    std::shared_ptr<platform::Keychain> keychain() { return platform::Keychain::openFolder(dir / "Keychains"); }

    // Must stay above defaults, whose initializer uses it. Members are destroyed in reverse order,
    // so the defaults also go before their folder does.
    cstest::TempDir dir;
    platform::UserDefaults defaults{dir / "defaults.plist"};
    LogCapture log;
};

TEST_F(DeviceIDTest, FirstCallCreatesTheIdentifierAndLaterCallsKeepIt) {
    ORVODefaultSecureKVStore store(ORVODeviceIDKeychainIdentifier,
                                   platform::KeychainAccessibility::AfterFirstUnlockThisDeviceOnly, keychain());
    const std::string id = orvo_deviceID(defaults, store);
    EXPECT_TRUE(isUUIDText(id)) << id;
    // The exact list fixes the order of the search: keychain first, then user defaults, and a new
    // identifier only when both have nothing.
    EXPECT_EQ(log.messages("INFO"),
              (std::vector<std::string>{"DeviceID in keychain: (null)", "DeviceID in user defaults: (null)",
                                        "Created a new deviceID", "Saving deviceID in user defaults",
                                        "Saving deviceID in keychain"}));
    EXPECT_EQ(defaults.objectForKey("ORVOUniqueDeviceID"), Value(id));
    EXPECT_EQ(store.stringForKey("ORVOUniqueDeviceID"), id);

    log.clear();
    EXPECT_EQ(orvo_deviceID(defaults, store), id);
    // A hit in the keychain ends the search, so no user defaults lookup is logged. Both places are
    // still written again, and that rewrite is what restores a copy lost from one of them.
    EXPECT_EQ(log.messages("INFO"),
              (std::vector<std::string>{"DeviceID in keychain: found", "Saving deviceID in user defaults",
                                        "Saving deviceID in keychain"}));
    EXPECT_FALSE(log.anyLineContains(id)) << "the identifier is never logged";

    // Both stores here are new and empty, so nothing can lead back to the first identifier. They
    // are temporaries, which live until the call has returned.
    EXPECT_NE(
        orvo_deviceID(*std::make_shared<platform::UserDefaults>(dir / "other.plist"),
                      *std::make_shared<ORVODefaultSecureKVStore>(
                          "Other", platform::KeychainAccessibility::WhenUnlocked, platform::Keychain::inMemory())),
        id)
        << "a fresh install gets a fresh identifier";
}

TEST_F(DeviceIDTest, EachPlaceRepairsTheOther) {
    ORVODefaultSecureKVStore store(ORVODeviceIDKeychainIdentifier,
                                   platform::KeychainAccessibility::AfterFirstUnlockThisDeviceOnly, keychain());
    const std::string id = orvo_deviceID(defaults, store);

    ASSERT_TRUE(store.deleteAllItems());  // the keychain lost it
    log.clear();
    EXPECT_EQ(orvo_deviceID(defaults, store), id);
    // Message 0 is the keychain's miss; message 1 shows that the value came from the user
    // defaults.
    EXPECT_EQ(log.messages("INFO")[1], "DeviceID in user defaults: found");
    EXPECT_EQ(store.stringForKey("ORVOUniqueDeviceID"), id);

    ASSERT_TRUE(defaults.removeObjectForKey("ORVOUniqueDeviceID"));  // the defaults were cleared
    EXPECT_EQ(orvo_deviceID(defaults, store), id);
    EXPECT_EQ(defaults.objectForKey("ORVOUniqueDeviceID"), Value(id));
}

TEST_F(DeviceIDTest, StoredValuesThatAreNoIdentifierAreIgnored) {
    ORVODefaultSecureKVStore store(ORVODeviceIDKeychainIdentifier,
                                   platform::KeychainAccessibility::AfterFirstUnlockThisDeviceOnly, keychain());
    // Three letters, a line feed and five letters make the 9 bytes named in the error below.
    ASSERT_TRUE(store.setString("two\nlines", "ORVOUniqueDeviceID"));
    // A number instead of a text. It is passed over as well, but without an error: the log holds
    // only the keychain's.
    defaults.setObject(Value(42), "ORVOUniqueDeviceID");
    const std::string id = orvo_deviceID(defaults, store);
    EXPECT_TRUE(isUUIDText(id)) << id;
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Ignoring the deviceID in keychain: not a usable identifier (9 bytes)"});
    EXPECT_EQ(store.stringForKey("ORVOUniqueDeviceID"), id);

    // A text, but too long to be taken. The keychain entry written by the call above has to go
    // too, or it would answer first and this value would never be looked at.
    defaults.setObject(Value(std::string(129, 'A')), "ORVOUniqueDeviceID");
    ASSERT_TRUE(store.removeDataForKey("ORVOUniqueDeviceID"));
    EXPECT_NE(orvo_deviceID(defaults, store), std::string(129, 'A'));
}

// Run by SurvivesARestart in a process of its own: prints the identifier of
// the application root named by the environment.
TEST(DeviceIDHelper, PrintDeviceID) {
    const char* root = std::getenv("CS_DEVICE_ID_HELPER_ROOT");
    // In an ordinary run the variable is not set, and the test steps aside before it touches the
    // application folders.
    if (!root) CS_SKIP_HELPER_CHILD();
    // Root and application identifier have to be set before orvo_deviceID() is called, since
    // without arguments it finds its own stores below them. The parent test looks for the
    // preferences file under this same identifier.
    platform::AppFolders::setRoot(root);
    ASSERT_TRUE(platform::AppFolders::setApplicationIdentifier("com.example.deviceid"));
    // The parent searches for this prefix and reads up to the line end, so both are part of the
    // agreement between the two tests.
    std::cout << "DEVICE-ID=" << orvo_deviceID() << std::endl;
}

TEST_F(DeviceIDTest, SurvivesARestart) {
    const fs::path root = dir / "app";
    // On Linux this link names the running executable, so the child is the same test binary,
    // narrowed by the filter to the helper test.
    const std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string helperOutput;
    // Launches the helper once and returns the identifier it printed, or an empty text if the
    // prefix is missing. The whole output stays in helperOutput for the checks below; stderr is
    // merged into it, so log lines written there are seen too.
    auto run = [&]() -> std::string {
        int status = 0;
        helperOutput = cstest::runCommand("CS_DEVICE_ID_HELPER_ROOT='" + root.string() + "' '" + exe +
                                              "' --gtest_filter=DeviceIDHelper.PrintDeviceID 2>&1",
                                          &status);
        EXPECT_EQ(status, 0) << helperOutput;
        const auto at = helperOutput.find("DEVICE-ID=");
        if (at == std::string::npos) return "";
        // 10 is the length of "DEVICE-ID=".
        const auto begin = at + 10;
        return helperOutput.substr(begin, helperOutput.find('\n', begin) - begin);
    };
    const fs::path prefs = root / "Library" / "Preferences" / "com.example.deviceid.plist";
    const fs::path keychains = root / "Library" / "Keychains";
    // Reads the file with Python's plistlib, so the format and key are checked by a reader other
    // than the platform's own. Its print adds the line feed that the comparisons expect.
    auto pythonReadsDefaults = [&] {
        return cstest::runCommand(
            "/usr/bin/python3 -c 'import plistlib,sys; "
            "print(plistlib.load(open(sys.argv[1],\"rb\"))[\"ORVOUniqueDeviceID\"])' '" +
            prefs.string() + "' 2>&1");
    };

    const std::string id = run();
    ASSERT_TRUE(isUUIDText(id)) << helperOutput;
    EXPECT_EQ(pythonReadsDefaults(), id + "\n");
    // The identifier shows only where the helper printed it, in no log line.
    EXPECT_EQ(helperOutput.find(id), helperOutput.find("DEVICE-ID=") + 10);
    // The check above rules out an earlier appearance in the output, this one a later appearance.
    EXPECT_EQ(helperOutput.find(id, helperOutput.find("DEVICE-ID=") + 10 + id.size()), std::string::npos);

    EXPECT_EQ(run(), id) << "a second launch reads it back";

    fs::remove(prefs);  // the app's defaults were cleared
    EXPECT_EQ(run(), id);
    EXPECT_EQ(pythonReadsDefaults(), id + "\n") << "the keychain repaired the defaults";

    fs::remove_all(keychains);  // the keychain lost it
    EXPECT_EQ(run(), id);
    // The last run must have written the keychain again before the preferences are removed. With
    // both gone, the next run would rightly create a new identifier.
    ASSERT_TRUE(fs::exists(keychains));
    fs::remove(prefs);
    EXPECT_EQ(run(), id) << "the defaults repaired the keychain";
}

}  // namespace

}  // namespace agent_info_test
