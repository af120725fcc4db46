// A private Xvfb server for the tests that open real windows (the window
// host and the controls typed into through it): it picks its own
// display number (-displayfd) and is stopped when the object goes, or when
// the test process ends, whichever comes first.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/ProgramPath.h"

extern char** environ;

namespace controls_test {

// Xvfb as the shell finds it on PATH; empty when it is not installed.
inline std::string findXvfb() { return cstest::findOnPath("Xvfb"); }

class XvfbServer {
public:
    XvfbServer() = default;
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;
    ~XvfbServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

    bool start(const std::string& path) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        std::string fd = std::to_string(fds[1]);
        const char* argv[] = {path.c_str(), "-displayfd", fd.c_str(), "-screen",  "0",
                              "640x640x24", "-nolisten",  "tcp",      "-noreset", nullptr};
        const pid_t parent = getpid();
        // fork and exec rather than posix_spawn: the server is told to end
        // with this process (however it ends: an exit from inside a library,
        // a crash), so no test program leaves one behind. Only
        // async-signal-safe calls between the two.
        pid_ = fork();
        if (pid_ < 0) {
            pid_ = 0;
            close(fds[0]);
            close(fds[1]);
            return false;
        }
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            // Nothing of the server's (nor of the keymap compiler it runs)
            // holds the test's output open: CTest waits for that output to
            // end, and the server ends a moment after the test program.
            int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
            }
            // The write end stays open across exec.
            if (fcntl(fds[1], F_SETFD, 0) != 0) _exit(127);
            execve(path.c_str(), const_cast<char**>(argv), environ);
            _exit(127);
        }
        close(fds[1]);
        // The server writes its display number once it accepts clients.
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        display_ = ":" + number;
        return true;
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = 0;
    std::string display_;
};

// The test program's one Xvfb for the window tests, not started until a test
// starts it, and ended with the program. One for all of them: GTK opens its
// display once per process, so a second server would never be reached and
// GTK would end the process when the first one went away.
inline XvfbServer& programXvfb() {
    // Never destroyed: GTK may still talk to the display while the program
    // ends; the server ends with the process.
    static auto* server = new XvfbServer();
    return *server;
}

// Points GTK at the server's display with the X11 backend at scale 1.
inline void useDisplayForGtk(const XvfbServer& server) {
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("GDK_SCALE", "1", 1);
}

}  // namespace controls_test
