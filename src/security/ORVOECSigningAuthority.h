// ORVOECSigningAuthority: proves that a payload, a JSON object or a text
// comes from the signed-in user. It signs the UTF-8 bytes of the canonical
// signable string with ECDSA over SHA-256 under the user's P-256 private key
// (read from the secure store at every signing) and attaches the signature
// headers {"signature": base64 of the prefixed signature, "signatoryJID":
// the user session JID}. It also checks signatures locally.
//
// The prefixed signature is the algorithm specifier 0x00 0x01, the 3-byte
// identifier of the signer's public key, then the DER ECDSA signature.
//
// The authority keeps no state of its own: the JID and the public key come
// from the credential store, the private key from the secure store, all read
// afresh at each signing. Before a key is used it must belong to the stored
// public key. Completions run where the secure store delivers the key (its
// serial queue); the missing-JID error is delivered at once on the caller's
// thread. Each signing call ends in exactly one completion. Nothing here
// logs a signable text, a key or a signature: lengths and contexts only.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "security/ORVOErasablePrivateKey.h"
#include "security/ORVOPublicKey.h"
#include "security/ORVOSecureStore.h"
#include "security/ORVOSignablePayload.h"
#include "security/VantorAuthDataProtocol.h"

CARDSERVICES_API_BEGIN

// "ORVOECSigningAuthorityDomain"
extern const char* const ORVOECSigningAuthorityDomain;

class ORVOECSigningAuthority {
public:
    enum ErrorCode : long {
        // The credential store holds no user session JID.
        NoUserSessionJID = 1,
        // The secure store answered with neither a key nor an error.
        NoPrivateKey = 2,
        // The private key does not belong to the stored public key, or no public key is stored.
        KeyMismatch = 3,
        // No signature could be made with the key.
        SignatureUnavailable = 4,
        // The payload or object has no signable string (a caller error, also reported).
        InvalidInput = 5,
    };

    using Completion = std::function<void(const platform::ErrorPtr& error)>;
    using JSONObjectCompletion =
        std::function<void(const platform::ErrorPtr& error, const platform::Value& signedObject)>;
    using HeadersCompletion =
        std::function<void(const platform::ErrorPtr& error, const std::optional<platform::Dictionary>& headers)>;
    using SignatureCompletion =
        std::function<void(const platform::ErrorPtr& error, const std::optional<platform::Bytes>& signature)>;

    // Where the private key comes from: the secure store's read of an item.
    using PrivateKeyProvider = std::function<void(const std::string& identifier, bool promptUser,
                                                  ORVOSecureStore::PrivateKeyCompletion completion)>;

    // Signs with the key under "EncryptedPrivateKey" unless another item is named.
    ORVOECSigningAuthority(std::shared_ptr<VantorAuthDataProtocol> authDataStore, ORVOSecureStorePtr secureStore,
                           std::string privateKeyIdentifier = ORVOSecureStorePrivateKeyIdentifier);
    virtual ~ORVOECSigningAuthority() = default;

    const std::shared_ptr<VantorAuthDataProtocol>& authDataStore() const { return authDataStore_; }
    const ORVOSecureStorePtr& secureStore() const { return secureStore_; }
    std::string privateKeyIdentifier() const;
    void setPrivateKeyIdentifier(std::string identifier);

    // Sets the payload's "signature" and "signatoryJID" headers, keeping its
    // other header entries; the completion gets no error on success. The
    // payload must be left alone until the completion has run. Without the
    // flag the user is not asked to unlock the key.
    void signSignablePayload(const ORVOSignablePayloadPtr& payload, Completion completion,
                             const platform::Value& signingContext);
    void signSignablePayload(const ORVOSignablePayloadPtr& payload, bool promptUser, Completion completion,
                             const platform::Value& signingContext);
    // A copy of the dictionary whose "headers" entry is replaced whole by the
    // new signature headers (earlier "headers" are part of what is signed).
    void signJSONObject(const platform::Value& object, bool promptUser, JSONObjectCompletion completion,
                        const platform::Value& signingContext);
    // The signature headers of a text.
    void signatureHeadersForString(const std::string& text, bool promptUser, HeadersCompletion completion,
                                   const platform::Value& signingContext);
    // The prefixed signature of a text's UTF-8 bytes.
    void signatureForSignableString(const std::string& text, bool promptUser, SignatureCompletion completion);
    // Makes the user unlock the private key by signing a dummy payload that
    // is never sent; `success` must be given.
    void signFakePayloadWithSuccess(std::function<void()> success,
                                    std::function<void(const platform::ErrorPtr&)> failure);

    // The prefixed signature of the message, or nil after an ERROR line when
    // the key does not belong to the public key or no signature can be made.
    static std::optional<platform::Bytes> orvoSignatureForData(const platform::Bytes& message,
                                                               const ORVOErasablePrivateKey& privateKey,
                                                               const ORVOPublicKey& publicKey);
    // The two bytes 0x00 0x01.
    static platform::Bytes signingAlgoSpecifier();
    // The DER ECDSA signature over the message's SHA-256; a fresh nonce each
    // time. A key that cannot sign is a caller error ("Signing failed"): nil.
    static std::optional<platform::Bytes> signatureForData(const platform::Bytes& message,
                                                           const ORVOErasablePrivateKey& privateKey);
    // Whether the payload's "signature" header signs its signable string under
    // the key. The header may hold the prefixed form this authority writes
    // (specifier and key identifier must match, then the DER part verifies)
    // or a bare DER signature. No or undecodable signature: false.
    static bool verifySignatureInPayload(const ORVOSignablePayload& payload, const ORVOPublicKey& publicKey);
    // Whether the bare DER signature verifies over the message under the key.
    // A wrong or malformed signature gives false; a key that does not parse
    // is a caller error ("Signing failed") and gives false.
    static bool verifySignature(const platform::Bytes& signature, const ORVOPublicKey& publicKey,
                                const platform::Bytes& message);
    // The same for the prefixed form: specifier, the key's identifier, DER.
    static bool verifyPrefixedSignature(const platform::Bytes& signature, const ORVOPublicKey& publicKey,
                                        const platform::Bytes& message);
    // Whether the private key's public half is the given public key.
    static bool privateKeyMatchesPublicKey(const ORVOErasablePrivateKey& privateKey, const ORVOPublicKey& publicKey);

protected:
    // An authority whose private keys come from the provider instead of a
    // secure store (secureStore() is then null).
    ORVOECSigningAuthority(std::shared_ptr<VantorAuthDataProtocol> authDataStore, PrivateKeyProvider provider,
                           std::string privateKeyIdentifier);

private:
    std::shared_ptr<VantorAuthDataProtocol> authDataStore_;
    ORVOSecureStorePtr secureStore_;
    PrivateKeyProvider privateKeyProvider_;
    platform::Synchronized<std::string> privateKeyIdentifier_;
};

using ORVOECSigningAuthorityPtr = std::shared_ptr<ORVOECSigningAuthority>;

CARDSERVICES_API_END
