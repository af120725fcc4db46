// The loopback HTTPS page server (support/web_page_server.py) for one test,
// with a certificate for 127.0.0.1 and localhost made by the openssl
// command; certificateDER() is the leaf as openssl writes it in DER. A
// plain server speaks HTTP and has no certificate.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/Value.h"

namespace webtest {

class WebPageServer {
public:
    explicit WebPageServer(const std::filesystem::path& folder, bool plainHTTP = false);
    ~WebPageServer();
    WebPageServer(const WebPageServer&) = delete;
    WebPageServer& operator=(const WebPageServer&) = delete;

    bool isRunning() const { return port_ != 0; }
    // https://<host>:<port><path> (http:// for a plain server)
    std::string url(const std::string& path, const std::string& host = "127.0.0.1") const;
    const platform::Bytes& certificateDER() const { return der_; }
    // Every request so far, in order: "<Host header> <path with query>".
    std::vector<std::string> requests() const;

private:
    pid_t pid_ = -1;
    bool plain_ = false;
    int port_ = 0;
    platform::Bytes der_;
    std::filesystem::path requestLog_;
};

}  // namespace webtest
