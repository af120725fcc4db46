// Device: the facts about the machine and its user that the framework
// reports (system name and version, hardware name, model, idiom, screen,
// carrier and radio, camera, location switch, locale and languages).
//
// What Linux can tell is read from the system: uname() for the hardware name
// and kernel, /etc/os-release (or /usr/lib/os-release) for the system name
// and version, the locale environment (LC_ALL, LC_MESSAGES, LANG, LANGUAGE)
// for the locale and the preferred languages. Everything else has no source
// on Linux and is whatever the host sets (nothing by default). A value the
// host sets always wins; setting nullopt returns to the system's value.
// Thread-safe: getters may be called from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Device {
public:
    enum class Idiom { Unspecified, Phone, Pad };
    struct ScreenSize {
        double width = 0;
        double height = 0;
        bool operator==(const ScreenSize&) const = default;
    };

    // The process-wide device.
    static Device& current();

    Device();

    // Read from the system unless set.
    std::string systemName() const;                       // os-release NAME, else uname sysname
    std::string systemVersion() const;                    // os-release VERSION_ID, else the kernel release
    std::string machine() const;                          // uname machine, the platform's "hw.machine"
    std::string kernelRelease() const;                    // uname release (not settable)
    std::string model() const;                            // set by the host, else machine()
    std::string localeIdentifier() const;                 // "en_US" form
    std::string languageCode() const;                     // "en" of the locale identifier
    std::vector<std::string> preferredLanguages() const;  // "fr-FR" forms, most preferred first

    // Set by the host only.
    Idiom userInterfaceIdiom() const;  // Phone unless set
    std::optional<std::string> manufacturer() const;
    std::optional<std::string> identifierForVendor() const;
    std::optional<ScreenSize> screenBounds() const;
    double screenScale() const;  // 1 unless set
    std::optional<std::string> carrierName() const;
    std::optional<std::string> radioAccessTechnology() const;
    bool hasFrontCamera() const;
    bool locationServicesEnabled() const;

    void setSystemName(std::optional<std::string> v);
    void setSystemVersion(std::optional<std::string> v);
    void setMachine(std::optional<std::string> v);
    void setModel(std::optional<std::string> v);
    void setLocaleIdentifier(std::optional<std::string> v);
    void setPreferredLanguages(std::optional<std::vector<std::string>> v);
    void setUserInterfaceIdiom(Idiom v);
    void setManufacturer(std::optional<std::string> v);
    void setIdentifierForVendor(std::optional<std::string> v);
    void setScreenBounds(std::optional<ScreenSize> v);
    void setScreenScale(double v);
    void setCarrierName(std::optional<std::string> v);
    void setRadioAccessTechnology(std::optional<std::string> v);
    void setHasFrontCamera(bool v);
    void setLocationServicesEnabled(bool v);
    // Drops everything the host set.
    void reset();

    // The KEY=VALUE pairs of an os-release text (quotes and escapes removed,
    // comments and malformed lines skipped).
    static Dictionary parseOsRelease(std::string_view text);
    // "en_US.UTF-8@euro" → "en_US"; "C", "POSIX" and "" → "en_US".
    static std::string localeFromPosix(std::string_view posix);

private:
    struct System {
        std::string sysname, release, machine, osName, osVersion;
    };
    const System& systemFacts() const;

    // What the host set, each value on its own (empty: the system's answer).
    Synchronized<std::optional<std::string>> systemName_, systemVersion_, machine_, model_, locale_;
    Synchronized<std::optional<std::vector<std::string>>> languages_;
    Synchronized<Idiom> idiom_{Idiom::Phone};
    Synchronized<std::optional<std::string>> manufacturer_, identifierForVendor_, carrierName_, radioAccessTechnology_;
    Synchronized<std::optional<ScreenSize>> screenBounds_;
    Synchronized<double> screenScale_{1};
    Synchronized<bool> hasFrontCamera_{false};
    Synchronized<bool> locationServicesEnabled_{false};
};

}  // namespace platform

CARDSERVICES_API_END
