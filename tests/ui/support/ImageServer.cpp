/*
 * Runs a Python image server over HTTPS on the loopback address for as long as the object lives,
 * and counts requests from the log in its folder.
 */
#include "support/ImageServer.h"

#include <fstream>

#include "support/PortServer.h"

namespace uitest {

ImageServer::ImageServer(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    const auto& certificate = cstest::loopbackCertificate();
    // Without a certificate no server is started and no trust is installed.
    if (!certificate) return;
    const std::string cert = certificate->cert.string(), key = certificate->key.string();
    trust_ = std::make_unique<cstest::TrustLoopbackCertificate>();

    port_ = cstest::spawnPortServer(
        {"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/image_server.py", cert, key, folder_.string()},
        &pid_);
}

ImageServer::~ImageServer() {
    // The server stops before trust in its certificate is withdrawn.
    cstest::stopPortServer(pid_);
    trust_.reset();
}

std::string ImageServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int ImageServer::count(const std::string& method, const std::string& prefix) const {
    std::ifstream in(folder_ / "requests.log");
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        // Matches at position 0 only, so "GET" with "/a" counts "GET /a.png". An unreadable log
        // gives 0.
        if (line.rfind(method + " " + prefix, 0) == 0) ++n;
    }
    return n;
}

}  // namespace uitest
