// The screen's brightness, 0 (darkest) to 1 (brightest), as the application
// reads and sets it through Application. Where it goes is a backend: the
// host's own (a compositor or session service), or the kernel's backlight
// class (/sys/class/backlight/<device>/{brightness,max_brightness}), which
// makeSysfsBacklight reads and writes. Without a backend the value is kept
// for the application alone.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class BrightnessBackend {
public:
    virtual ~BrightnessBackend() = default;
    // The current brightness, or nullopt when it cannot be read.
    virtual std::optional<double> brightness() const = 0;
    // False when the device refused the value (nothing changed).
    virtual bool setBrightness(double brightness) = 0;
};

// The first device under `classFolder` (sorted by name) whose brightness and
// max_brightness read as numbers; nullptr when there is none. A value is
// written as the nearest step of max_brightness.
std::shared_ptr<BrightnessBackend> makeSysfsBacklight(
    const std::filesystem::path& classFolder = "/sys/class/backlight");

}  // namespace platform::ui

CARDSERVICES_API_END
