// The application environment the view toolkit runs in: the screen (size
// and scale, settable by the host or a test), the windows and the key
// window, and the application's state with the notifications posted on the
// default notification centre as it moves between active, inactive and
// background. Main thread only, except reading the state.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class Window;

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

// Posted with no object when the state changes.
inline constexpr const char* ApplicationDidBecomeActiveNotification = "ApplicationDidBecomeActiveNotification";
inline constexpr const char* ApplicationWillResignActiveNotification = "ApplicationWillResignActiveNotification";
inline constexpr const char* ApplicationDidEnterBackgroundNotification = "ApplicationDidEnterBackgroundNotification";
inline constexpr const char* ApplicationWillEnterForegroundNotification = "ApplicationWillEnterForegroundNotification";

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

    std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }
    void setKeyWindow(const std::shared_ptr<Window>& window);
    std::vector<std::shared_ptr<Window>> windows() const;

    // Back to a fresh environment: default screen, active, no windows.
    void reset();

private:
    friend class Window;
    void windowGone(const Window* window);
    Screen screen_;
    std::atomic<ApplicationState> state_{ApplicationState::Active};
    std::weak_ptr<Window> keyWindow_;
    std::vector<std::weak_ptr<Window>> windows_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
