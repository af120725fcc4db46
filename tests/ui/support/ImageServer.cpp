#include "support/ImageServer.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "platform/core/JSON.h"
#include "platform/net/HTTPClient.h"
#include "support/TempDir.h"

extern char** environ;

namespace uitest {

namespace {

// One certificate for every server of the process: the shared providers copy
// the client configuration (and with it the trusted certificate file) when
// they are first made, and live for the process.
const std::filesystem::path* certificateFolder() {
    static cstest::TempDir dir;
    static const bool made = [] {
        int status = 0;
        cstest::runCommand(
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
            "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
                (dir / "key.pem").string() + " -out " + (dir / "cert.pem").string() + " 2>/dev/null",
            &status);
        return status == 0;
    }();
    return made ? &dir.path() : nullptr;
}

}  // namespace

ImageServer::ImageServer(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const auto* certificates = certificateFolder();
    if (!certificates) return;
    const std::string cert = (*certificates / "cert.pem").string(), key = (*certificates / "key.pem").string();
    auto configuration = platform::HTTPClientConfiguration::defaultConfiguration();
    configuration.extraCAFile = cert;
    platform::HTTPClientConfiguration::setDefaultConfiguration(configuration);

    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> argv = {"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/image_server.py", cert,
                                     key, folder_.string()};
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    int rc = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    std::string line;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    while (::poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
    close(fds[0]);
    port_ = static_cast<int>(platform::json::parse(line)["port"].int64Value());
}

ImageServer::~ImageServer() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    auto configuration = platform::HTTPClientConfiguration::defaultConfiguration();
    configuration.extraCAFile.reset();
    platform::HTTPClientConfiguration::setDefaultConfiguration(configuration);
}

std::string ImageServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int ImageServer::count(const std::string& method, const std::string& prefix) const {
    std::ifstream in(folder_ / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(method + " " + prefix, 0) == 0) ++n;
    }
    return n;
}

}  // namespace uitest
