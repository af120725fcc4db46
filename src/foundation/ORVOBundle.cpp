/*
 * Redirects localised-text look-ups to a replaceable language bundle held behind Synchronized.
 */
#include "foundation/ORVOBundle.h"
#include "platform/core/ThreadAnnotations.h"

std::shared_ptr<platform::Bundle> ORVOBundle::languageBundle() const { return languageBundle_.get(); }

void ORVOBundle::setLanguageBundle(std::shared_ptr<platform::Bundle> bundle) { languageBundle_.set(std::move(bundle)); }

std::string ORVOBundle::localizedStringForKey(std::string_view key, std::string_view value,
                                              std::string_view table) const {
    // The local shared pointer keeps the bundle alive during the look-up, even if another thread
    // replaces it.
    if (auto language = languageBundle()) return language->localizedStringForKey(key, value, table);
    return platform::Bundle::localizedStringForKey(key, value, table);
}
