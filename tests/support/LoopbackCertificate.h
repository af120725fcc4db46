// One throwaway certificate for 127.0.0.1 and localhost per test process,
// made by the openssl command in a temporary folder removed at exit, for the
// loopback HTTPS servers of the tests; trustedByHTTPClient() makes the HTTP
// client trust it as an extra CA while the returned guard lives.
#pragma once

#include <filesystem>
#include <optional>

namespace cstest {

struct LoopbackCertificate {
    std::filesystem::path cert;
    std::filesystem::path key;
};

// Nullopt when openssl failed.
const std::optional<LoopbackCertificate>& loopbackCertificate();

// Sets the certificate as the default HTTP configuration's extra CA file
// while it lives, and clears it again.
class TrustLoopbackCertificate {
public:
    TrustLoopbackCertificate();
    ~TrustLoopbackCertificate();
    TrustLoopbackCertificate(const TrustLoopbackCertificate&) = delete;
    TrustLoopbackCertificate& operator=(const TrustLoopbackCertificate&) = delete;
};

}  // namespace cstest
