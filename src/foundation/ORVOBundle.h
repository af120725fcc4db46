// ORVOBundle: the main bundle once an in-app language is chosen. It answers
// every localised-text look-up from the attached language bundle (a
// "<language>.lproj" folder of the main bundle) when one is attached, and
// from its own folder otherwise.
//
// setBundleForAppLanguageWithLocale (BundleAdditions.h) makes the main bundle
// an ORVOBundle and attaches or clears the language bundle; nothing is
// persisted. Safe to use from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Bundle.h"

CARDSERVICES_API_BEGIN

class ORVOBundle : public platform::Bundle {
public:
    explicit ORVOBundle(std::filesystem::path path) : platform::Bundle(std::move(path)) {}

    // The attached language bundle, or nullptr.
    std::shared_ptr<platform::Bundle> languageBundle() const;
    // Attaches the language bundle (nullptr: none), replacing any earlier one.
    void setLanguageBundle(std::shared_ptr<platform::Bundle> bundle);

    // The language bundle's answer for the same key, default value and table
    // when one is attached; else the platform bundle's own answer.
    std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                      std::string_view table = {}) const override;

private:
    platform::Synchronized<std::shared_ptr<platform::Bundle>> languageBundle_;
};

CARDSERVICES_API_END
