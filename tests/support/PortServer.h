// Starts a test server process that prints {"port": N} on its first line of
// standard output once it listens (the loopback servers of the tests).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cstest {

// Spawns argv (argv[0] a full path) and reads its port line, waiting up to
// 30 seconds. Returns the port, or 0 (with *pid -1 when it did not start).
int spawnPortServer(const std::vector<std::string>& argv, pid_t* pid);
// Stops a server started by spawnPortServer (nothing for pid <= 0).
void stopPortServer(pid_t pid);

}  // namespace cstest
