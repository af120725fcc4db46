// The theme manager over a collection source the test feeds: set-up, the
// current theme, refresh and switch marks applied only on the host's call,
// deletions, app configuration changes.
#include <gtest/gtest.h>

#include "collections/state/ORVOAppConfig.h"
#include "support/LogCapture.h"
#include "support/ThemeTestSupport.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"

namespace theme_manager_test {

using platform::Value;
using ui_test::themeItem;

namespace {

class ThemeManagerTest : public ui_test::ThemeTest {
protected:
    void setAppThemeID(const std::optional<std::string>& themeID) {
        auto config = std::make_shared<ORVOAppConfig>();
        config->themeID = themeID;
        store->setAppConfig(config);
    }
    std::string currentP1() { return orvo_P1() ? hexStringFromColor(*orvo_P1(), 255) : "nil"; }
};

}  // namespace

TEST_F(ThemeManagerTest, SetUpReadsPackagedAndStoredItemsThenFollows) {
    source->stored = {themeItem("2", {{"primaryTop", Value("#020202")}})};
    source->packaged = {themeItem("3", {{"primaryTop", Value("#030303")}}),
                        {"4", Value(platform::Dictionary{{"colors", Value(7)}})}};  // does not map
    cstest::LogCapture log;
    auto manager = setUpManager();
    ASSERT_TRUE(manager);
    EXPECT_EQ(source->calls,
              (std::vector<std::string>{"load:theme_config", "stored:theme_config", "follow:theme_config"}));
    auto themes = manager->themesConfig();
    EXPECT_EQ(themes->size(), 2u);
    EXPECT_TRUE(themes->count("2") && themes->count("3"));
    bool loggedBadItem = false;
    for (const auto& e : log.errors())
        loggedBadItem |= e.rfind("Failed to convert {\"colors\":7} to model ORVOThemeConfig", 0) == 0;
    EXPECT_TRUE(loggedBadItem);
    // Only once per process until reset.
    ORVOThemeConfigManager::setupWithCollectionSource(std::make_shared<ui_test::TestThemeSource>(), store, delegate);
    EXPECT_EQ(ORVOThemeConfigManager::sharedManager(), manager);
    ORVOThemeConfigManager::resetSharedManager();
    EXPECT_FALSE(ORVOThemeConfigManager::sharedManager());
}

TEST_F(ThemeManagerTest, DelegateAnsweringNilGivesTheDefaultThemeOnce) {
    delegate->answer = ORVOThemeConfigPtr();
    auto manager = setUpManager();
    cstest::LogCapture log;
    EXPECT_EQ(manager->currentThemeConfig()->themeID, "1");
    EXPECT_EQ(manager->currentThemeConfig()->themeID, "1");
    EXPECT_EQ(log.errors(),
              std::vector<std::string>{"Failed to get current theme config from delegate. Using default theme config"});
    EXPECT_EQ(manager->currentThemeID(), std::nullopt);  // answered nil: no ID, no ERROR line
    delegate->answer.reset();                            // no longer answers
    EXPECT_EQ(manager->currentThemeID(), std::nullopt);
    EXPECT_EQ(log.errors().size(), 2u);
}

TEST_F(ThemeManagerTest, MarksAreAppliedOnlyOnTheHostsCall) {
    source->stored = {themeItem("2", {{"primaryTop", Value("#020202")}}),
                      themeItem("3", {{"primaryTop", Value("#030303")}})};
    auto manager = setUpManager();
    delegate->answer = manager->getConfigForThemeID(std::string("2"));
    EXPECT_EQ(currentP1(), "ff020202");

    cstest::LogCapture log;
    // Nothing pending: NO, no line.
    EXPECT_FALSE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_TRUE(log.lines().empty());
    // A switch to the theme in force: INFO line, nothing pending.
    manager->switchAppToThemeID(std::string("2"));
    EXPECT_FALSE(manager->areUpdatesAvailable());
    EXPECT_TRUE(log.hasMessage("INFO", "New Theme with id: 2 is same as applied theme. Ignoring theme change!"));
    manager->switchAppToThemeID(std::nullopt);
    EXPECT_TRUE(log.hasMessage("ERROR", "Cannot switch to theme with themeID nil"));

    // A newer copy of the current theme: refresh pending, the old colours stay.
    source->deliver(themeItem("2", {{"primaryTop", Value("#222222")}}));
    EXPECT_TRUE(manager->isCurrentThemeUpdateAvailable());
    EXPECT_EQ(currentP1(), "ff020202");
    // A switch to another theme replaces the pending refresh.
    manager->switchAppToThemeID(std::string("3"));
    EXPECT_FALSE(manager->isCurrentThemeUpdateAvailable());
    EXPECT_EQ(manager->updatedThemeID(), "3");
    EXPECT_EQ(currentP1(), "ff020202");
    EXPECT_TRUE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(currentP1(), "ff030303");
    EXPECT_TRUE(log.hasMessage("INFO", "Switched from themeID: 2 to new theme with ID: 3"));
    EXPECT_FALSE(manager->areUpdatesAvailable());

    // A refresh of the theme now in force, applied.
    source->deliver(themeItem("3", {{"primaryTop", Value("#333333")}}));
    EXPECT_TRUE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(currentP1(), "ff333333");

    // The host's switch-and-apply follows the delegate.
    delegate->answer = manager->getConfigForThemeID(std::string("3"));
    EXPECT_FALSE(manager->switchAppThemeAndApplyUpdates());  // the theme in force: nothing to apply
    delegate->answer = manager->getConfigForThemeID(std::string("2"));
    EXPECT_TRUE(manager->switchAppThemeAndApplyUpdates());
    EXPECT_EQ(currentP1(), "ff222222");
}

TEST_F(ThemeManagerTest, DeletingTheCurrentThemeKeepsItInForce) {
    source->stored = {themeItem("2", {{"primaryTop", Value("#020202")}})};
    auto manager = setUpManager();
    delegate->answer = manager->getConfigForThemeID(std::string("2"));
    EXPECT_EQ(currentP1(), "ff020202");
    source->remove("2");
    EXPECT_EQ(manager->themesConfig()->count("2"), 0u);
    EXPECT_EQ(currentP1(), "ff020202");
}

TEST_F(ThemeManagerTest, SwitchToAThemeWithoutRecordKeepsTheThemeInForce) {
    source->stored = {themeItem("2", {{"primaryTop", Value("#020202")}})};
    auto manager = setUpManager();
    delegate->answer = manager->getConfigForThemeID(std::string("2"));
    EXPECT_EQ(currentP1(), "ff020202");
    cstest::LogCapture log;
    manager->switchAppToThemeID(std::string("404"));
    EXPECT_FALSE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(currentP1(), "ff020202");
    EXPECT_TRUE(log.hasMessage("ERROR", "No theme config found for themeID: 404. Keeping theme with ID: 2"));
    // The switch stays pending until its record arrives.
    EXPECT_EQ(manager->updatedThemeID(), "404");
    source->deliver(themeItem("404", {{"primaryTop", Value("#040404")}}));
    EXPECT_TRUE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(currentP1(), "ff040404");
    // An update whose data does not read changes nothing.
    source->deliver({"404", Value(platform::Dictionary{{"fonts", Value("x")}})});
    EXPECT_FALSE(manager->areUpdatesAvailable());
    EXPECT_EQ(currentP1(), "ff040404");
}

TEST_F(ThemeManagerTest, AppConfigurationThemeChanges) {
    setAppThemeID(std::string("2"));
    source->stored = {themeItem("2", {{"primaryTop", Value("#020202")}}),
                      themeItem("3", {{"primaryTop", Value("#030303")}})};
    auto manager = setUpManager();
    EXPECT_EQ(manager->appThemeID(), "2");
    delegate->answer = manager->getConfigForThemeID(std::string("2"));
    EXPECT_EQ(currentP1(), "ff020202");
    int asked = delegate->asked;

    cstest::LogCapture log;
    setAppThemeID(std::string("2"));  // the same text: nothing
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(delegate->asked, asked);
    store->setAppConfig(nullptr);  // ignored
    EXPECT_EQ(manager->appThemeID(), "2");

    // Another ID, but the delegate still chooses the theme in force: no switch.
    setAppThemeID(std::string("3"));
    EXPECT_TRUE(log.hasMessage("INFO", "Changing appThemeID from 2 to 3"));
    EXPECT_EQ(manager->appThemeID(), "3");
    EXPECT_FALSE(manager->areUpdatesAvailable());
    // The delegate now chooses theme 3: the switch is marked, not applied.
    delegate->answer = manager->getConfigForThemeID(std::string("3"));
    setAppThemeID(std::nullopt);
    EXPECT_TRUE(log.hasMessage("INFO", "Changing appThemeID from 3 to (null)"));
    EXPECT_EQ(manager->updatedThemeID(), "3");
    EXPECT_EQ(currentP1(), "ff020202");
    EXPECT_TRUE(manager->applyThemeUpdatesIfAvailable());
    EXPECT_EQ(currentP1(), "ff030303");
}

}  // namespace theme_manager_test
