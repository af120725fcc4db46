// Finding a host's window on an X server and sending it input through the
// server (the XTEST extension, the same requests xdotool sends). Include
// last: Xlib's macros (None, True, Bool...) must not reach other headers.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>

namespace controls_test {

// The top-level X window whose name is `title`, searched under `parent`.
inline ::Window findWindow(Display* dpy, ::Window parent, const std::string& title) {
    ::Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return 0;
    ::Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(dpy, children[i], &name) && name) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (!found) found = findWindow(dpy, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

// Moves the pointer to (x, y) of `window` and turns the wheel `notches`
// times (positive: down, button 5; negative: up, button 4), with Control
// held when asked.
inline void wheelAtServer(Display* dpy, ::Window window, int x, int y, int notches, bool control = false) {
    int rootX = 0, rootY = 0;
    ::Window child;
    XTranslateCoordinates(dpy, window, DefaultRootWindow(dpy), x, y, &rootX, &rootY, &child);
    // In from outside, so the window sees the pointer enter.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), DisplayWidth(dpy, DefaultScreen(dpy)) - 1,
                         DisplayHeight(dpy, DefaultScreen(dpy)) - 1, CurrentTime);
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), rootX, rootY, CurrentTime);
    KeyCode ctrl = XKeysymToKeycode(dpy, 0xffe3 /* Control_L */);
    if (control) XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    unsigned button = notches > 0 ? 5 : 4;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        XTestFakeButtonEvent(dpy, button, True, CurrentTime);
        XTestFakeButtonEvent(dpy, button, False, CurrentTime);
    }
    if (control) XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XFlush(dpy);
}

}  // namespace controls_test
