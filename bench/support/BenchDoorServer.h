// The Node Door server the Door benchmarks run against: TLS with a test CA
// made for the run, compression, one test user, and the auth data that user
// sends. The framework's sockets trust the run's CA, and its application
// folder lies in the run's temporary folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "door/support/DoorAuthData.h"
#include "door/support/DoorServerProcess.h"
#include "door/transport/WDXTCPSocket.h"
#include "platform/storage/AppFolders.h"

namespace benchdoor {

inline const char* const kJID = "bench@door.example/phone";

// Version-1 auth data of the test user for the counter, base64.
inline std::string authData(long counter) {
    return doortest::versionOneAuthData(kJID, "a shared secret of the test user", counter);
}

struct Server {
    std::filesystem::path dir;
    std::unique_ptr<doortest::DoorServerProcess> process;

    // `servicesJSON`, when given, describes the scripted services; `extraArguments`
    // go to the server before the certificate and credential options.
    explicit Server(const std::string& prefix, std::vector<std::string> extraArguments = {},
                    const std::string& servicesJSON = {}) {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data())) return;
        dir = pattern;
        std::string certs = (dir / "certs").string();
        std::string command =
            "bash '" + std::string(CS_SOURCE_DIR) + "/tools/door-server/make-certs.sh' '" + certs + "' >/dev/null";
        if (std::system(command.c_str()) != 0) return;
        std::ofstream(dir / "credentials.json")
            << R"([{"jid":")" << kJID << R"(","sharedSecret":"YSBzaGFyZWQgc2VjcmV0IG9mIHRoZSB0ZXN0IHVzZXI="}])";
        std::vector<std::string> arguments = std::move(extraArguments);
        arguments.insert(arguments.end(), {std::string("--compress"), "--tls-cert=" + certs + "/server.pem",
                                           "--tls-key=" + certs + "/server.key",
                                           "--credentials=" + (dir / "credentials.json").string()});
        if (!servicesJSON.empty()) {
            std::ofstream(dir / "services.json") << servicesJSON;
            arguments.push_back("--services=" + (dir / "services.json").string());
        }
        process = std::make_unique<doortest::DoorServerProcess>(std::move(arguments));
        WDXTCPSocketSettings settings;
        settings.extraCAFile = certs + "/ca.pem";
        WDXTCPSocketSettings::setDefaultSettings(settings);
        platform::AppFolders::setRoot(dir / "app");
    }
    ~Server() {
        process.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }
};

}  // namespace benchdoor
