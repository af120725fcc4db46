/*
 * Answers questions about the device and its screen. The model tests go through
 * orvo_sysInfoByName, which takes the hardware model from the platform's Device and looks up other
 * names as files under /proc/sys. The screen tests compare the bounds with fixed point sizes.
 */
#include "ui/additions/DeviceHelpers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string_view>

#include "foundation/StringAdditions.h"
#include "platform/device/Device.h"

namespace {

// Models are compared as whole strings, so each variant needs its own entry.
constexpr std::array<std::string_view, 11> kModelsWithoutTouchID = {
    "iPhone1,1", "iPhone1,2", "iPhone2,1", "iPhone3,1", "iPhone3,2", "iPhone3,3",
    "iPhone4,1", "iPhone5,1", "iPhone5,2", "iPhone5,3", "iPhone5,4",
};

// Dotted components of letters, digits and "_": nothing that could leave
// /proc/sys.
bool isSafeName(std::string_view name) {
    // Each dot later becomes a slash, so ".a", "a." or "a..b" would produce empty path components.
    if (name.empty() || name.front() == '.' || name.back() == '.' || name.find("..") != std::string_view::npos)
        return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
    });
}

// The tolerance is smaller than the gap between neighbouring doubles at these sizes, so this
// amounts to exact equality.
bool sameLength(double a, double b) { return std::fabs(a - b) < std::numeric_limits<double>::epsilon(); }

}  // namespace

std::optional<std::string> orvo_sysInfoByName(const char* name) {
    if (!name) return std::nullopt;
    std::string_view n(name);
    if (n == "hw.machine") return platform::Device::current().machine();
    if (!isSafeName(n)) return std::nullopt;
    std::string path = "/proc/sys/" + std::string(n);
    // The offset 10 is the length of "/proc/sys/", so only the name is rewritten:
    // "kernel.osrelease" becomes /proc/sys/kernel/osrelease.
    std::replace(path.begin() + 10, path.end(), '.', '/');
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string value;
    // With a NUL as delimiter the read runs past line breaks, so an entry of several lines is kept
    // whole; only the newlines at its end are trimmed.
    std::getline(in, value, '\0');
    while (!value.empty() && (value.back() == '\n')) value.pop_back();
    return value;
}

std::string orvo_modelIdentifier() { return orvo_sysInfoByName("hw.machine").value_or(""); }

bool orvo_isTouchIDUnSupportediPhoneDevice() {
    if (platform::Device::current().userInterfaceIdiom() != platform::Device::Idiom::Phone) return false;
    std::string model = orvo_modelIdentifier();
    return std::find(kModelsWithoutTouchID.begin(), kModelsWithoutTouchID.end(), model) != kModelsWithoutTouchID.end();
}

bool orvo_isDeviceOSBelowIOS8() { return wdx_versionCompare(platform::Device::current().systemVersion(), "8.0") == -1; }

bool wdx_is4InchIPhone(const platform::ui::Screen& screen) { return sameLength(screen.bounds().size.height, 568); }

bool wdx_is4_7InchIPhone(const platform::ui::Screen& screen) {
    platform::ui::Size s = screen.bounds().size;
    // The longer side is 667 for both 375 by 667 and 667 by 375.
    return sameLength(std::max(s.width, s.height), 667);
}

bool wdx_is5_5InchIPhone(const platform::ui::Screen& screen) {
    platform::ui::Size s = screen.bounds().size;
    return sameLength(std::max(s.width, s.height), 736);
}
