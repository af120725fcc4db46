/*
 * Serves localised texts from the main bundle and changes the language they come in. A language
 * change first makes the main bundle an ORVOBundle under a mutex, then turns the locale into an
 * .lproj folder name, tries a folder with the same language prefix when that one is missing, and
 * passes the resulting bundle, or null, to setLanguageBundle. The mutex covers the switch of the
 * main bundle alone, not the folder search or the attaching that follow.
 */
#include "foundation/BundleAdditions.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "foundation/ORVOBundle.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Bundle.h"

namespace {

std::string lowercased(std::string_view text) {
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the device's language; under Turkish rules
    // "ID" would not become "id".
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Without a dash, find gives npos and substr keeps the whole text; "-GB" gives an empty part. The
// result is a view into the argument and must not outlive it.
std::string_view firstPart(std::string_view locale) { return locale.substr(0, locale.find('-')); }

// One switch of the main bundle at a time: the check and the change of a
// switch happen together, so two first callers do not each make a bundle.
platform::Mutex& switchMutex() {
    static platform::Mutex mutex;
    return mutex;
}

std::shared_ptr<ORVOBundle> switchMainBundle() CS_REQUIRES(switchMutex()) {
    auto main = platform::Bundle::mainBundle();
    if (auto orvo = std::dynamic_pointer_cast<ORVOBundle>(main)) return orvo;
    auto orvo = std::make_shared<ORVOBundle>(main->bundlePath());
    platform::Bundle::setMainBundle(orvo);
    return orvo;
}

// The main bundle as an ORVOBundle, switching it once when it is not one yet.
std::shared_ptr<ORVOBundle> switchedMainBundle() CS_EXCLUDES(switchMutex()) {
    platform::MutexLock lock(switchMutex());
    return switchMainBundle();
}

}  // namespace

std::string ORVOLocalizedString(std::string_view key, std::string_view /*comment*/) {
    return platform::Bundle::mainBundle()->localizedStringForKey(key, "", "");
}

void setBundleForAppLanguageWithLocale(const std::optional<std::string>& locale) {
    auto main = switchedMainBundle();
    std::shared_ptr<platform::Bundle> language;
    if (locale) {
        std::optional<std::string> name = convertLocaleLanguageToLowerCase(*locale);
        auto path = main->pathForResource(*name, "lproj");
        std::error_code ec;
        // The error_code overload makes a failed file check count as "not there" instead of
        // throwing.
        if (!path || !std::filesystem::exists(*path, ec)) {
            name = fallbackLocale(*name);
            path = name ? main->pathForResource(*name, "lproj") : std::nullopt;
        }
        if (name && path) language = platform::Bundle::bundleWithPath(*path);
    }
    // Reached on every path: a null pointer here, from no locale or no folder found, is what
    // clears an earlier override.
    main->setLanguageBundle(std::move(language));
}

std::string convertLocaleLanguageToLowerCase(std::string_view locale) {
    const std::size_t lastDash = locale.rfind('-');
    // For "zh-Hans-CN" the last dash is at 7, so this is "CN"; without a dash it is the whole
    // locale, so "FR" gives "fr-FR".
    const std::string_view last = lastDash == std::string_view::npos ? locale : locale.substr(lastDash + 1);
    return lowercased(firstPart(locale)) + "-" + std::string(last);
}

std::optional<std::string> fallbackLocale(std::string_view locale) {
    const std::string_view prefix = firstPart(locale);
    if (prefix.empty()) return std::nullopt;
    constexpr std::string_view kSuffix = ".lproj";
    for (const std::string& entry : getBundleFilesArray()) {
        // The suffix test comes first, so the subtraction cannot wrap: "en.lproj" has 8
        // characters, less 6 leaves "en".
        if (entry.ends_with(kSuffix) && entry.starts_with(prefix))
            return entry.substr(0, entry.size() - kSuffix.size());
    }
    return std::nullopt;
}

std::vector<std::string> getBundleFilesArray() { return platform::Bundle::mainBundle()->folderEntries(); }
