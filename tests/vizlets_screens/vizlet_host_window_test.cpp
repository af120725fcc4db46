// The Vizlet example host (examples/vizlet-host) as a user meets it: started
// as its own process on a private Xvfb, its window shows the list of row
// Vizlets full width from the top, a real click (xdotool) on a row's "Open"
// button reaches the host's delegate as a tap and opens the Vizlet screen,
// which the window then shows. The host process ends with the test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/TempDir.h"

// Last: Xlib's macros must not reach the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "support/Skip.h"
#include "ui_toolkit/support/XServerInput.h"
#include "ui_toolkit/support/XvfbServer.h"

namespace {

// The example host running on `display`; its standard output is read line
// by line; it is stopped and waited for when the object goes.
class HostProcess {
public:
    bool start(const std::string& display, const std::string& data) {
        int fds[2], errs[2];
        if (pipe(fds) != 0) return false;
        if (pipe2(errs, O_NONBLOCK) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[1]);
        posix_spawn_file_actions_addclose(&actions, errs[0]);
        posix_spawn_file_actions_adddup2(&actions, errs[1], 2);
        posix_spawn_file_actions_addclose(&actions, errs[1]);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
                env.emplace_back(*e);
        env.push_back("DISPLAY=" + display);
        env.push_back("GDK_BACKEND=x11");
        env.push_back("GDK_SCALE=1");
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string path = VIZLET_HOST_PATH, bundle = VIZLET_HOST_BUNDLE, folder = data;
        char* argv[] = {path.data(), bundle.data(), folder.data(), nullptr};
        const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        close(errs[1]);
        out_ = fds[0];
        err_ = errs[0];
        if (rc != 0) pid_ = 0;
        return rc == 0;
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
        if (err_ >= 0) close(err_);
    }
    // The lines the host has written to standard error so far that carry
    // the level word ERROR.
    std::vector<std::string> errorLines() {
        char chunk[4096];
        for (ssize_t n; (n = read(err_, chunk, sizeof chunk)) > 0;) errors_.append(chunk, static_cast<std::size_t>(n));
        std::vector<std::string> lines;
        for (std::size_t start = 0, end; (end = errors_.find('\n', start)) != std::string::npos; start = end + 1) {
            const std::string line = errors_.substr(start, end - start);
            if (line.find(" ERROR ") != std::string::npos || line.rfind("ERROR ", 0) == 0) lines.push_back(line);
        }
        return lines;
    }
    // Waits (10 seconds at most) for a line of output that equals `line`.
    bool waitForLine(const std::string& line) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            for (auto n = buffer_.find('\n'); n != std::string::npos; n = buffer_.find('\n')) {
                const std::string got = buffer_.substr(0, n);
                buffer_.erase(0, n + 1);
                if (got == line) return true;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
            char chunk[256];
            const ssize_t n = read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;  // the host ended
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    pid_t pid_ = 0;
    int out_ = -1;
    int err_ = -1;
    std::string buffer_;
    std::string errors_;
};

// What ServerWindow::find runs while it looks for the window: the host is
// another process, so there is nothing to pump but a short wait between looks.
struct Waiting {
    template <class Done>
    bool runUntil(Done done, double seconds) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return done();
    }
};

int ignoreXError(Display*, XErrorEvent*) { return 0; }

// The colour at (x, y) of the window's content, as 0xRRGGBB, or 0xFFFFFFFF
// while there is none to read there: the host maps its window and then sizes
// it, and reading a window that is not viewable yet, or outside its current
// size, fails with BadMatch, which Xlib's default handler ends the process on.
std::uint32_t colourAt(Display* dpy, ::Window window, int x, int y) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(dpy, window, &attributes) || attributes.map_state != IsViewable ||
        x >= attributes.width || y >= attributes.height)
        return 0xFFFFFFFFu;
    XSync(dpy, False);
    auto* previous = XSetErrorHandler(ignoreXError);
    XImage* image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap);
    XSync(dpy, False);
    XSetErrorHandler(previous);
    if (!image) return 0xFFFFFFFFu;
    const unsigned long pixel = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return static_cast<std::uint32_t>(pixel & 0xFFFFFF);
}

// Waits (10 seconds at most) until the colour at (x, y) is `rgb`.
bool showsColour(Display* dpy, ::Window window, int x, int y, std::uint32_t rgb) {
    return Waiting{}.runUntil([&] { return colourAt(dpy, window, x, y) == rgb; }, 10);
}

constexpr std::uint32_t kBlue = 0x3366CC, kGreen = 0x00B898, kWhite = 0xFFFFFF;

}  // namespace

TEST(VizletHostWindow, ARowTapOpensTheVizletScreen) {
    const std::string xvfb = controls_test::findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    controls_test::XvfbServer server;
    ASSERT_TRUE(server.start(xvfb));
    cstest::TempDir data;
    HostProcess host;
    ASSERT_TRUE(host.start(server.display(), data.path().string()));
    ASSERT_TRUE(host.waitForLine("shown"));
    controls_test::ServerWindow xserver(server.display());
    Waiting waiting;
    CS_FIND_SERVER_WINDOW(xserver, waiting, "vizlet host");
    Display* dpy = xserver.display();
    const ::Window window = xserver.window();

    // Three rows of 64 points from the window's top, full width, no gap:
    // blue at both edges of the first and the last row, white below them.
    ASSERT_TRUE(showsColour(dpy, window, 4, 2, kBlue));
    for (auto [x, y] : {std::pair{4, 2}, std::pair{370, 2}, std::pair{4, 63}, std::pair{4, 64}, std::pair{200, 191}})
        EXPECT_EQ(colourAt(dpy, window, x, y), kBlue) << x << "," << y;
    EXPECT_EQ(colourAt(dpy, window, 200, 196), kWhite);
    // The first row's "Open" button (279 to 359 across, 12 to 52 down), green beside its title.
    EXPECT_EQ(colourAt(dpy, window, 284, 16), kGreen);

    xserver.click(319, 32);
    EXPECT_TRUE(host.waitForLine("tap: screen action"));
    // The screen: its green card fills the window below the navigation bar,
    // and nothing on the way logged an ERROR (a template that fixes its
    // height where the screen stretches it logs a constraint conflict).
    EXPECT_TRUE(showsColour(dpy, window, 187, 400, kGreen));
    EXPECT_TRUE(showsColour(dpy, window, 10, 600, kGreen));
    EXPECT_EQ(host.errorLines(), std::vector<std::string>{});
}
