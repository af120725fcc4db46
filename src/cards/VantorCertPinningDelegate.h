// VantorCertPinningDelegate: takes part in the TLS server authentication of
// a JSON client's connections (certificate pinning). It only ever adds to
// the standard chain and host-name validation, which always runs.
#pragma once

#include <functional>

#include "CardServicesExport.h"
#include "platform/net/ServerTrust.h"

CARDSERVICES_API_BEGIN

class VantorCertPinningDelegate {
public:
    using ChallengeCompletion = std::function<void(platform::ChallengeDisposition, platform::URLCredentialPtr)>;

    virtual ~VantorCertPinningDelegate() = default;

    // Answers the challenge through the completion before it returns; a
    // later call is not seen. Runs on the HTTP client's worker thread.
    virtual void handleAuthenticationChallenge(const platform::AuthenticationChallenge& challenge,
                                               const ChallengeCompletion& completionHandler) = 0;

    // The delegate's answer to one challenge as the HTTP client takes it:
    // what it answered before returning, or default handling; an answer it
    // gives later is not seen.
    static platform::ChallengeResult answerChallenge(VantorCertPinningDelegate& delegate,
                                                     const platform::AuthenticationChallenge& challenge);
};

CARDSERVICES_API_END
