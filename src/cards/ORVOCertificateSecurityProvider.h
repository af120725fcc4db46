// ORVOCertificateSecurityProvider: the process's pinning delegate. With
// pinning off every challenge gets the standard validation alone; with
// pinning on the pinning library judges it (a pinned host must show a pinned
// key; a host that is not pinned gets the standard validation). Either way
// the standard chain and host-name validation has already passed.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "cards/VantorCertPinningDelegate.h"

CARDSERVICES_API_BEGIN

class ORVOCertificateSecurityProvider : public VantorCertPinningDelegate {
public:
    // Makes the shared provider on the first call; later calls change nothing until a reset.
    static void setupSharedProviderWithCertPinningEnabled(bool certPinningEnabled);
    // The shared provider; before setup an ERROR line and null.
    static std::shared_ptr<ORVOCertificateSecurityProvider> sharedProvider();
    static void resetSharedProvider();

    explicit ORVOCertificateSecurityProvider(bool certPinningEnabled) : certPinningEnabled_(certPinningEnabled) {}

    bool isCertPinningEnabled() const { return certPinningEnabled_.load(); }
    void setCertPinningEnabled(bool enabled) { certPinningEnabled_.store(enabled); }

    void handleAuthenticationChallenge(const platform::AuthenticationChallenge& challenge,
                                       const ChallengeCompletion& completionHandler) override;
    // True to allow: a trust that passed the standard validation, with
    // pinning off, or with pinning on unless the pinning library blocks it
    // for the host name. A trust that did not pass is never allowed.
    void handleTrust(const platform::ServerTrustPtr& trust, const std::string& hostname,
                     const std::function<void(bool)>& completionHandler) const;

private:
    std::atomic<bool> certPinningEnabled_;
};

CARDSERVICES_API_END
