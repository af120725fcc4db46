// ImageServer: the loopback HTTPS image server (support/image_server.py)
// for one test, with a certificate made by the openssl command for
// 127.0.0.1 that the HTTP client trusts as an extra CA while the server
// lives. Requests are counted from the server's log.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

#include "support/LoopbackCertificate.h"

namespace uitest {

class ImageServer {
public:
    explicit ImageServer(const std::filesystem::path& folder);
    ~ImageServer();
    ImageServer(const ImageServer&) = delete;
    ImageServer& operator=(const ImageServer&) = delete;

    bool isRunning() const { return port_ != 0; }
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    // Requests of that method whose path (with query) starts with `prefix`.
    int count(const std::string& method, const std::string& prefix) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::unique_ptr<cstest::TrustLoopbackCertificate> trust_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace uitest
