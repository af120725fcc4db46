/*
 * Answers questions about the machine and its user by layering values set by the host over values
 * read from Linux. System facts are gathered once from uname() and the os-release text and then
 * shared, while the locale and language getters read the environment again whenever no override is
 * set. Each override sits in its own synchronized field, so setters and getters need no common
 * lock or call order. During static initialization the code also hands Bundle two callbacks,
 * through which it can ask for languages and screen scale.
 */
#include "platform/device/Device.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"

namespace platform {

namespace {

constexpr std::size_t kMaxOsReleaseBytes = 64 * 1024;

// getenv() returns null for an unset variable, which a std::string must not be built from. Callers
// therefore see unset and empty variables alike.
std::string envValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The locale the environment asks for messages in, POSIX form.
std::string posixLocale() {
    // The order is the POSIX precedence, and an empty variable counts as unset. With LC_ALL empty,
    // LC_MESSAGES unset and LANG=de_DE.UTF-8, the result is "de_DE.UTF-8".
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        std::string v = envValue(name);
        if (!v.empty()) return v;
    }
    return "";
}

// Accepts 1 to 64 characters, each a letter, digit, underscore or hyphen. A codeset or modifier
// must be cut off first, since '.' and '@' are refused. The cast to unsigned char is needed
// because isalnum() is undefined for negative char values.
bool plausibleLocale(std::string_view s) {
    if (s.empty() || s.size() > 64) return false;
    for (char c : s)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
    return true;
}

std::string toLanguageTag(std::string s) {
    for (char& c : s)
        if (c == '_') c = '-';
    return s;
}

}  // namespace

namespace {
// The bundles' look-ups follow the process's device (the bundle lies below
// the device and cannot ask it itself).
[[maybe_unused]] const bool gBundlesFollowTheDevice = [] {
    // The lambdas look the device up when they are called, not when they are registered, so they
    // return what the host has set by then.
    Bundle::setDeviceTraits(
        {[] { return Device::current().preferredLanguages(); }, [] { return Device::current().screenScale(); }});
    return true;
}();
}  // namespace

// The function-local static is built on the first call, under the language's thread-safe
// initialization, so static initializers in other source files can call this too.
Device& Device::current() {
    static Device device;
    return device;
}

Device::Device() = default;

// The cached record belongs to the function, not to the object, so all Device instances share it.
// It is built on first use and never refreshed; an os-release file that changes later is not
// noticed by the running process.
const Device::System& Device::systemFacts() const {
    static const System facts = [] {
        System s;
        utsname u{};
        // If uname() fails, the three strings stay empty and the fallbacks at the end have to cope
        // with that.
        if (::uname(&u) == 0) {
            s.sysname = u.sysname;
            s.release = u.release;
            s.machine = u.machine;
        }
        // The first file that can be read ends the search, even when it lacks NAME or VERSION_ID.
        // The second path is tried only when the first yields no bytes object.
        for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
            auto bytes = AppFolders::readFile(path, kMaxOsReleaseBytes);
            if (!bytes) continue;
            Dictionary d =
                parseOsRelease(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
            if (auto* n = d["NAME"].asString()) s.osName = *n;
            if (auto* v = d["VERSION_ID"].asString()) s.osVersion = *v;
            break;
        }
        // Runs after both sources, because each fallback uses a uname value. The name ends at
        // "Linux" and so is never empty, but the version stays empty if os-release gave none and
        // uname() failed.
        if (s.osName.empty()) s.osName = s.sysname.empty() ? "Linux" : s.sysname;
        if (s.osVersion.empty()) s.osVersion = s.release;
        return s;
    }();
    return facts;
}

