#include "foundation/ORVOBundle.h"

std::shared_ptr<platform::Bundle> ORVOBundle::languageBundle() const {
    std::lock_guard lock(mutex_);
    return languageBundle_;
}

void ORVOBundle::setLanguageBundle(std::shared_ptr<platform::Bundle> bundle) {
    std::lock_guard lock(mutex_);
    languageBundle_ = std::move(bundle);
}

std::string ORVOBundle::localizedStringForKey(std::string_view key, std::string_view value,
                                              std::string_view table) const {
    if (auto language = languageBundle()) return language->localizedStringForKey(key, value, table);
    return platform::Bundle::localizedStringForKey(key, value, table);
}
