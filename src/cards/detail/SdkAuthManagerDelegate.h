// SdkAuthManagerDelegate: receives the outcome of one SDK authentication, on
// the main queue. Each report returns whether the delegate answers it; the
// defaults do not, and the authenticator then logs the missing report.
#pragma once

#include "cards/SdkAuthModels.h"
#include "cards/detail/SdkAuthSession.h"
#include "platform/core/Error.h"

class SdkAuthManager;

class SdkAuthManagerDelegate {
public:
    virtual ~SdkAuthManagerDelegate() = default;
    // sdkAuthManager:didGenerateSession:
    virtual bool sdkAuthManagerDidGenerateSession(SdkAuthManager& manager, const SdkAuthSessionPtr& session) {
        (void)manager, (void)session;
        return false;
    }
    // sdkAuthManager:didFailToGenerateSessionWithError:additionalInfo:
    virtual bool sdkAuthManagerDidFailToGenerateSession(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                        const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
    // sdkAuthManager:didReceiveResourceError:additionalInfo:
    virtual bool sdkAuthManagerDidReceiveResourceError(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                       const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
    // sdkAuthManager:didReceiveTenantAuthFailure:additionalInfo:
    virtual bool sdkAuthManagerDidReceiveTenantAuthFailure(SdkAuthManager& manager, const platform::ErrorPtr& error,
                                                           const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
};