// Works through the text line by line and drops a line it cannot accept without giving up on the
// rest. For example, VERSION_ID="12" stores the value 12 under VERSION_ID.
Dictionary Device::parseOsRelease(std::string_view text) {
    Dictionary out;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        std::string_view line = text.substr(pos, eol == std::string_view::npos ? std::string_view::npos : eol - pos);
        // Moving pos before the line is examined lets every later continue go on to the next line.
        // A last line without a newline sets pos to the end, which stops the loop.
        pos = eol == std::string_view::npos ? text.size() : eol + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
        // Trimming has already happened, so an indented # still marks a comment.
        if (line.empty() || line.front() == '#') continue;
        std::size_t eq = line.find('=');
        // Only the first '=' separates key from value: A=b=c gives the value "b=c". A line
        // starting with '=' has no key and is skipped.
        if (eq == std::string_view::npos || eq == 0) continue;
        std::string_view key = line.substr(0, eq);
        bool keyOk = true;
        for (char c : key)
            if (!(std::isupper(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c)) ||
                  c == '_'))
                keyOk = false;
        // Keys may hold only capitals, digits and underscores. A space before the '=' becomes part
        // of the key, so "NAME =x" is skipped as well.
        if (!keyOk) continue;
        std::string_view raw = line.substr(eq + 1);
        std::string value;
        if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
            char quote = raw.front();
            // A value that opens with a quote must close with the same one. The size test matters
            // for a lone quote character, which is both front and back and would otherwise pass as
            // an empty value.
            if (raw.size() < 2 || raw.back() != quote) continue;
            raw = raw.substr(1, raw.size() - 2);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                // Inside double quotes a backslash disappears only before a double quote,
                // backslash, dollar sign or backtick; before any other character, such as n, it is
                // kept. Inside single quotes everything is literal. The bound on i + 1 keeps a
                // trailing backslash from reading past the end.
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size() &&
                    (raw[i + 1] == '"' || raw[i + 1] == '\\' || raw[i + 1] == '$' || raw[i + 1] == '`')) {
                    value.push_back(raw[++i]);
                } else {
                    value.push_back(raw[i]);
                }
            }
        } else {
            value = std::string(raw);
        }
        out.set(std::string(key), Value(std::move(value)));
    }
    return out;
}

std::string Device::localeFromPosix(std::string_view posix) {
    // With no '.' or '@' the cut is npos and substr keeps the whole string. "de_DE.UTF-8" is cut
    // at 5, giving "de_DE".
    std::size_t cut = posix.find_first_of(".@");
    std::string_view base = posix.substr(0, cut);
    if (base.empty() || base == "C" || base == "POSIX" || !plausibleLocale(base)) return "en_US";
    return std::string(base);
}

// value_or() evaluates its argument either way, so the system facts are gathered even when an
// override exists. An override holding an empty string still counts as set and is returned.
std::string Device::systemName() const { return systemName_.get().value_or(systemFacts().osName); }

std::string Device::systemVersion() const { return systemVersion_.get().value_or(systemFacts().osVersion); }

std::string Device::machine() const { return machine_.get().value_or(systemFacts().machine); }

std::string Device::kernelRelease() const { return systemFacts().release; }

// The fallback goes through machine(), so overriding the machine name also changes the model
// unless a model was set.
std::string Device::model() const {
    if (auto model = model_.get()) return *model;
    return machine();
}

std::string Device::localeIdentifier() const {
    // A host locale is returned exactly as set; the clean-up in localeFromPosix() applies only to
    // the environment's value.
    if (auto locale = locale_.get()) return *locale;
    return localeFromPosix(posixLocale());
}

// Derived from localeIdentifier(), so it follows a host override. Either separator ends the
// language: "fr_FR" and "fr-FR" both give "fr", and a plain "fr" is returned whole.
std::string Device::languageCode() const {
    std::string locale = localeIdentifier();
    return locale.substr(0, locale.find_first_of("_-"));
}

