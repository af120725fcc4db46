// Finding a host's window on an X server and sending it input through the
// server (the XTEST extension, the same requests xdotool sends). Include
// last: Xlib's macros (None, True, Bool...) must not reach other headers.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <string>
#include <utility>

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

// A connection to an X server for driving one host window: opens the
// display, checks that the server has XTEST, waits (running the host's loop)
// for the window named by a title and notes where its content sits on the
// screen. The display is closed with the object.
class ServerWindow {
public:
    explicit ServerWindow(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        int event = 0, errorBase = 0, major = 0, minor = 0;
        if (!dpy_)
            error_ = "cannot open the X display " + display;
        else if (!XTestQueryExtension(dpy_, &event, &errorBase, &major, &minor))
            error_ = "no XTEST on the server";
    }
    ~ServerWindow() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    ServerWindow(const ServerWindow&) = delete;
    ServerWindow& operator=(const ServerWindow&) = delete;

    // Empty when the server can be driven.
    const std::string& error() const { return error_; }

    // Runs `host`'s loop until its window named `title` shows on the server
    // (10 seconds at most); false if it does not.
    template <class Host>
    bool find(Host& host, const std::string& title) {
        if (!error_.empty()) return false;
        ::Window root = DefaultRootWindow(dpy_);
        host.runUntil([&] { return (window_ = findWindow(dpy_, root, title)) != 0; }, 10);
        if (!window_) {
            error_ = "no window named \"" + title + "\" on the server";
            return false;
        }
        ::Window child;
        XTranslateCoordinates(dpy_, window_, root, 0, 0, &originX_, &originY_, &child);
        return true;
    }

    Display* display() const { return dpy_; }
    ::Window window() const { return window_; }

    // The pointer to (x, y) of the window's content.
    void moveTo(double x, double y) {
        XTestFakeMotionEvent(dpy_, DefaultScreen(dpy_), originX_ + static_cast<int>(x), originY_ + static_cast<int>(y),
                             CurrentTime);
        XFlush(dpy_);
    }
    // The left button down or up where the pointer is.
    void button(bool down) {
        XTestFakeButtonEvent(dpy_, 1, down ? True : False, CurrentTime);
        XFlush(dpy_);
    }
    // A left click at (x, y) of the window's content.
    void click(double x, double y) {
        moveTo(x, y);
        button(true);
        button(false);
    }
    // The wheel turned `notches` times at (x, y) of the window's content
    // (positive: down, button 5; negative: up, button 4).
    void wheel(double x, double y, int notches) {
        wheelAtServer(dpy_, window_, static_cast<int>(x), static_cast<int>(y), notches);
    }

private:
    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    int originX_ = 0, originY_ = 0;
    std::string error_;
};

}  // namespace controls_test
