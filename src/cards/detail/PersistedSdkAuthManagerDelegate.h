// PersistedSdkAuthManagerDelegate: learns, on the main queue, that a new SDK
// session exists or that an authentication ended without one. Each report
// returns whether the delegate answers it; the defaults do not.
#pragma once

#include "cards/SdkAuthModels.h"
#include "cards/detail/SdkAuthSession.h"
#include "platform/core/Error.h"

namespace cards::detail {

class PersistedSdkAuthManager;

class PersistedSdkAuthManagerDelegate {
public:
    virtual ~PersistedSdkAuthManagerDelegate() = default;
    // A new session was made and stored.
    virtual bool persistedSdkAuthManagerDidGenerateSession(PersistedSdkAuthManager& manager,
                                                           const SdkAuthSessionPtr& session) {
        (void)manager, (void)session;
        return false;
    }
    // The authentication ended without a session; the server's error
    // details, when it sent any, are in additionalInfo.
    virtual bool persistedSdkAuthManagerDidFailToGenerateSession(PersistedSdkAuthManager& manager,
                                                                 const platform::ErrorPtr& error,
                                                                 const SdkAuthErrorUserInfoPtr& additionalInfo) {
        (void)manager, (void)error, (void)additionalInfo;
        return false;
    }
};

}  // namespace cards::detail
