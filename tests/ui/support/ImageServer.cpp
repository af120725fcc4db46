#include "support/ImageServer.h"

#include <fstream>

#include "platform/net/HTTPClient.h"
#include "support/PortServer.h"
#include "support/TempDir.h"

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

    port_ = cstest::spawnPortServer(
        {"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/image_server.py", cert, key, folder_.string()},
        &pid_);
}

ImageServer::~ImageServer() {
    cstest::stopPortServer(pid_);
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
