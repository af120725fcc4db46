// Runs one test of the running test program in a process of its own: the
// program started again with a gtest filter and one environment variable
// that tells the child test to run (and where its files are).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <random>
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
// Kills the child somewhere in its work, so that every round makes progress
// however slow the machine: once it has made <root>/ready and reported
// `writes` more writes, after a random pause below `maxPause`, it gets
// SIGKILL (each wait ends after 60 s at most). Its wait status, which
// killedOrFinished accepts when it was killed or had finished cleanly first.
int killAfterProgress(pid_t pid, const std::filesystem::path& root, std::size_t writes,
                      std::chrono::microseconds maxPause, std::mt19937& random);
bool killedOrFinished(int status);

}  // namespace synctest
