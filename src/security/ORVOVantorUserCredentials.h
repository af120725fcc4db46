// ORVOVantorUserCredentials: the per-user credential store, a thin layer over
// one keychain key-value store named by the host's identifier. It keeps the
// signed-in user's identity material under fixed keys (user session, session
// JID, shared secret, auth counter, public key, certificate text, a version
// item that is always 0 and a session-expired flag) and, through its generic
// item operations, the master-key records and the secure store's items of the
// same group, so deleteAllItems clears them all. It caches nothing and has
// no lock of its own: sequences of calls that belong together are the
// caller's to serialise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "foundation/ORVOSecureKVStore.h"
#include "platform/core/Value.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/VantorAuthDataProtocol.h"
#include "security/VantorSession.h"

CARDSERVICES_API_BEGIN

// Item keys of the store.
extern const char* const ORVOUserCredentialsVersionKey;               // "ORVOUserCredentialsVersion"
extern const char* const ORVOHasCurrentSessionExpiredKey;             // "ORVOHasCurrentSessionExpiredKey"
extern const char* const ORVOUserCredentialsSessionDataKey;           // "SessionData"
extern const char* const ORVOUserCredentialsSharedSecretKey;          // "ORVOUserCredentialsSharedSecret"
extern const char* const ORVOUserCredentialsAuthCounterKey;           // "ORVOUserCredentialsAuthCounter"
extern const char* const ORVOUserCredentialsUserSessionJIDKey;        // "ORVOUserCredentialsUserSessionJID"
extern const char* const ORVOUserCredentialsUserSessionKey;           // "UserSession"
extern const char* const ORVOUserCredentialsPublicKeyKey;             // "ORVOUserCredentialsPublic"
extern const char* const ORVOUserCredentialsPublicKeyCertificateKey;  // "ORVOUserCredentialsPublicKeyCertificate"
extern const char* const ORVOUserCredentialsPrivateKeyKey;            // "VantorUserCredentialsPrivate" (earlier layout)
extern const char* const ORVOUserCredentialsPinKey;                   // "VantorUserCredentialsPin" (earlier layout)

class ORVOVantorUserCredentials : public VantorAuthDataProtocol {
public:
    // The current (and only) store version.
    static constexpr std::uint64_t kCurrentVersion = 0;

    // Opens the keychain group of the identifier (items readable while the
    // device is unlocked) on `keychain`, or on the framework's default
    // keychain when it is null, and writes version 0.
    explicit ORVOVantorUserCredentials(const std::string& identifier,
                                       std::shared_ptr<platform::Keychain> keychain = nullptr);

    const std::shared_ptr<ORVOSecureKVStore>& secureKVStore() const { return secureKVStore_; }
    void setSecureKVStore(std::shared_ptr<ORVOSecureKVStore> store) { secureKVStore_ = std::move(store); }

    // Version.
    void migrateToLatestVersion();
    std::optional<std::uint64_t> version();
    bool setVersion(std::uint64_t version);
    bool setCurrentVersion() { return setVersion(kCurrentVersion); }

    // Generic items, one keychain call each. An empty value removes the item
    // (the keychain store keeps no empty values), so no earlier value stays.
    bool setData(const platform::Bytes& data, const std::string& key);
    std::optional<platform::Bytes> dataForKey(const std::string& key, platform::ErrorPtr* error = nullptr);
    bool setString(const std::string& value, const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key, platform::ErrorPtr* error = nullptr);
    // The object's keyed archive as a data item.
    bool setCodingCompliantData(const platform::Value& object, const std::string& key);
    // The object unarchived with only the listed classes allowed; empty when
    // there is no item or it does not decode so (then with *error set).
    platform::Value codingCompliantDataForKey(const std::string& key, const platform::KeyedClassList& classes,
                                              platform::ErrorPtr* error = nullptr);
    bool removeDataForKey(const std::string& key);
    // Every item of the group, then version 0 again.
    bool deleteAllItems();

    // Named items.
    bool hasCurrentSessionExpired();
    bool setHasCurrentSessionExpired(bool expired);
    VantorSessionPtr sessionData();
    // A null session removes the stored one.
    bool setSessionData(const VantorSessionPtr& sessionData);

    // VantorAuthDataProtocol.
    ORVOUserSessionPtr userSession() override;
    bool setUserSession(const ORVOUserSessionPtr& userSession) override;
    bool removeUserSession() override;
    std::optional<std::string> userSessionJID() override;
    bool setUserSessionJID(const std::string& userSessionJID) override;
    std::optional<platform::Bytes> sharedSecret() override;
    bool setSharedSecret(const platform::Bytes& sharedSecret) override;
    std::optional<std::int64_t> authCounter() override;
    bool setAuthCounter(std::optional<std::int64_t> authCounter) override;
    ORVOJIDPtr userJID() override;
    ORVOPublicKeyPtr publicKey() override;
    bool setPublicKey(const ORVOPublicKeyPtr& publicKey) override;
    std::optional<std::string> publicKeyCertificate() override;
    bool setPublicKeyCertificate(const std::optional<std::string>& publicKeyCertificate) override;

    // Items of the earlier layout, kept so that a host can move them out.
    ORVOErasablePrivateKeyPtr privateKey();
    // A null key removes the stored one.
    bool setPrivateKey(const ORVOErasablePrivateKeyPtr& privateKey);
    // The PIN object: text, a number or data.
    platform::Value pin();
    // An empty Value as the PIN removes the stored one.
    bool setPin(const platform::Value& pin);
    bool deletePrivateKey();
    bool deletePIN();

private:
    // Archives the object under the key, or removes the item for an empty Value.
    bool setArchivedObject(const platform::Value& object, const std::string& key);
    platform::Value archivedValue(const std::string& key, const char* valueClass);

    std::shared_ptr<ORVOSecureKVStore> secureKVStore_;
};

using ORVOVantorUserCredentialsPtr = std::shared_ptr<ORVOVantorUserCredentials>;

CARDSERVICES_API_END
