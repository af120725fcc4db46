/*
 * Reads and writes a display's brightness through two number files in a device folder.
 * makeSysfsBacklight tries the folders in name order and returns a backend for the first that
 * gives a reading. The backend keeps just the path, so each call reads the files anew.
 */
#include "platform/ui/ScreenBrightness.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace platform::ui {
namespace {

// A missing file, text that is not a number and a negative number all give nullopt.
std::optional<long long> readNumber(const std::filesystem::path& file) {
    std::ifstream in(file);
    long long value = 0;
    if (!(in >> value) || value < 0) return std::nullopt;
    return value;
}

class SysfsBacklight final : public BrightnessBackend {
public:
    explicit SysfsBacklight(std::filesystem::path device) : device_(std::move(device)) {}

    std::optional<double> brightness() const override {
        auto max = readNumber(device_ / "max_brightness");
        auto now = readNumber(device_ / "brightness");
        if (!max || !now || *max == 0) return std::nullopt;
        return std::clamp(static_cast<double>(*now) / static_cast<double>(*max), 0.0, 1.0);
    }

    bool setBrightness(double brightness) override {
        auto max = readNumber(device_ / "max_brightness");
        // Written as a negated range test so that NaN is refused too.
        if (!max || *max == 0 || !(brightness >= 0 && brightness <= 1)) return false;
        // With a maximum of 255, 0.5 gives 127.5, which is written as 128.
        long long steps = std::llround(brightness * static_cast<double>(*max));
        std::ofstream out(device_ / "brightness", std::ios::trunc);
        if (!out) return false;
        out << steps << '\n';
        // Flushed before the check, since a write error may not show in the stream's state until
        // the buffer goes out.
        out.flush();
        return static_cast<bool>(out);
    }

private:
    std::filesystem::path device_;
};

}  // namespace

std::shared_ptr<BrightnessBackend> makeSysfsBacklight(const std::filesystem::path& classFolder) {
    std::error_code ec;
    std::vector<std::filesystem::path> devices;
    // With the error code, a folder that cannot be opened gives an empty list, and so nullptr.
    for (const auto& entry : std::filesystem::directory_iterator(classFolder, ec)) devices.push_back(entry.path());
    std::sort(devices.begin(), devices.end());
    for (const auto& device : devices) {
        auto backend = std::make_shared<SysfsBacklight>(device);
        if (backend->brightness()) return backend;
    }
    return nullptr;
}

}  // namespace platform::ui
