// The application environment the view toolkit runs in: the screen (size
// and scale, settable by the host or a test), the windows and the key
// window, and the application's state with the notifications posted on the
// default notification centre as it moves between active, inactive and
// background. Main thread only, except reading the state.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ScreenBrightness.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Window;

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

// Posted with no object when the state changes.
inline constexpr const char* ApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* ApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
inline constexpr const char* ApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* ApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";
// Posted with no object when the screen starts or stops being captured.
inline constexpr const char* ScreenCapturedDidChangeNotification = "ScreenCapturedDidChangeNotification";

struct Screen {
    Size size{390, 844};  // points
    double scale = 3;     // pixels per point
    EdgeInsets safeAreaInsets{47, 0, 34, 0};
    Rect bounds() const { return {{0, 0}, size}; }
};

class Application {
public:
    static Application& shared();

    const Screen& screen() const { return screen_; }
    // Also gives every window its safe-area insets.
    void setScreen(const Screen& screen);

    // Any thread may read the state.
    ApplicationState applicationState() const { return state_.load(); }
    // Moves to `state`, posting the notifications of each step on the way
    // (active -> inactive -> background and back): will-resign-active,
    // did-enter-background, will-enter-foreground, did-become-active.
    void setApplicationState(ApplicationState state);

    // The main screen's brightness, 0 to 1: the backend's reading, else the
    // last value set (1 at first). Any thread.
    double screenBrightness() const;
    // Values outside 0..1 (or not a number) are refused. With a backend the
    // value is applied there first; false, and nothing changes, when it
    // refuses. Any thread.
    bool setScreenBrightness(double brightness);
    // The backend the brightness goes to (nullptr: kept here only). Until
    // one is set, the first kernel backlight device, if the machine has one.
    void setBrightnessBackend(std::shared_ptr<BrightnessBackend> backend);

    // Whether the screen is being recorded, mirrored or shared. The desktop
    // tells no application of this, so the host sets it (for example while
    // it runs a screen-cast session); a change posts
    // ScreenCapturedDidChangeNotification.
    bool isScreenCaptured() const { return captured_; }
    void setScreenCaptured(bool captured);

    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    void setKeyWindow(const std::shared_ptr<Window>& window);
    std::vector<std::shared_ptr<Window>> windows() const;

    // Back to a fresh environment: default screen, active, not captured, no windows.
    void reset();

private:
    friend class Window;
    void windowGone(const Window* window);
    Screen screen_;
    std::atomic<ApplicationState> state_{ApplicationState::Active};
    bool captured_ = false;
    std::weak_ptr<Window> keyWindow_;
    std::vector<std::weak_ptr<Window>> windows_;
    std::shared_ptr<BrightnessBackend> brightnessBackendLocked() const CS_REQUIRES(brightnessMutex_);
    mutable platform::Mutex brightnessMutex_;
    mutable bool brightnessBackendChosen_ CS_GUARDED_BY(brightnessMutex_) = false;
    mutable std::shared_ptr<BrightnessBackend> brightnessBackend_ CS_GUARDED_BY(brightnessMutex_);
    double brightness_ CS_GUARDED_BY(brightnessMutex_) = 1;
};

}  // namespace platform::ui

CARDSERVICES_API_END
