/*
 * Runs the Python reference and turns its JSON into values and colours, builds theme items, and
 * gives each theme test its own folder, store and shared manager. A test's setUp makes the store
 * first; setUpManager then joins it with the test's source and delegate.
 */
#include "support/ThemeTestSupport.h"

#include "platform/core/JSON.h"

namespace ui_test {

platform::Value runPythonJSON(const std::string& script, const std::string& arguments) {
    // Starts as a failure, so the check passes only once runCommand has stored 0.
    int status = -1;
    std::string out = cstest::runCommand(
        "/usr/bin/python3 " + std::string(CS_TEST_DIR) + "/support/" + script + " " + arguments, &status);
    EXPECT_EQ(status, 0) << script << " " << arguments;
    platform::Value value = platform::json::parse(out);
    EXPECT_TRUE(value.hasValue()) << out;
    return value;
}

std::optional<platform::ui::Color> colourFromReference(const platform::Value& components) {
    if (!components.isArray() || components.count() != 4) return std::nullopt;
    const auto& c = components.arrayRef();
    return platform::ui::Color::rgba(c[0].doubleValue(), c[1].doubleValue(), c[2].doubleValue(), c[3].doubleValue());
}

ui::detail::ThemeCollectionItem themeItem(const std::string& id, const platform::Dictionary& colors,
                                          const platform::Dictionary& fonts) {
    platform::Dictionary data;
    data.set("themeID", platform::Value(id));
    data.set("themeName", platform::Value("Theme " + id));
    data.set("colors", platform::Value(colors));
    // Without fonts the key is left out, not stored as an empty dictionary.
    if (!fonts.empty()) data.set("fonts", platform::Value(fonts));
    return {id, platform::Value(data)};
}

void ThemeTest::SetUp() {
    platform::AppFolders::setRoot(dir.path());
    ORVOThemeConfigManager::resetSharedManager();
    store = std::make_shared<ORVOVantorUserStore>();
}

void ThemeTest::TearDown() {
    // The manager and the store go while the root still names the test's folder.
    ORVOThemeConfigManager::resetSharedManager();
    store.reset();
    platform::AppFolders::setRoot({});
}

std::shared_ptr<ORVOThemeConfigManager> ThemeTest::setUpManager() {
    ORVOThemeConfigManager::setupWithCollectionSource(source, store, delegate);
    return ORVOThemeConfigManager::sharedManager();
}

}  // namespace ui_test
