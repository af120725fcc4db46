// CardSandbox: runs tools/card-sandbox/server.js under Node for one test, on
// an ephemeral port of 127.0.0.1, and talks to its control end points
// (stats, faults, reset, settings, expected card data). The sandbox is
// stopped, by its own process id, when the object goes.
//
// The certificates come from tools/card-sandbox/make-certs.sh, run once per
// test process into a temporary folder that is removed at exit. Control
// calls use libcurl directly (not the client under test), trusting the CA
// of the certificate the sandbox serves.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/core/Value.h"
#include "platform/net/HTTPClient.h"

namespace cardtest {

struct SandboxCertificates {
    std::string folder;       // empty when make-certs.sh failed
    std::string caFile;       // the sandbox's test CA (ca.pem)
    std::string otherCAFile;  // the CA nobody trusts (other-ca.pem)
    // Base64 of SHA-256 over the DER SubjectPublicKeyInfo, as openssl computed them.
    std::string serverPin;
    std::string caPin;
    std::string otherServerPin;
    std::string wrongHostServerPin;

    std::string file(const std::string& name) const { return folder + "/" + name; }
};

const SandboxCertificates& sandboxCertificates();

class CardSandbox {
public:
    enum class Certificate {
        Trusted,    // signed by the test CA, for 127.0.0.1 and localhost
        UnknownCA,  // signed by a CA nobody trusts
        WrongHost,  // signed by the test CA, for another host name
    };
    struct Options {
        Certificate certificate = Certificate::Trusted;
        std::vector<std::string> arguments;  // more server.js flags
    };

    CardSandbox();
    explicit CardSandbox(Options options);
    ~CardSandbox();
    CardSandbox(const CardSandbox&) = delete;
    CardSandbox& operator=(const CardSandbox&) = delete;

    bool isRunning() const { return port_ != 0; }
    int port() const { return port_; }
    // "https://<host>:<port>" followed by the path.
    std::string url(const std::string& path = "", const std::string& host = "127.0.0.1") const;

    // An HTTP configuration that trusts the test CA (in addition to the system's roots).
    static platform::HTTPClientConfiguration clientConfiguration();

    // A control call; the parsed JSON answer, or nil when the call failed.
    platform::Value control(const std::string& method, const std::string& path,
                            const platform::Value& body = platform::Value()) const;
    platform::Value stats() const { return control("GET", "/__control/stats"); }
    // stats()[endpoint][counter]: requests, succeeded, failed, injected.
    long count(const std::string& endpoint, const std::string& counter = "requests") const;
    bool injectFault(const std::string& endpoint, const std::string& kind, int times = 1, int delayMs = 0) const;
    bool clearFaults() const;
    // Forgets resources, sessions, faults and counters, as a restarted service would.
    bool reset() const;
    // Revokes every session; the resources stay.
    bool revokeSessions() const;
    bool changeSettings(const platform::Value& settings) const;
    // The card record the sandbox serves, with its plain secret values under "sensitive".
    platform::Value card(const std::string& ifi, const std::string& cardID) const;

    // The default settings the sandbox checks requests against.
    static constexpr long kTenantID = 42;
    static constexpr const char* kStoreAppID = "com.example.cardhost";
    static constexpr const char* kSDKName = "VantorCardsSdk";
    static constexpr const char* kAPIKey = "sandbox-api-key";
    static constexpr const char* kTenantToken = "sandbox-tenant-token";

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string caFile_;
};

}  // namespace cardtest
