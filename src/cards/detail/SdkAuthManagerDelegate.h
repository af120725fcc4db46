// SdkAuthManagerDelegate: receives the outcome of one SDK authentication, on
// the main queue. Each report returns whether the delegate answers it; the
// defaults do not, and the authenticator then logs the missing report.
#pragma once

#include "cards/SdkAuthModels.h"
#include "cards/detail/SdkAuthSession.h"
#include "platform/core/Error.h"

namespace cards::detail {

class SdkAuthManager;

class SdkAuthManagerDelegate {
public:
    virtual ~SdkAuthManagerDelegate() = default;
    // A new session was made and stored.
    virtual bool sdkAuthManagerDidGenerateSession(SdkAuthManager& manager, const SdkAuthSessionPtr& session) {
        (void)manager, (void)session;
        return false;
    }
    // The authentication failed for a reason other than the two below; the
    // server's error details, when it sent any, are in additionalInfo.
    virtual bool sdkAuthManagerDidFailToGenerateSession(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                        const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
    // The server refused the stored resource (invalid or not found): the
    // delegate may authenticate again with the tenant token for a new one.
    virtual bool sdkAuthManagerDidReceiveResourceError(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                       const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
    // The server refused the tenant's credentials.
    virtual bool sdkAuthManagerDidReceiveTenantAuthFailure(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                           const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
};

}  // namespace cards::detail
