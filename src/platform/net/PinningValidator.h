// PinningValidator: the certificate-pinning library. It holds the process's
// one pinning configuration (which hosts are pinned, and to which SHA-256
// hashes of DER SubjectPublicKeyInfo) and judges server trusts against it.
// A pinned host is allowed only when its chain passed the standard
// validation and one certificate of the chain (leaf, intermediate or root)
// carries a pinned key. The configuration format is described in
// docs/CertificatePinning.md.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "platform/net/ServerTrust.h"

CARDSERVICES_API_BEGIN

namespace platform {

// Errors of a configuration that does not check out (code 1).
inline constexpr const char* kPinningConfigurationErrorDomain = "PlatformPinningConfigurationErrorDomain";

class PinningValidator {
public:
    enum class TrustDecision { Allow, Block, HostNotPinned };
    using Logger = std::function<void(const std::string& message)>;

    struct DomainPins {
        std::vector<Bytes> publicKeyHashes;
        bool includeSubdomains = false;
    };

    // Takes the first configuration only: false (and nothing changes) once
    // configured, until reset(). A configuration that does not check out is
    // refused with the error and leaves the library unconfigured.
    static bool configure(const Value& configuration, ErrorPtr* error = nullptr);
    static bool isConfigured();
    // Forgets the configuration (for hosts that start over, and tests).
    static void reset();
    // Receives each of the library's messages (configuration and pin
    // failures; never certificates or keys). Empty: the messages are dropped.
    static void setLogger(Logger logger);
    // The validator of the current configuration; null while unconfigured.
    static std::shared_ptr<const PinningValidator> shared();

    explicit PinningValidator(std::map<std::string, DomainPins> domains) : domains_(std::move(domains)) {}

    // Answers a server-trust challenge through the completion before it
    // returns (the trust as credential when the pins match, cancel when they
    // do not, default handling when the host is not pinned) and gives true;
    // gives false for any other challenge without calling the completion.
    bool handleChallenge(const AuthenticationChallenge& challenge,
                         const std::function<void(ChallengeDisposition, URLCredentialPtr)>& completion) const;
    TrustDecision evaluateTrust(const ServerTrust& trust, const std::string& hostname) const;

    // The pins that apply to a host name: its own entry, else the closest
    // parent domain that includes its subdomains; null when not pinned.
    const DomainPins* pinsForHost(const std::string& hostname) const;

private:
    std::map<std::string, DomainPins> domains_;
};

}  // namespace platform

CARDSERVICES_API_END
