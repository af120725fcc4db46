// Runs one test of the running test program in a process of its own: the
// program started again with a gtest filter and one environment variable
// that tells the child test to run (and where its files are).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace synctest {

// The child's pid, or -1. With `quiet` its output goes to /dev/null.
pid_t spawnTestChild(const std::string& testName, const std::string& variable, const std::filesystem::path& value,
                     bool quiet = true);
// Waits for the child; its wait status, or -1.
int waitForChild(pid_t pid);
// The writes a killed child reported in <root>/written.log, one number a
// line, in order (a last line cut short by the kill is not one).
std::vector<int> reportedWrites(const std::filesystem::path& root);

}  // namespace synctest
