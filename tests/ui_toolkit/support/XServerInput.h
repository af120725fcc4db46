// Finding a host's window on an X server and driving it with real input:
// every pointer move, button, wheel turn and key stroke is sent by the
// xdotool program (run without a shell, waited for), as a user's tool would
// send it. Include last: Xlib's macros (None, True, Bool...) must not reach
// other headers.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/ProgramPath.h"
#include "support/Skip.h"

extern char** environ;

namespace controls_test {

// xdotool as the shell finds it on PATH; empty when it is not installed.
inline std::string findXdotool() { return cstest::findOnPath("xdotool"); }

// Runs xdotool with `args` on the X display `display` and waits for it to
// end (20 seconds at most, then it is killed). Empty when it ran and
// answered success; otherwise what went wrong.
inline std::string runXdotool(const std::string& display, const std::vector<std::string>& args) {
    const std::string path = findXdotool();
    if (path.empty()) return "xdotool is not installed";
    std::string command = "xdotool";
    for (const auto& a : args) command += " " + a;

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStore{path};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    pid_t pid = 0;
    if (int rc = posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), envp.data()); rc != 0)
        return command + ": cannot start (" + std::strerror(rc) + ")";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 && errno != EINTR) return command + ": lost its process";
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return command + ": did not finish within 20 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return command + ": ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return {};
}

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

// A connection to an X server for driving one host window: opens the
// display, checks that the server has XTEST (xdotool's input goes through
// it) and that xdotool is installed, waits (running the host's loop) for the
// window named by a title and notes where its content sits on the screen.
// Input is sent by xdotool; a run of it that fails is a test failure. The
// display is closed with the object.
class ServerWindow {
public:
    explicit ServerWindow(const std::string& display) : name_(display), dpy_(XOpenDisplay(display.c_str())) {
        int event = 0, errorBase = 0, major = 0, minor = 0;
        if (!dpy_)
            error_ = "cannot open the X display " + display;
        else if (!XTestQueryExtension(dpy_, &event, &errorBase, &major, &minor))
            error_ = "no XTEST on the server";
        else if (findXdotool().empty())
            error_ = "xdotool is not installed";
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
    bool moveTo(double x, double y) {
        return run(moveArgs(originX_ + static_cast<int>(x), originY_ + static_cast<int>(y)));
    }
    // The left button down or up where the pointer is.
    bool button(bool down) { return run({down ? "mousedown" : "mouseup", "1"}); }
    // A left click at (x, y) of the window's content.
    bool click(double x, double y) { return moveTo(x, y) && run({"click", "1"}); }
    // The wheel turned `notches` times at (x, y) of the window's content
    // (positive: down, button 5; negative: up, button 4), with Control held
    // when asked. The pointer comes in from the screen's far corner, so the
    // window sees it enter.
    bool wheel(double x, double y, int notches, bool control = false) {
        const int corner = DisplayWidth(dpy_, DefaultScreen(dpy_)) - 1;
        const int bottom = DisplayHeight(dpy_, DefaultScreen(dpy_)) - 1;
        const int rootX = originX_ + static_cast<int>(x), rootY = originY_ + static_cast<int>(y);
        std::vector<std::string> args = moveArgs(corner, bottom);
        args.insert(args.end(), {"mousemove"});
        if (rootX != corner || rootY != bottom) args.emplace_back("--sync");
        args.insert(args.end(), {std::to_string(rootX), std::to_string(rootY)});
        if (control) args.insert(args.end(), {"keydown", "ctrl"});
        args.insert(args.end(), {"click", "--repeat", std::to_string(notches > 0 ? notches : -notches), "--delay", "10",
                                 notches > 0 ? "5" : "4"});
        if (control) args.insert(args.end(), {"keyup", "ctrl"});
        return run(args);
    }
    // Gives the window the keyboard focus.
    bool focus() { return run({"windowfocus", "--sync", std::to_string(window_)}); }
    // Types `text` into the focused window, Shift where the keyboard map needs it.
    bool type(const std::string& text) { return run({"type", "--delay", "12", "--", text}); }
    // One stroke of the key named `keysym` ("BackSpace", "Return", "ctrl+a").
    bool key(const std::string& keysym) { return run({"key", "--", keysym}); }

private:
    // A move to (rootX, rootY) that waits until the pointer is there, unless
    // it is there already (xdotool's wait would then never see it move).
    std::vector<std::string> moveArgs(int rootX, int rootY) {
        ::Window root, child;
        int atX = -1, atY = -1, winX = 0, winY = 0;
        unsigned mask = 0;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &atX, &atY, &winX, &winY, &mask);
        std::vector<std::string> args{"mousemove"};
        if (atX != rootX || atY != rootY) args.emplace_back("--sync");
        args.insert(args.end(), {std::to_string(rootX), std::to_string(rootY)});
        return args;
    }
    bool run(const std::vector<std::string>& args) {
        std::string why = runXdotool(name_, args);
        if (why.empty()) return true;
        ADD_FAILURE() << why;
        return false;
    }

    std::string name_;
    Display* dpy_ = nullptr;
    ::Window window_ = 0;
    int originX_ = 0, originY_ = 0;
    std::string error_;
};

}  // namespace controls_test

// Finds the host's window named `title` on the server (a ServerWindow), or
// ends the test or its SetUp: without xdotool through the shared
// missing-tool path (a skip, under CI a failure), for any other reason with
// a failure.
#define CS_FIND_SERVER_WINDOW(server, host, title)                                               \
    do {                                                                                         \
        if (::controls_test::findXdotool().empty()) CS_SKIP_MISSING("xdotool is not installed"); \
        ASSERT_TRUE((server).find(host, title)) << (server).error();                             \
    } while (false)
