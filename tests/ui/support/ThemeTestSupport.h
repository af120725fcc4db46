// Helpers of the theming tests: the Python reference, a collection source
// whose items the test hands in (a test double of the sync engine's side),
// a delegate that answers what the test sets, and a fixture that sets the
// shared theme manager up over them.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/Value.h"
#include "platform/storage/AppFolders.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "ui/theme/ORVOThemeConfigManager.h"
#include "ui/theme/detail/ThemeCollectionSource.h"

namespace ui_test {

// Runs tests/ui/support/<script> with the arguments and parses its JSON output.
platform::Value runPythonJSON(const std::string& script, const std::string& arguments);

// Expected colour components from Python: [r, g, b, a] or null.
std::optional<platform::ui::Color> colourFromReference(const platform::Value& components);

// Holds the collection's items as the test sets them; the packaged load
// adds `packaged` to the stored items. Changes reach the manager through
// deliver() and remove().
class TestThemeSource : public ui::detail::ThemeCollectionSource {
public:
    std::vector<ui::detail::ThemeCollectionItem> packaged;
    std::vector<ui::detail::ThemeCollectionItem> stored;
    std::vector<std::string> calls;  // "load", "stored", "follow", in order

    void loadPackagedItems(const std::string& collectionID, std::function<void()> completion) override {
        calls.push_back("load:" + collectionID);
        for (auto& item : packaged) stored.push_back(item);
        completion();
    }
    std::vector<ui::detail::ThemeCollectionItem> storedItems(const std::string& collectionID) override {
        calls.push_back("stored:" + collectionID);
        return stored;
    }
    void follow(const std::string& collectionID, std::function<void(const ui::detail::ThemeCollectionItem&)> changed,
                std::function<void(const std::string&)> deleted) override {
        calls.push_back("follow:" + collectionID);
        changed_ = std::move(changed);
        deleted_ = std::move(deleted);
    }
    void deliver(const ui::detail::ThemeCollectionItem& item) {
        ASSERT_TRUE(changed_);
        changed_(item);
    }
    void remove(const std::string& itemID) {
        ASSERT_TRUE(deleted_);
        deleted_(itemID);
    }

private:
    std::function<void(const ui::detail::ThemeCollectionItem&)> changed_;
    std::function<void(const std::string&)> deleted_;
};

// Answers with `answer` (nullopt: does not answer); counts the questions.
class TestThemeDelegate : public ORVOThemeConfigManagerDelegate {
public:
    std::optional<ORVOThemeConfigPtr> answer;
    int asked = 0;
    std::optional<ORVOThemeConfigPtr> themeConfigManagerDidRequestCurrentThemeConfig(ORVOThemeConfigManager&) override {
        ++asked;
        return answer;
    }
};

// A theme item: ID, name and colour/font maps.
ui::detail::ThemeCollectionItem themeItem(const std::string& id, const platform::Dictionary& colors,
                                          const platform::Dictionary& fonts = {});

// A fresh application folder, a user store in it, and the shared theme
// manager reset before and after each test.
class ThemeTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Sets the shared manager up over `source` with `delegate`.
    std::shared_ptr<ORVOThemeConfigManager> setUpManager();

    cstest::TempDir dir;
    std::shared_ptr<ORVOVantorUserStore> store;
    std::shared_ptr<TestThemeSource> source = std::make_shared<TestThemeSource>();
    std::shared_ptr<TestThemeDelegate> delegate = std::make_shared<TestThemeDelegate>();
};

}  // namespace ui_test
