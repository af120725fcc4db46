/*
 * Makes a uniquely named folder on construction and deletes its tree on destruction, and runs
 * shell commands through a pipe that collects their output.
 */
#include "support/TempDir.h"

#include <sys/wait.h>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace cstest {

TempDir::TempDir() {
    // mkdtemp writes the final name over the X's, so it needs this writable string.
    std::string tmpl = (std::filesystem::temp_directory_path() / "cstest-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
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
    // A command ended by a signal has no exit status and gives -1, as a failed popen does.
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}

}  // namespace cstest
