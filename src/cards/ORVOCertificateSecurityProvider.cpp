/*
 * Keeps one process-wide provider behind a mutex and answers TLS challenges and trust checks
 * according to its pinning flag. Setup creates the provider and then tries to load the pinning
 * configuration. With pinning on, both check methods repeat that attempt before they ask the
 * shared validator, so a configuration that was not there at setup can still take effect.
 */
#include "cards/ORVOCertificateSecurityProvider.h"

#include <mutex>

#include "cards/ORVOPinningConfigurator.h"
#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/net/PinningValidator.h"

namespace {

platform::Mutex sharedMutex;
std::shared_ptr<ORVOCertificateSecurityProvider>& sharedStorage() CS_REQUIRES(sharedMutex) {
    static std::shared_ptr<ORVOCertificateSecurityProvider> provider;
    return provider;
}

}  // namespace

void ORVOCertificateSecurityProvider::setupSharedProviderWithCertPinningEnabled(bool certPinningEnabled) {
    {
        platform::MutexLock lock(sharedMutex);
        // The flag counts only when this call creates the provider: after a setup with true, a
        // second setup with false leaves pinning on.
        if (!sharedStorage()) sharedStorage() = std::make_shared<ORVOCertificateSecurityProvider>(certPinningEnabled);
    }
    // Runs after the lock is released, so reading the bundle and logging do not hold up callers of
    // sharedProvider().
    ORVOPinningConfigurator::configureFromMainBundleIfNeeded();
}

std::shared_ptr<ORVOCertificateSecurityProvider> ORVOCertificateSecurityProvider::sharedProvider() {
    std::shared_ptr<ORVOCertificateSecurityProvider> provider;
    {
        platform::MutexLock lock(sharedMutex);
        // The copy made under the lock keeps the provider alive for the caller even if another
        // thread resets the storage right afterwards.
        provider = sharedStorage();
    }
    if (!provider) WDXLogError("Attempting to access shared provider before setting it up.");
    return provider;
}

void ORVOCertificateSecurityProvider::resetSharedProvider() {
    platform::MutexLock lock(sharedMutex);
    // Drops only the storage's own reference; a pointer handed out earlier stays usable, and the
    // next setup makes a new provider.
    sharedStorage().reset();
}

void ORVOCertificateSecurityProvider::handleAuthenticationChallenge(const platform::AuthenticationChallenge& challenge,
                                                                    const ChallengeCompletion& completionHandler) {
    if (!isCertPinningEnabled()) {
        completionHandler(platform::ChallengeDisposition::PerformDefaultHandling, nullptr);
        return;
    }
    ORVOPinningConfigurator::configureFromMainBundleIfNeeded();
    auto validator = platform::PinningValidator::shared();
    // A false return is taken to mean that the validator has not called completionHandler, so the
    // default handling below becomes the one answer.
    if (!validator || !validator->handleChallenge(challenge, completionHandler)) {
        completionHandler(platform::ChallengeDisposition::PerformDefaultHandling, nullptr);
    }
}

void ORVOCertificateSecurityProvider::handleTrust(const platform::ServerTrustPtr& trust, const std::string& hostname,
                                                  const std::function<void(bool)>& completionHandler) const {
    // A trust that did not pass the standard validation is never allowed,
    // pinning or not.
    if (!trust || !trust->isChainVerified()) {
        completionHandler(false);
        return;
    }
    if (!isCertPinningEnabled()) {
        completionHandler(true);
        return;
    }
    ORVOPinningConfigurator::configureFromMainBundleIfNeeded();
    auto validator = platform::PinningValidator::shared();
    // Only an explicit Block refuses the trust. The null test comes first, so without a validator
    // blocked stays false and the verified chain is allowed.
    bool blocked =
        validator && validator->evaluateTrust(*trust, hostname) == platform::PinningValidator::TrustDecision::Block;
    completionHandler(!blocked);
}
