// The theme manager over the real collection manager, its items served by
// the Node Door test server's collections service: the packaged
// "theme_config" (a dump written by the server) read at set-up, an item
// update that reaches the manager through a diff run, and the refresh and
// switch marks applied only when the host asks.
#include <gtest/gtest.h>

#include <atomic>

#include "collections/sync/ORVOGenericCollectionManager.h"
#include "platform/storage/Bundle.h"
#include "support/CollectionSyncFixture.h"
#include "support/CollectionsServerSupport.h"
#include "support/FactoryOnly.h"
#include "support/ThemeTestSupport.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOThemeConfigManager.h"

namespace theme_manager_server_test {

// Only the setup operations make one: `{}` cannot stand for their key.
static_assert(cstest::FactoryOnly<ORVOThemeConfigManager, std::shared_ptr<ui::detail::ThemeCollectionSource>,
                                  std::shared_ptr<ORVOVantorUserStore>, std::weak_ptr<ORVOThemeConfigManagerDelegate>>);

using collectionstest::waitFor;
using platform::Value;

namespace {

// Chooses the theme the app configuration names, from the manager's records
// (the host's rule in this test).
class AppConfigDelegate : public ORVOThemeConfigManagerDelegate {
public:
    std::optional<ORVOThemeConfigPtr> themeConfigManagerDidRequestCurrentThemeConfig(
        ORVOThemeConfigManager& manager) override {
        auto config = manager.vantorUserStore()->appConfig();
        return manager.getConfigForThemeID(config ? config->themeID : std::nullopt);
    }
};

std::string themeChange(const std::string& id, const std::string& primaryTop) {
    return R"({"itemID":")" + id + R"(","data":{"themeID":")" + id + R"(","themeName":"Theme )" + id +
           R"(","colors":{"primaryTop":")" + primaryTop + R"("},"fonts":{}}})";
}

std::string p1() { return orvo_P1() ? hexStringFromColor(*orvo_P1(), 255) : "nil"; }

}  // namespace

TEST(ThemeManagerServerTest, PackagedLoadUpdatesAndSwitchesAppliedOnTheHostsCall) {
    collectionstest::CollectionsServer server;
    ASSERT_TRUE(server.start());

    // The server holds theme 2; the app ships it packaged.
    server.control.change("theme_config", "[" + themeChange("2", "#020202") + "]", false);
    cstest::TempDir bundle;
    Value written =
        server.control.post("/collections/theme_config/dump", R"({"dir":")" + bundle.path().string() + R"("})");
    ASSERT_EQ(written["items"], Value(1));
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundle.path()));

    synctest::SyncFixture sync;
    auto collections = ORVOGenericCollectionManager::create(server.client, sync.userStore, sync.backgroundMOC, true);
    ASSERT_TRUE(collections);
    auto readingMOC = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, sync.store);
    auto delegate = std::make_shared<AppConfigDelegate>();
    // Asks for diff runs until the condition holds: a run already in flight
    // answers NO at once and may have passed the server's change by.
    auto syncUntil = [&](const std::function<bool()>& condition) {
        return waitFor([&] {
            if (condition()) return true;
            auto done = std::make_shared<std::atomic<bool>>(false);
            collections->onDemandFetchRequestForCollectionID(ORVOThemeConfigCollectionID,
                                                             [done](bool) { *done = true; });
            waitFor([&] { return done->load(); });
            sync.drain(collections);
            return condition();
        });
    };
    auto setConfig = [&](const std::string& themeID) {
        auto config = std::make_shared<ORVOAppConfig>();
        config->themeID = themeID;
        sync.userStore->setAppConfig(config);
    };
    setConfig("2");

    ORVOThemeConfigManager::resetSharedManager();
    ORVOThemeConfigManager::setupWithCollectionsManager(collections, sync.userStore, readingMOC, delegate);
    platform::Bundle::setMainBundle(nullptr);
    auto manager = ORVOThemeConfigManager::sharedManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(manager->collectionsManager(), collections);
    // The packaged record is there before the set-up returns.
    ASSERT_TRUE(manager->getConfigForThemeID(std::string("2")));
    EXPECT_EQ(p1(), "ff020202");

    // The server updates theme 2 and adds theme 3; the next app configuration
    // runs the diff. The update marks a refresh, nothing changes on screen.
    server.control.change("theme_config", "[" + themeChange("2", "#222222") + "," + themeChange("3", "#030303") + "]",
                          false);
    setConfig("2");  // the same theme: no switch, but a diff run
    ASSERT_TRUE(syncUntil([&] { return manager->themesConfig()->count("3") == 1; }));
    ASSERT_TRUE(waitFor([&] { return manager->isCurrentThemeUpdateAvailable(); }));
    EXPECT_EQ(p1(), "ff020202");
    EXPECT_TRUE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(p1(), "ff222222");
    EXPECT_FALSE(manager->areUpdatesAvailable());

    // The app configuration names theme 3: a switch is marked, applied on the host's call.
    setConfig("3");
    EXPECT_EQ(manager->appThemeID(), "3");
    EXPECT_EQ(manager->updatedThemeID(), "3");
    EXPECT_EQ(p1(), "ff222222");
    EXPECT_TRUE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(p1(), "ff030303");

    // A deletion on the server leaves the theme in force.
    server.control.change("theme_config", R"([{"itemID":"3","isDeleted":true}])", false);
    ASSERT_TRUE(syncUntil([&] { return manager->themesConfig()->count("3") == 0; }));
    EXPECT_EQ(p1(), "ff030303");

    sync.drain(collections);
    ORVOThemeConfigManager::resetSharedManager();
}

}  // namespace theme_manager_server_test
