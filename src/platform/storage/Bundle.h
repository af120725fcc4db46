// Bundle: a folder of resources shipped with the application: "Info.plist"
// (XML or binary) at the top, resource files and images, and localised
// resources in "<language>.lproj" folders, among them the string tables
// "<table>.strings" in the platform's strings-file syntax (or as compiled
// property lists).
//
// The main bundle is the one the host sets; until then it is the folder of
// the running program. Resource names are checked: a name, type or sub-folder
// that could leave the bundle ("..", "/", control characters) finds nothing.
// A bundle reads its Info.plist once when made and each string table once on
// first use; it may be used from any thread. localizedStringForKey is virtual
// so that a subclass can redirect look-ups (an in-app language choice).
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Bundle {
public:
    // A bundle over an existing folder; nullptr when the path is not a folder.
    static std::shared_ptr<Bundle> bundleWithPath(const std::filesystem::path& path);
    static std::shared_ptr<Bundle> mainBundle();
    static void setMainBundle(std::shared_ptr<Bundle> bundle);

    // What look-ups take from the device, which lies above the bundle: its
    // preferred languages, best first, and its screen scale. The process's
    // platform::Device supplies them once it is linked in; without it there
    // are no preferred languages (the development localisation is used) and
    // the scale is 1.
    struct DeviceTraits {
        std::function<std::vector<std::string>()> preferredLanguages;
        std::function<double()> screenScale;
    };
    static void setDeviceTraits(DeviceTraits traits);

    explicit Bundle(std::filesystem::path path);
    virtual ~Bundle() = default;

    const std::filesystem::path& bundlePath() const { return path_; }
    // The Info.plist dictionary (empty when the file is missing or unreadable).
    const Dictionary& infoDictionary() const { return info_; }
    Value objectForInfoDictionaryKey(std::string_view key) const { return info_.get(key); }
    // "CFBundleIdentifier", or "" when missing.
    std::string bundleIdentifier() const;
    // Why Info.plist could not be read, if it could not.
    ErrorPtr infoLoadError() const { return infoError_; }

    // The names of the "<name>.lproj" folders, in the file system's order.
    std::vector<std::string> localizations() const;
    // "CFBundleDevelopmentRegion", else "en".
    std::string developmentLocalization() const;
    // The localisations used for look-ups, best first: the first of the
    // device's preferred languages the bundle has (exact, then "_" form, then
    // the bare language), else the development localisation; "Base" last
    // when the bundle has it.
    std::vector<std::string> preferredLocalizations() const;
    // Names of the entries of the bundle folder, in the file system's order.
    std::vector<std::string> folderEntries() const;

    // The path of "<name>.<type>" (or "<name>" when type is empty): first at
    // the top (or in the sub-folder), then in the preferred localisations'
    // folders. A folder qualifies too (so "fr" of type "lproj" is found).
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view subdirectory = {}) const;
    // The same, in one localisation's folder only.
    std::optional<std::filesystem::path> pathForResource(std::string_view name, std::string_view type,
                                                         std::string_view subdirectory,
                                                         std::string_view localization) const;
    // The bytes of a resource file of at most maxBytes bytes.
    std::optional<Bytes> dataForResource(std::string_view name, std::string_view type,
                                         std::size_t maxBytes = 32u << 20) const;

    // An image resource: "name" with its extension, or without one the first
    // of png, jpg, jpeg, gif, each at the device's screen scale ("@2x"),
    // then plain, then @2x and @3x.
    struct ImageResource {
        std::filesystem::path path;
        double scale = 1;
    };
    std::optional<ImageResource> pathForImageResource(std::string_view name) const;

    // The text of the key in the table ("Localizable" when empty) of the
    // preferred localisation, else of the table at the bundle's top; when the
    // key has no text there, `value` when it is not empty, else the key.
    virtual std::string localizedStringForKey(std::string_view key, std::string_view value = {},
                                              std::string_view table = {}) const;

    // The pairs of a strings file: UTF-8 or UTF-16 text with a byte-order
    // mark, in the syntax "key" = "value"; (with /* */ and // comments,
    // unquoted words, the escapes \n \t \r \" \' \\ \a \b \f \v, octal \NNN
    // and \UXXXX / \uXXXX with surrogate pairs, and "key"; meaning the key
    // itself), or a property list holding a dictionary of strings.
    static std::optional<Dictionary> parseStringsFile(const Bytes& data, ErrorPtr* error = nullptr);
    static constexpr std::size_t kMaxStringsFileBytes = 8u << 20;

private:
    std::shared_ptr<const Dictionary> table(const std::string& localization, const std::string& name) const;

    std::filesystem::path path_;
    Dictionary info_;
    ErrorPtr infoError_;
    mutable platform::Mutex mutex_;
    mutable std::map<std::string, std::shared_ptr<const Dictionary>> tables_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
