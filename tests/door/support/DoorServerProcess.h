// DoorServerProcess: runs tools/door-server/server.js under Node for one
// test, reads its JSON event lines and stops it (by its own process id)
// when destroyed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace doortest {

class DoorServerProcess {
public:
    // Starts the server with the given arguments and waits for it to listen.
    explicit DoorServerProcess(const std::vector<std::string>& arguments);
    ~DoorServerProcess();
    DoorServerProcess(const DoorServerProcess&) = delete;
    DoorServerProcess& operator=(const DoorServerProcess&) = delete;

    bool isRunning() const { return port_ != 0; }
    // Kills the server (SIGKILL: its connections end as the kernel ends them).
    void kill();
    // Starts it again with the same arguments on the same port; the events
    // read so far are forgotten.
    bool restart();
    int port() const { return port_; }
    // Every event read so far.
    const std::vector<platform::Value>& events() const { return events_; }
    // Reads events until one satisfies the test; false after the time-out.
    bool waitForEvent(const std::function<bool(const platform::Value&)>& test,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // Reads whatever event lines are ready, without waiting.
    void poll();

private:
    void start(std::vector<std::string> arguments);
    bool readLines(int timeoutMs);

    std::vector<std::string> arguments_;
    pid_t pid_ = -1;
    int out_ = -1;
    int port_ = 0;
    std::string partial_;
    std::vector<platform::Value> events_;
};

}  // namespace doortest
