// Shows a view toolkit Window in a real GTK 3 window. The host draws the
// tree with the same Renderer as headless runs (into a bitmap at the
// window's scale, then onto the GTK surface), redraws when the tree reports
// a change (and on every frame while animations run), turns pointer and
// touch input into touches and keys into key presses for Window's event
// path, and runs the platform main queue inside GTK's main loop.
//
// This is the one part of the toolkit that uses GTK; its header does not
// include it. Main thread only (the thread that opens the host).
#pragma once

#include <memory>
#include <string>

#include "platform/core/Error.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Window.h"

namespace platform::ui {

class WindowHost {
public:
    // Opens a GTK window the size of `window`'s bounds. Empty, with an
    // error, when no display can be opened.
    static std::unique_ptr<WindowHost> open(std::shared_ptr<Window> window, const std::string& title,
                                            platform::ErrorPtr* error = nullptr);
    ~WindowHost();
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    // Runs GTK's main loop (and the platform main queue within it) until
    // the window is closed or quit() is called.
    void run();
    // Runs pending GTK and main-queue work for up to `seconds`, returning
    // early once `done` answers true.
    bool runUntil(const std::function<bool()>& done, double seconds);
    void quit();
    // Whether the window has been drawn at least once since the last change.
    bool isDrawn() const;
    // The window's pixels as the display server shows them.
    std::shared_ptr<Bitmap> screenshot(platform::ErrorPtr* error = nullptr);

private:
    struct Impl;
    explicit WindowHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui
