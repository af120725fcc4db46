// ServerTrust and AuthenticationChallenge: what the HTTP client shows whoever
// takes part in a TLS server's authentication. The HTTP client makes one
// trust per request from the chain OpenSSL verified for the connection
// (chain to a trusted root and host name, always checked before the trust
// is shown); a handler can only add to that check, never waive it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class ServerTrust {
public:
    // `certificates`: DER, leaf first, up to the trust anchor. `chainVerified`
    // tells whether OpenSSL accepted the chain and the host name.
    ServerTrust(std::string host, int port, std::vector<Bytes> certificates, bool chainVerified);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    const std::vector<Bytes>& certificates() const { return certificates_; }
    bool isChainVerified() const { return chainVerified_; }
    // SHA-256 of each certificate's DER SubjectPublicKeyInfo, in chain order;
    // an empty entry for a certificate that does not parse. Worked out on
    // the first call (only pin checks need it), then kept.
    const std::vector<Bytes>& publicKeySHA256s() const;

    // SHA-256 of the DER SubjectPublicKeyInfo of one DER certificate; empty when it does not parse.
    static Bytes publicKeySHA256OfCertificate(const Bytes& der);

private:
    std::string host_;
    int port_;
    std::vector<Bytes> certificates_;
    bool chainVerified_;
    mutable std::once_flag hashed_;
    mutable std::vector<Bytes> publicKeyHashes_;
};

using ServerTrustPtr = std::shared_ptr<const ServerTrust>;

inline constexpr const char* kAuthenticationMethodServerTrust = "NSURLAuthenticationMethodServerTrust";

// One authentication challenge of a connection: today always the server's trust.
struct AuthenticationChallenge {
    std::string authenticationMethod = kAuthenticationMethodServerTrust;
    std::string host;
    int port = 0;
    ServerTrustPtr serverTrust;
};

enum class ChallengeDisposition {
    UseCredential,                  // go on with the given credential (the server trust)
    PerformDefaultHandling,         // go on with the standard validation alone
    CancelAuthenticationChallenge,  // fail the request
    RejectProtectionSpace,          // treated as cancel: there is no other way in
};

// The credential that accepts a server trust.
struct URLCredential {
    ServerTrustPtr serverTrust;
    static std::shared_ptr<URLCredential> forTrust(ServerTrustPtr trust) {
        return std::make_shared<URLCredential>(URLCredential{std::move(trust)});
    }
};

using URLCredentialPtr = std::shared_ptr<URLCredential>;

struct ChallengeResult {
    ChallengeDisposition disposition = ChallengeDisposition::PerformDefaultHandling;
    URLCredentialPtr credential;
};

}  // namespace platform

CARDSERVICES_API_END