// Builds the list from LANGUAGE first and the locale's own language last. With LANG=fr_FR.UTF-8
// deciding the locale and LANGUAGE=de:en_GB, the result is "de", "en-GB", "fr-FR".
std::vector<std::string> Device::preferredLanguages() const {
    if (auto languages = languages_.get()) return *languages;
    std::string posix = posixLocale();
    std::string locale = localeFromPosix(posix);
    std::vector<std::string> out;
    // LANGUAGE lists message languages in order, but only counts when a real locale is set.
    std::string list = envValue("LANGUAGE");
    std::string base = posix.substr(0, posix.find_first_of(".@"));
    if (!list.empty() && !base.empty() && base != "C" && base != "POSIX") {
        std::size_t pos = 0;
        // The bound includes list.size() so that a trailing colon yields one last empty item, for
        // which substr is still valid. Empty items are skipped below.
        while (pos <= list.size()) {
            std::size_t colon = list.find(':', pos);
            std::string item = list.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
            std::string tag = toLanguageTag(localeFromPosix(item));
            // The raw item is checked as well as its tag, because localeFromPosix() turns an
            // unusable item into "en_US" and would add a language nobody listed. The search of out
            // keeps the first of any duplicates, preserving the order of preference.
            if (!item.empty() && plausibleLocale(item.substr(0, item.find_first_of(".@"))) &&
                std::find(out.begin(), out.end(), tag) == out.end())
                out.push_back(tag);
            if (colon == std::string::npos) break;
            pos = colon + 1;
        }
    }
    std::string tag = toLanguageTag(locale);
    // The locale's own tag is added unless already listed, so a list built here is never empty.
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    return out;
}

Device::Idiom Device::userInterfaceIdiom() const { return idiom_.get(); }
std::optional<std::string> Device::manufacturer() const { return manufacturer_.get(); }
std::optional<std::string> Device::identifierForVendor() const { return identifierForVendor_.get(); }
std::optional<Device::ScreenSize> Device::screenBounds() const { return screenBounds_.get(); }
double Device::screenScale() const { return screenScale_.get(); }
std::optional<std::string> Device::carrierName() const { return carrierName_.get(); }
std::optional<std::string> Device::radioAccessTechnology() const { return radioAccessTechnology_.get(); }
bool Device::hasFrontCamera() const { return hasFrontCamera_.get(); }
bool Device::locationServicesEnabled() const { return locationServicesEnabled_.get(); }

// Each line below expands to one setter that replaces the whole field. Type must contain no comma
// outside parentheses, because the preprocessor would split it into two arguments.
#define CS_DEVICE_SETTER(Name, field, Type) \
    void Device::Name(Type v) { field.set(std::move(v)); }
CS_DEVICE_SETTER(setSystemName, systemName_, std::optional<std::string>)
CS_DEVICE_SETTER(setSystemVersion, systemVersion_, std::optional<std::string>)
CS_DEVICE_SETTER(setMachine, machine_, std::optional<std::string>)
CS_DEVICE_SETTER(setModel, model_, std::optional<std::string>)
CS_DEVICE_SETTER(setLocaleIdentifier, locale_, std::optional<std::string>)
CS_DEVICE_SETTER(setPreferredLanguages, languages_, std::optional<std::vector<std::string>>)
CS_DEVICE_SETTER(setUserInterfaceIdiom, idiom_, Idiom)
CS_DEVICE_SETTER(setManufacturer, manufacturer_, std::optional<std::string>)
CS_DEVICE_SETTER(setIdentifierForVendor, identifierForVendor_, std::optional<std::string>)
CS_DEVICE_SETTER(setScreenBounds, screenBounds_, std::optional<ScreenSize>)
CS_DEVICE_SETTER(setScreenScale, screenScale_, double)
CS_DEVICE_SETTER(setCarrierName, carrierName_, std::optional<std::string>)
CS_DEVICE_SETTER(setRadioAccessTechnology, radioAccessTechnology_, std::optional<std::string>)
CS_DEVICE_SETTER(setHasFrontCamera, hasFrontCamera_, bool)
CS_DEVICE_SETTER(setLocationServicesEnabled, locationServicesEnabled_, bool)
#undef CS_DEVICE_SETTER

void Device::reset() {
    // The fields are cleared one after another with no common lock, so a getter on another thread
    // may meet old and new values side by side during a reset.
    for (auto* value : {&systemName_, &systemVersion_, &machine_, &model_, &locale_, &manufacturer_,
                        &identifierForVendor_, &carrierName_, &radioAccessTechnology_})
        value->set(std::nullopt);
    languages_.set(std::nullopt);
    // These defaults repeat the member initializers in the class and must change together with
    // them, or a reset device would differ from a new one.
    idiom_.set(Idiom::Phone);
    screenBounds_.set(std::nullopt);
    screenScale_.set(1);
    hasFrontCamera_.set(false);
    locationServicesEnabled_.set(false);
}

}  // namespace platform
