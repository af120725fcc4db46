#include "support/TempDir.h"

#include <sys/wait.h>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace cstest {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "cstest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // Work a test started may end after it (a background refresh writing its
    // result): a file it adds while the folder is being removed fails the
    // removal, which then tries again. A write after that finds no folder.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        if (!std::filesystem::exists(path_, ec) && !ec) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

std::string runCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        if (status) *status = -1;
        return out;
    }
    std::array<char, 4096> buf{};
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    int rc = pclose(p);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

}  // namespace cstest
