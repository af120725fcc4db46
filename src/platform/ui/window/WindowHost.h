// Shows a view toolkit Window in a real GTK 3 window. The host draws the
// tree with the same Renderer as headless runs into a picture of the window
// kept at the window's scale, and from it onto the GTK surface. When the
// tree reports a change (and on every frame while animations run) it finds
// the layers whose values, content or place changed since the last frame
// and draws only the areas they covered and cover now; everything else is
// kept from the last frame, and the own drawing of layers that did not
// change (text, shapes) is kept as bitmaps (LayerContentCache). It turns pointer and touch input into touches,
// the wheel and touchpad into scroll view movement (Control + wheel into a
// two-finger pinch about the pointer) and keys into key presses for
// Window's event path, and runs the platform main queue inside GTK's main
// loop.
//
// This is the one part of the toolkit that uses GTK; its header does not
// include it. Main thread only (the thread that opens the host).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/Window.h"

CARDSERVICES_API_BEGIN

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
    // How much drawing the host has done: frames drawn and the square
    // points drawn in them (the damaged areas).
    struct DrawStatistics {
        std::uint64_t frames = 0;
        double area = 0;
    };
    DrawStatistics drawStatistics() const;
    // The window's pixels as the display server shows them.
    std::shared_ptr<Bitmap> screenshot(platform::ErrorPtr* error = nullptr);

private:
    struct Impl;
    explicit WindowHost(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
