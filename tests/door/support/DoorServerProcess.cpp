/*
 * Runs a Node.js server script as a child process and turns the JSON lines it prints into events.
 * start() spawns the child with the write end of a pipe and waits for its "listening" event, which
 * sets port_; both poll() and waitForEvent() read the pipe through readLines(). Events stay in
 * events_ until restart() clears them, so waitForEvent() also matches ones that arrived before the
 * call.
 */
#include "door/support/DoorServerProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/JSON.h"
#include "support/TiedChild.h"

namespace doortest {

DoorServerProcess::DoorServerProcess(const std::vector<std::string>& arguments) : arguments_(arguments) {
    start(arguments);
}

void DoorServerProcess::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // Collects the exit status; without this the killed child would remain as a zombie.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (out_ >= 0) close(out_);
    out_ = -1;
    partial_.clear();
}

bool DoorServerProcess::restart() {
    int port = port_;
    kill();
    // Zero means "not listening yet"; the loop below relies on it to tell whether a try succeeded.
    port_ = 0;
    events_.clear();  // the new process's events only
    std::vector<std::string> arguments = arguments_;
    arguments.push_back("--port=" + std::to_string(port));
    // The port may take a moment to be free again.
    for (int i = 0; i < 50 && port_ == 0; ++i) {
        start(arguments);
        if (port_ == 0) {
            // start() overwrites pid_ and out_, so the failed try is cleaned up first.
            kill();
            events_.clear();
            usleep(100000);
        }
    }
    return port_ == port;
}

void DoorServerProcess::start(std::vector<std::string> arguments) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"node", std::string(CS_SOURCE_DIR) + "/tools/door-server/server.js"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = cstest::spawnTiedChild(argv, fds[1]);
    // The parent must drop its copy of the write end, or reading would not reach end of file once
    // the child exits.
    close(fds[1]);
    out_ = fds[0];
    if (pid_ < 0) return;
    waitForEvent(
        [&](const platform::Value& e) {
            if (e["event"] != platform::Value("listening")) return false;
            port_ = static_cast<int>(e["port"].int64Value());
            return true;
        },
        std::chrono::seconds(10));
}

DoorServerProcess::~DoorServerProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (out_ >= 0) close(out_);
}

bool DoorServerProcess::readLines(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return false;
    char buffer[4096];
    ssize_t n = read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    partial_.append(buffer, static_cast<std::size_t>(n));
    // A read can end in the middle of a line; the rest stays in partial_ until its newline
    // arrives.
    for (std::size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
        platform::Value event = platform::json::parse(std::string_view(partial_).substr(0, nl));
        if (event.isDictionary()) events_.push_back(event);
        partial_.erase(0, nl + 1);
    }
    return true;
}

void DoorServerProcess::poll() {
    while (readLines(0)) {
    }
}

bool DoorServerProcess::waitForEvent(const std::function<bool(const platform::Value&)>& test,
                                     std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    // Counts the events already tested, so each is tested once per call.
    std::size_t checked = 0;
    for (;;) {
        for (; checked < events_.size(); ++checked)
            if (test(events_[checked])) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        readLines(static_cast<int>(std::min<long long>(left.count(), 100)));
    }
}

}  // namespace doortest
