/*
 * Holds the single application environment and tells windows and observers when it changes.
 * Windows are kept by weak reference, so being listed here does not keep one alive, and lists are
 * built from those that still lock. Brightness goes through a backend picked on first use and is
 * guarded by its own mutex; the application state is atomic, and the remaining fields have no
 * lock.
 */
#include "platform/ui/Application.h"

#include <algorithm>

#include "platform/dispatch/NotificationCenter.h"
#include "platform/ui/Window.h"

namespace platform::ui {

Application& Application::shared() {
    static Application app;
    return app;
}

void Application::setScreen(const Screen& screen) {
    screen_ = screen;
    // Written as a negation so that NaN as well as zero and negative scales become 1.
    if (!(screen_.scale > 0)) screen_.scale = 1;
    for (auto& w : windows()) w->setWindowSafeAreaInsets(screen_.safeAreaInsets);
}

void Application::setApplicationState(ApplicationState target) {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Takes one step per pass and reads the state afresh each time. From Active to Background it
    // goes through Inactive and posts will-resign-active, then did-enter-background. Each new
    // state is stored before its post, so an observer that reads it sees the new one.
    while (state_.load() != target) {
        switch (state_.load()) {
            case ApplicationState::Active:
                state_ = ApplicationState::Inactive;
                center.post(ApplicationWillResignActiveNotification);
                break;
            case ApplicationState::Inactive:
                if (target == ApplicationState::Background) {
                    state_ = ApplicationState::Background;
                    center.post(ApplicationDidEnterBackgroundNotification);
                } else {
                    state_ = ApplicationState::Active;
                    center.post(ApplicationDidBecomeActiveNotification);
                }
                break;
            case ApplicationState::Background:
                state_ = ApplicationState::Inactive;
                center.post(ApplicationWillEnterForegroundNotification);
                break;
        }
    }
}

std::shared_ptr<BrightnessBackend> Application::brightnessBackendLocked() const {
    // The flag, not the pointer, records that a choice was made: a null backend is a valid choice
    // and must not start the search for a device again. The caller holds brightnessMutex_.
    if (!brightnessBackendChosen_) {
        brightnessBackendChosen_ = true;
        brightnessBackend_ = makeSysfsBacklight();
    }
    return brightnessBackend_;
}

double Application::screenBrightness() const {
    platform::MutexLock lock(brightnessMutex_);
    if (auto backend = brightnessBackendLocked())
        if (auto value = backend->brightness()) return *value;
    // Reached with no backend or when its reading is empty.
    return brightness_;
}

bool Application::setScreenBrightness(double brightness) {
    // Both comparisons are false for NaN, so the negation refuses it too.
    if (!(brightness >= 0 && brightness <= 1)) return false;
    platform::MutexLock lock(brightnessMutex_);
    // The backend goes first and a refusal returns early, leaving brightness_ at its old value.
    if (auto backend = brightnessBackendLocked())
        if (!backend->setBrightness(brightness)) return false;
    brightness_ = brightness;
    return true;
}

void Application::setBrightnessBackend(std::shared_ptr<BrightnessBackend> backend) {
    platform::MutexLock lock(brightnessMutex_);
    brightnessBackendChosen_ = true;
    brightnessBackend_ = std::move(backend);
}

void Application::setScreenCaptured(bool captured) {
    if (captured_ == captured) return;
    captured_ = captured;
    platform::NotificationCenter::defaultCenter().post(ScreenCapturedDidChangeNotification);
}

void Application::setKeyWindow(const std::shared_ptr<Window>& window) {
    keyWindow_ = window;
    // A null window clears the key window but leaves the list as it is.
    if (!window) return;
    bool known = false;
    for (auto& w : windows_)
        if (w.lock() == window) known = true;
    if (!known) windows_.push_back(window);
    window->setWindowSafeAreaInsets(screen_.safeAreaInsets);
}

std::vector<std::shared_ptr<Window>> Application::windows() const {
    std::vector<std::shared_ptr<Window>> out;
    for (auto& w : windows_)
        if (auto s = w.lock()) out.push_back(s);
    return out;
}

void Application::windowGone(const Window* window) {
    windows_.erase(std::remove_if(windows_.begin(), windows_.end(),
                                  [&](auto& w) {
                                      auto s = w.lock();
                                      // A window already being destroyed no longer locks, so the
                                      // first test is the one that drops it, along with other
                                      // expired entries.
                                      return !s || s.get() == window;
                                  }),
                   windows_.end());
}

void Application::reset() {
    screen_ = Screen();
    state_ = ApplicationState::Active;
    captured_ = false;
    keyWindow_.reset();
    windows_.clear();
    platform::MutexLock lock(brightnessMutex_);
    // Lets the next brightness call look for the default device again, even after a backend was
    // set by hand.
    brightnessBackendChosen_ = false;
    brightnessBackend_.reset();
    brightness_ = 1;
}

}  // namespace platform::ui
