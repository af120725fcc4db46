// The pinning library's own configuration in the host's Info.plist (written
// here by Python's plistlib): read when the shared provider is set up, unless
// the host configured the library first.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cards/ORVOCertificateSecurityProvider.h"
#include "cards/ORVOPinningConfigurator.h"
#include "platform/net/PinningValidator.h"
#include "platform/storage/Bundle.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace pinning_info_plist_test {

namespace {

// The same pin serves the plist entries and the in-code configuration, so the tests tell the two
// sources apart by domain name alone.
constexpr const char* kPin = "r3uHH4AeQnW9uAicXI3NgAuDGbx1NTUYG9GcgkL7SDY=";

class PinningInfoPlistTest : public ::testing::Test {
protected:
    // The validator and the shared provider are process-wide, so both are reset before and after
    // each test; otherwise an earlier test's configuration would count as made first and the plist
    // would not be read.
    void SetUp() override {
        platform::PinningValidator::reset();
        ORVOCertificateSecurityProvider::resetSharedProvider();
    }
    void TearDown() override {
        platform::PinningValidator::reset();
        ORVOCertificateSecurityProvider::resetSharedProvider();
        // The bundle points into dir_, so it is dropped here, before the fixture's members are
        // destroyed.
        platform::Bundle::setMainBundle(nullptr);
    }
    // A main bundle whose Info.plist holds `entry` (Python literal) under the library's key.
    void useInfoPlist(const std::string& entry) {
        std::filesystem::create_directories(dir_ / "App");
        // The shell sees the script inside double quotes and Python's strings use single ones, so
        // `entry` must hold no double quote, dollar sign or backtick.
        const std::string command = "python3 -c \"import plistlib; plistlib.dump({'CFBundleIdentifier': 'host', '" +
                                    std::string(ORVOPinningConfigurator::kInfoPlistKey) + "': " + entry + "}, open('" +
                                    (dir_ / "App" / "Info.plist").string() + "', 'wb'))\"";
        // A failing python3 ends only this helper: the test body goes on, with no main bundle set.
        ASSERT_EQ(std::system(command.c_str()), 0);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(dir_ / "App"));
    }

    cstest::TempDir dir_;
    cstest::LogCapture log_;
};

TEST_F(PinningInfoPlistTest, TheProviderSetupReadsTheHostsEntry) {
    useInfoPlist("{'pinnedDomains': {'cards.example.com': {'publicKeyHashes': ['" + std::string(kPin) +
                 "'], 'includeSubdomains': True}}}");
    // Writing the plist configures nothing by itself; the setup call below is what reads it.
    EXPECT_FALSE(platform::PinningValidator::isConfigured());
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(true);
    auto validator = platform::PinningValidator::shared();
    ASSERT_TRUE(validator);
    // The entry names cards.example.com, so this host is found only through includeSubdomains. The
    // rule reaches downwards: the parent example.com, checked below, gets no pins.
    const auto* pins = validator->pinsForHost("api.cards.example.com");
    ASSERT_TRUE(pins);
    EXPECT_EQ(pins->publicKeyHashes.size(), 1u);
    EXPECT_FALSE(validator->pinsForHost("example.com"));
}

TEST_F(PinningInfoPlistTest, AHostConfigurationMadeFirstStands) {
    useInfoPlist("{'pinnedDomains': {'from-plist.test': {'publicKeyHashes': ['" + std::string(kPin) + "']}}}");
    platform::Dictionary pinned{
        {"from-code.test", platform::Value(platform::Dictionary{
                               {"publicKeyHashes", platform::Value(platform::Array{platform::Value(kPin)})}})}};
    ASSERT_TRUE(ORVOPinningConfigurator::configureWithConfig(
        platform::Value(platform::Dictionary{{"pinnedDomains", platform::Value(std::move(pinned))}}), false));
    // This setup finds the validator configured already and leaves the plist unread. The entries
    // are not merged, which is why from-plist.test has no pins below.
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(true);
    auto validator = platform::PinningValidator::shared();
    ASSERT_TRUE(validator);
    EXPECT_TRUE(validator->pinsForHost("from-code.test"));
    EXPECT_FALSE(validator->pinsForHost("from-plist.test"));
}

TEST_F(PinningInfoPlistTest, AnEntryThatDoesNotCheckOutIsRefusedWithAnErrorLine) {
    // A domain with an empty hash list makes the whole entry invalid, so the validator stays
    // unconfigured instead of running with a domain that has no pins.
    useInfoPlist("{'pinnedDomains': {'cards.example.com': {'publicKeyHashes': []}}}");
    ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(true);
    EXPECT_FALSE(platform::PinningValidator::isConfigured());
    EXPECT_TRUE(log_.anyLineContains("Refusing the pinning configuration of the main bundle's Info.plist"));
    // Without any entry nothing is configured and nothing is logged.
    platform::Bundle::setMainBundle(nullptr);
    EXPECT_FALSE(ORVOPinningConfigurator::configureFromMainBundleIfNeeded());
}

}  // namespace

}  // namespace pinning_info_plist_test
