// The theme manager set up without any theme of the server's while the
// object lives, so screens take the default theme: its opaque purple
// (#633EA5) navigation bar among the rest.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collections/state/ORVOVantorUserStore.h"
#include "ui/theme/ORVOThemeConfigManager.h"
#include "ui/theme/detail/ThemeCollectionSource.h"

namespace vizlettest {

class DefaultTheme {
public:
    static constexpr std::uint32_t kNavigationBar = 0x633EA5;

    DefaultTheme() {
        ORVOThemeConfigManager::resetSharedManager();
        ORVOThemeConfigManager::setupWithCollectionSource(std::make_shared<NoThemes>(), store_, {});
    }
    ~DefaultTheme() { ORVOThemeConfigManager::resetSharedManager(); }
    DefaultTheme(const DefaultTheme&) = delete;
    DefaultTheme& operator=(const DefaultTheme&) = delete;

private:
    struct NoThemes : ui::detail::ThemeCollectionSource {
        void loadPackagedItems(const std::string&, std::function<void()> completion) override { completion(); }
        std::vector<ui::detail::ThemeCollectionItem> storedItems(const std::string&) override { return {}; }
        void follow(const std::string&, std::function<void(const ui::detail::ThemeCollectionItem&)>,
                    std::function<void(const std::string&)>) override {}
    };
    std::shared_ptr<ORVOVantorUserStore> store_ = std::make_shared<ORVOVantorUserStore>();
};

}  // namespace vizlettest
