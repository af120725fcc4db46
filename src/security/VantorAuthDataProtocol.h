// VantorAuthDataProtocol: the contract through which the Door session
// authentication, the single sign-on flow and the signing authority reach a
// signed-in user's credentials. It says nothing about storage. Writers
// answer false when the store refused the write.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "security/ORVOJID.h"
#include "security/ORVOPublicKey.h"
#include "security/ORVOUserSession.h"

CARDSERVICES_API_BEGIN

class VantorAuthDataProtocol {
public:
    virtual ~VantorAuthDataProtocol() = default;

    virtual ORVOUserSessionPtr userSession() = 0;
    // A null session removes the stored one.
    virtual bool setUserSession(const ORVOUserSessionPtr& userSession) = 0;
    virtual bool removeUserSession() = 0;

    virtual std::optional<std::string> userSessionJID() = 0;
    virtual bool setUserSessionJID(const std::string& userSessionJID) = 0;

    virtual std::optional<platform::Bytes> sharedSecret() = 0;
    virtual bool setSharedSecret(const platform::Bytes& sharedSecret) = 0;

    virtual std::optional<std::int64_t> authCounter() = 0;
    // A missing counter is a caller error: nothing is stored.
    virtual bool setAuthCounter(std::optional<std::int64_t> authCounter) = 0;

    // A new JID of the current user session JID (one without text when there is none).
    virtual ORVOJIDPtr userJID() = 0;

    virtual ORVOPublicKeyPtr publicKey() = 0;
    // A null key removes the stored one.
    virtual bool setPublicKey(const ORVOPublicKeyPtr& publicKey) = 0;

    virtual std::optional<std::string> publicKeyCertificate() = 0;
    // No text removes the stored one.
    virtual bool setPublicKeyCertificate(const std::optional<std::string>& publicKeyCertificate) = 0;
};

CARDSERVICES_API_END
