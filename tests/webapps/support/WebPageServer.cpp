/*
 * Runs a Python page server as a child process, over plain HTTP or over HTTPS with a certificate
 * made on the spot. The constructor does all the set-up and the destructor stops the process. The
 * server appends requests to a log file in the folder, which is how requests() learns of them.
 */
#include "support/WebPageServer.h"

#include <fstream>
#include <iterator>

#include "support/PortServer.h"
#include "support/TempDir.h"

namespace webtest {

WebPageServer::WebPageServer(const std::filesystem::path& folder, bool plainHTTP)
    : plain_(plainHTTP), requestLog_(folder / "requests.log") {
    std::filesystem::create_directories(folder);
    if (plain_) {
        port_ = cstest::spawnPortServer({"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/web_page_server.py",
                                         "plain", requestLog_.string()},
                                        &pid_);
        return;
    }
    const std::string cert = (folder / "cert.pem").string(), key = (folder / "key.pem").string(),
                      der = (folder / "cert.der").string();
    // The two openssl steps are joined with &&, so a non-zero status covers either one failing.
    int status = 0;
    cstest::runCommand(
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj "
        "/CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
            key + " -out " + cert + " 2>/dev/null && openssl x509 -in " + cert + " -outform DER -out " + der,
        &status);
    // Leaving here keeps port_ at 0, so isRunning() is false and a test can tell that set-up
    // failed.
    if (status != 0) return;
    std::ifstream in(der, std::ios::binary);
    der_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());

    port_ = cstest::spawnPortServer(
        {"/usr/bin/python3", std::string(CS_TEST_DIR) + "/support/web_page_server.py", cert, key, requestLog_.string()},
        &pid_);
}

WebPageServer::~WebPageServer() { cstest::stopPortServer(pid_); }

std::string WebPageServer::url(const std::string& path, const std::string& host) const {
    return (plain_ ? "http://" : "https://") + host + ":" + std::to_string(port_) + path;
}

// Reads the log afresh on each call, so later calls see later requests; a log that can't be opened
// gives an empty list.
std::vector<std::string> WebPageServer::requests() const {
    std::vector<std::string> lines;
    std::ifstream in(requestLog_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace webtest
