// Helper programs of the tests (loopback servers, the sandbox) started as
// children that end with the test program: a suite's tests share one
// process, and a child left behind by a test that stopped early would hold
// the program's standard error open, which CTest waits on.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace cstest {

// Starts argv (argv[0] a path, or a name looked up on PATH) with its
// standard output on `stdoutFd` (-1: /dev/null), its standard input on
// /dev/null and the test's standard error. The child gets SIGTERM when the
// thread that started it ends. Returns the child's pid, or -1.
pid_t spawnTiedChild(const std::vector<std::string>& argv, int stdoutFd);

}  // namespace cstest
