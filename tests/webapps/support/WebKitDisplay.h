// The X display the real-engine tests of a program share. GTK keeps the
// first display it opens for the life of the process (and exits when it
// goes), so one Xvfb serves every suite of the program that runs WebKitGTK.
#pragma once

#include <cstdlib>
#include <string>

#include "../ui_toolkit/support/XvfbServer.h"

namespace webtest {

// Starts the shared Xvfb once (from `xvfb`) and points GTK and WebKit at
// it, on X11 without compositing. False when the server did not start.
inline bool useSharedWebKitDisplay(const std::string& xvfb) {
    static controls_test::XvfbServer display;
    static const bool started = display.start(xvfb);
    if (!started) return false;
    setenv("DISPLAY", display.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    return true;
}

}  // namespace webtest
