/*
 * Starts a server child with a pipe for its output, takes the port from the first line of JSON,
 * and later ends the child.
 */
#include "support/PortServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/core/JSON.h"
#include "support/TiedChild.h"

namespace cstest {

int spawnPortServer(const std::vector<std::string>& argv, pid_t* pid) {
    *pid = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    *pid = spawnTiedChild(argv, fds[1]);
    // With the parent's write end closed, a child that dies early gives end of file instead of a
    // full poll timeout.
    close(fds[1]);
    if (*pid < 0) {
        close(fds[0]);
        return 0;
    }
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    return static_cast<int>(platform::json::parse(line)["port"].int64Value());
}

void stopPortServer(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace cstest
