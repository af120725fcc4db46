// SdkAuthSession: the one SDK session the card SDK keeps with the card
// platform: the session details (session identity and identifier, token,
// token validity, nonce) and the resource details (resource identity and
// validity, the registered device key pair, the platform's key-agreement
// key, the resource certificate). Every field may be empty. It is stored as a
// keyed archive, each field under a key equal to its name. Its description
// shows identities and dates only, never the token or a key.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Value.h"
#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"

namespace cards::detail {

class SdkAuthSession : public platform::Object, public platform::KeyedCoding {
public:
    SdkAuthSession() = default;
    // A session holding every field given.
    SdkAuthSession(std::optional<std::string> userSessionJid, std::optional<std::string> sessionId,
                   std::optional<std::string> authToken, std::optional<platform::Date> authTokenValidity,
                   std::optional<std::int64_t> nonce, std::optional<std::string> resourceJid,
                   std::optional<platform::Date> resourceValidity, ORVOPublicKeyPtr serverPublicKey,
                   ORVOErasablePrivateKeyPtr clientPrivateKey, ORVOPublicKeyPtr clientPublicKey,
                   std::optional<std::string> resourcePublicKeyCert);

    // The record archived in the data; null for missing data or data that is not
    // such an archive.
    static std::shared_ptr<SdkAuthSession> initializeFromData(const std::optional<platform::Bytes>& data);
    // The keyed archive of the record (empty only when archiving fails).
    std::optional<platform::Bytes> data() const;

    // Copies the five session details of the other record, empty values included.
    void updateSessionDetailsFromNewAuthSession(const SdkAuthSession& other);
    // Clears session identity, identifier, token and its validity; the nonce
    // and the resource details stay.
    void clearSessionDetails();
    // True when the validity is set and not earlier than the date.
    bool isExistingAuthResourceValidForCurrentTime(platform::Date date) const;
    bool isExistingAuthSessionValidForCurrentTime(platform::Date date) const;

    const std::optional<std::string>& userSessionJid() const { return userSessionJid_; }
    void setUserSessionJid(std::optional<std::string> v) { userSessionJid_ = std::move(v); }
    const std::optional<std::string>& sessionId() const { return sessionId_; }
    void setSessionId(std::optional<std::string> v) { sessionId_ = std::move(v); }
    const std::optional<std::string>& authToken() const { return authToken_; }
    void setAuthToken(std::optional<std::string> v) { authToken_ = std::move(v); }
    const std::optional<platform::Date>& authTokenValidity() const { return authTokenValidity_; }
    void setAuthTokenValidity(std::optional<platform::Date> v) { authTokenValidity_ = v; }
    const std::optional<std::int64_t>& nonce() const { return nonce_; }
    void setNonce(std::optional<std::int64_t> v) { nonce_ = v; }
    const std::optional<std::string>& resourceJid() const { return resourceJid_; }
    void setResourceJid(std::optional<std::string> v) { resourceJid_ = std::move(v); }
    const std::optional<platform::Date>& resourceValidity() const { return resourceValidity_; }
    void setResourceValidity(std::optional<platform::Date> v) { resourceValidity_ = v; }
    const ORVOErasablePrivateKeyPtr& clientPrivateKey() const { return clientPrivateKey_; }
    void setClientPrivateKey(ORVOErasablePrivateKeyPtr v) { clientPrivateKey_ = std::move(v); }
    const ORVOPublicKeyPtr& clientPublicKey() const { return clientPublicKey_; }
    void setClientPublicKey(ORVOPublicKeyPtr v) { clientPublicKey_ = std::move(v); }
    const ORVOPublicKeyPtr& serverPublicKey() const { return serverPublicKey_; }
    void setServerPublicKey(ORVOPublicKeyPtr v) { serverPublicKey_ = std::move(v); }
    const std::optional<std::string>& resourcePublicKeyCert() const { return resourcePublicKeyCert_; }
    void setResourcePublicKeyCert(std::optional<std::string> v) { resourcePublicKeyCert_ = std::move(v); }

    std::string className() const override { return "SdkAuthSession"; }
    std::string description() const override;

    // The eleven fields under their names, in the order of the declaration.
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    bool initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    std::optional<std::string> userSessionJid_;
    std::optional<std::string> sessionId_;
    std::optional<std::string> authToken_;
    std::optional<platform::Date> authTokenValidity_;
    std::optional<std::int64_t> nonce_;
    std::optional<std::string> resourceJid_;
    std::optional<platform::Date> resourceValidity_;
    ORVOErasablePrivateKeyPtr clientPrivateKey_;
    ORVOPublicKeyPtr clientPublicKey_;
    ORVOPublicKeyPtr serverPublicKey_;
    std::optional<std::string> resourcePublicKeyCert_;
};

using SdkAuthSessionPtr = std::shared_ptr<SdkAuthSession>;

}  // namespace cards::detail
