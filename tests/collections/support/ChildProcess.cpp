/*
 * Starts the running test binary again through posix_spawn, narrowed to one gtest test, and then
 * waits for that child or kills it partway. The two sides meet in files under a root folder:
 * `ready` and the numbers in `written.log`, which killAfterProgress polls before it sends SIGKILL.
 * A pid from spawnTestChild has to end in waitForChild, directly or through killAfterProgress, or
 * the ended child stays a zombie.
 */
#include "support/ChildProcess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

extern char** environ;

namespace synctest {

pid_t spawnTestChild(const std::string& testName, const std::string& variable, const std::filesystem::path& value,
                     bool quiet) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back(variable + "=" + value.string());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not grow or change from here until
    // the spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + testName;
    char* argv[] = {exe.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int waitForChild(pid_t pid) {
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
}

std::vector<int> reportedWrites(const std::filesystem::path& root) {
    std::ifstream in(root / "written.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(std::stoi(text.substr(start, end - start)));
    return out;
}

int killAfterProgress(pid_t pid, const std::filesystem::path& root, std::size_t writes,
                      std::chrono::microseconds maxPause, std::mt19937& random) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(root / "ready") && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (writes > 0) {
        // The log may already hold lines, so only growth counts: with 10 lines and writes = 3 the
        // wait ends at 13.
        const std::size_t before = reportedWrites(root).size();
        while (reportedWrites(root).size() < before + writes && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // The remainder is 0 to maxPause - 1 microseconds, so maxPause must be at least 1.
    std::this_thread::sleep_for(std::chrono::microseconds(random() % maxPause.count()));
    ::kill(pid, SIGKILL);
    // A child that finished first is a zombie until this reaps it, so its pid cannot have been
    // reused when SIGKILL was sent.
    return waitForChild(pid);
}

bool killedOrFinished(int status) {
    return (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) || (WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace synctest
