// Localised texts of the main bundle and the in-app language override: a
// host may pick a language at run time, after which every localised-text
// look-up through the main bundle (ORVOLocalizedString included) answers in
// that language when the bundle has it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

// The main bundle's text for the key in the default table, or the key itself
// when there is no translation. The comment is for translators only.
std::string ORVOLocalizedString(std::string_view key, std::string_view comment);

// Sets, replaces or clears the in-app language:
// 1. the main bundle becomes an ORVOBundle (once; it stays one);
// 2. the locale is rewritten by convertLocaleLanguageToLowerCase;
// 3. the main bundle's "<name>.lproj" resource is looked up, and when there
//    is none, the one named by fallbackLocale of the rewritten locale;
// 4. that folder is attached as the language bundle; with none found, or no
//    locale given, the override is cleared and look-ups follow the device's
//    languages again.
void setBundleForAppLanguageWithLocale(const std::optional<std::string>& locale);

// "%@-%@" of the first "-"-separated part in lower case and the last part
// unchanged: "EN-us" → "en-us", "en-GB" → "en-GB", "zh-Hans-CN" → "zh-CN",
// "fr" → "fr-fr".
std::string convertLocaleLanguageToLowerCase(std::string_view locale);

// The name, without ".lproj", of the first entry of the main bundle's folder
// (in the file system's order) that ends with ".lproj" and begins with the
// locale's first "-"-separated part (case-sensitive; an empty part matches
// nothing); nullopt when none.
std::optional<std::string> fallbackLocale(std::string_view locale);

// The names of the entries of the main bundle's folder, in the file system's order.
std::vector<std::string> getBundleFilesArray();

CARDSERVICES_API_END
