/*
 * Signs payloads, JSON objects and strings with the user's EC private key, and verifies such
 * signatures. Signing narrows step by step: the input becomes a signable string,
 * signatureHeadersForString takes the session's JID, signatureForSignableString asks the provider
 * for the private key, and prefixedSignature makes the bytes. Results return through nested
 * completions, so a caller may be answered after its call has returned, on the thread the provider
 * uses. Verification is synchronous and needs only the public key. Both sides share one layout:
 * algorithm specifier, key identifier, DER signature.
 */
#include "security/ORVOECSigningAuthority.h"

#include <openssl/evp.h>

#include <cstdint>
#include <utility>

#include "foundation/DictionaryAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/ThreadAnnotations.h"
#include "security/ORVODummySignablePayload.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"
#include "security/detail/Report.h"

using platform::Bytes;
using platform::ErrorPtr;
using platform::Value;

const char* const ORVOECSigningAuthorityDomain = "ORVOECSigningAuthorityDomain";

namespace {

constexpr std::size_t kSpecifierLength = 2;
constexpr std::size_t kKeyIdentifierLength = 3;
// 2 + 3 = 5 bytes stand before the DER signature; the signing and verifying code both rely on this
// sum.
constexpr std::size_t kPrefixLength = kSpecifierLength + kKeyIdentifierLength;

// A null description gives an error that carries the code alone.
ErrorPtr authorityError(long code, const char* description) {
    if (!description) return platform::Error::make(ORVOECSigningAuthorityDomain, code);
    return platform::Error::withDescription(ORVOECSigningAuthorityDomain, code, description);
}

Bytes utf8Bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Why a prefixed signature could not be made, as an error code of the domain.
std::optional<Bytes> prefixedSignature(const Bytes& message, const ORVOErasablePrivateKey& privateKey,
                                       const ORVOPublicKey& publicKey, long* failureCode) {
    // The keys are compared before signing, because a signature by a different key would still
    // carry this public key's identifier and then fail verification. A public key without an
    // identifier is reported as the same KeyMismatch.
    auto identifier = publicKey.publicKeyIdentifier();
    if (!identifier || !ORVOECSigningAuthority::privateKeyMatchesPublicKey(privateKey, publicKey)) {
        WDXLogError("Private key does not belong to the signer's public key");
        *failureCode = ORVOECSigningAuthority::KeyMismatch;
        return std::nullopt;
    }
    auto der = ORVOECSigningAuthority::signatureForData(message, privateKey);
    if (!der) {
        WDXLogError("Could not generate signature for data: (%lu bytes)", static_cast<unsigned long>(message.size()));
        *failureCode = ORVOECSigningAuthority::SignatureUnavailable;
        return std::nullopt;
    }
    // The specifier starts the result and the other parts are appended in the order in which
    // verifyPrefixedSignature takes them apart. With a 3-byte identifier, a 70-byte DER signature
    // gives 75 bytes.
    Bytes signature = ORVOECSigningAuthority::signingAlgoSpecifier();
    signature.reserve(kPrefixLength + der->size());
    signature.insert(signature.end(), identifier->begin(), identifier->end());
    signature.insert(signature.end(), der->begin(), der->end());
    return signature;
}

}  // namespace

ORVOECSigningAuthority::ORVOECSigningAuthority(std::shared_ptr<VantorAuthDataProtocol> authDataStore,
                                               ORVOSecureStorePtr secureStore, std::string privateKeyIdentifier)
    : authDataStore_(std::move(authDataStore)),
      secureStore_(std::move(secureStore)),
      privateKeyIdentifier_(std::move(privateKeyIdentifier)) {
    // The store is held by the authority; the provider reaches it through that reference.
    if (secureStore_) {
        // The lambda captures a copy of the store pointer, not `this`. Without a store the
        // provider stays empty, and signing later answers NoPrivateKey.
        privateKeyProvider_ = [store = secureStore_](const std::string& identifier, bool promptUser,
                                                     ORVOSecureStore::PrivateKeyCompletion completion) {
            store->privateKeyWithIdentifier(identifier, promptUser, std::move(completion));
        };
    }
}

ORVOECSigningAuthority::ORVOECSigningAuthority(std::shared_ptr<VantorAuthDataProtocol> authDataStore,
                                               PrivateKeyProvider provider, std::string privateKeyIdentifier)
    : authDataStore_(std::move(authDataStore)),
      privateKeyProvider_(std::move(provider)),
      privateKeyIdentifier_(std::move(privateKeyIdentifier)) {}

std::string ORVOECSigningAuthority::privateKeyIdentifier() const { return privateKeyIdentifier_.get(); }

// Each signing request reads the identifier once, just before it asks for the key, so a change
// affects later requests and not one already waiting.
void ORVOECSigningAuthority::setPrivateKeyIdentifier(std::string identifier) {
    privateKeyIdentifier_.set(std::move(identifier));
}

// MARK: - Signing

void ORVOECSigningAuthority::signSignablePayload(const ORVOSignablePayloadPtr& payload, Completion completion,
                                                 const Value& signingContext) {
    signSignablePayload(payload, true, std::move(completion), signingContext);
}

void ORVOECSigningAuthority::signSignablePayload(const ORVOSignablePayloadPtr& payload, bool promptUser,
                                                 Completion completion, const Value& signingContext) {
    std::optional<std::string> signable;
    // A null payload leaves the string empty, so it ends in the same InvalidInput answer as a
    // payload without a signable form.
    if (PLATFORM_ASSERT_PARAM(payload)) signable = ORVOSignatureUtil::signableStringForPayload(*payload);
    if (!signable) {
        // The caller error has been reported; the caller still hears the end of its call.
        if (completion) completion(authorityError(InvalidInput, "The payload has no signable form"));
        return;
    }
    WDXLogInfo("Signable request string: (%lu bytes)", static_cast<unsigned long>(signable->size()));
    // The string is fixed at this point, while the headers are written into the caller's payload
    // when the completion runs. The shared pointer keeps the payload alive until then. A change to
    // its signed content in between would leave it with a signature that does not match.
    signatureHeadersForString(
        *signable, promptUser,
        [payload, completion = std::move(completion)](const ErrorPtr& error,
                                                      const std::optional<platform::Dictionary>& headers) {
            if (error || !headers) {
                if (completion) completion(error ? error : authorityError(SignatureUnavailable, nullptr));
                return;
            }
            // The new headers are merged with those already on the payload instead of replacing
            // the whole dictionary. Absent headers count as an empty one.
            Value current = payload->headers && !payload->headers->empty() ? Value(*payload->headers)
                                                                           : Value(platform::Dictionary());
            Value merged = orvo_dictionaryByMergingDictionary(current, Value(*headers));
            payload->headers = merged.dictionaryRef();
            if (completion) completion(nullptr);
        },
        signingContext);
}

// Hands the signed object to the completion instead of writing into the input, as
// signSignablePayload does with a payload. The signature and JID sit together in one dictionary
// under ORVORequestPayloadHeaderKey. On failure the completion gets the error and an empty Value.
void ORVOECSigningAuthority::signJSONObject(const Value& object, bool promptUser, JSONObjectCompletion completion,
                                            const Value& signingContext) {
    auto signable = ORVOSignatureUtil::signableStringForJSONObject(object);
    if (!signable) {
        if (completion) completion(authorityError(InvalidInput, "The object has no signable form"), Value());
        return;
    }
    signatureHeadersForString(
        *signable, promptUser,
        [object, signingContext, completion = std::move(completion)](
            const ErrorPtr& error, const std::optional<platform::Dictionary>& headers) {
            if (error || !headers) {
                ErrorPtr failure = error ? error : authorityError(SignatureUnavailable, nullptr);
                WDXLogError("Signing failed with CONTEXT:%@\nERROR:%@", signingContext, failure);
                if (completion) completion(failure, Value());
                return;
            }
            Value signedObject = orvo_dictionaryByAddingKey(object, ORVORequestPayloadHeaderKey, Value(*headers));
            if (completion) completion(nullptr, signedObject);
        },
        signingContext);
}

void ORVOECSigningAuthority::signatureHeadersForString(const std::string& text, bool promptUser,
                                                       HeadersCompletion completion, const Value& signingContext) {
    // The session is checked before the key is requested, so without a JID the user is not
    // prompted for a signature that could not be attributed. The JID read here also goes into the
    // headers, even if the session changes while the key is awaited.
    std::optional<std::string> jid = authDataStore_ ? authDataStore_->userSessionJID() : std::nullopt;
    if (!jid || jid->empty()) {
        if (completion) completion(authorityError(NoUserSessionJID, nullptr), std::nullopt);
        return;
    }
    signatureForSignableString(
        text, promptUser,
        [jid = *jid, signingContext, completion = std::move(completion)](const ErrorPtr& error,
                                                                         const std::optional<Bytes>& signature) {
            if (error || !signature) {
                ErrorPtr failure = error ? error : authorityError(SignatureUnavailable, nullptr);
                WDXLogError("Signing failed with CONTEXT:%@\nERROR:%@", signingContext, failure);
                if (completion) completion(failure, std::nullopt);
                return;
            }
            // The signature is binary, with a 0x00 first byte, so it is carried as Base64 text;
            // verifySignatureInPayload decodes it again.
            platform::Dictionary headers{
                {ORVORequestPayloadHeaderSignatureKey, Value(security::detail::base64Encode(*signature))},
                {ORVORequestPayloadHeaderSignatoryJIDKey, Value(jid)},
            };
            WDXLogInfo("Signing succeded with CONTEXT:%@", signingContext);
            if (completion) completion(nullptr, headers);
        });
}

void ORVOECSigningAuthority::signatureForSignableString(const std::string& text, bool promptUser,
                                                        SignatureCompletion completion) {
    WDXLogInfo("toSign message (%lu bytes)", static_cast<unsigned long>(text.size()));
    // The bytes are copied because `text` is a reference that may be gone when the provider
    // answers. The public key is also read now, so the private key that arrives is compared with
    // the signer's key as it was at the start of the request.
    Bytes message = utf8Bytes(text);
    ORVOPublicKeyPtr publicKey = authDataStore_ ? authDataStore_->publicKey() : nullptr;
    if (!privateKeyProvider_) {
        if (completion) completion(authorityError(NoPrivateKey, "No secure store holds the private key"), std::nullopt);
        return;
    }
    privateKeyProvider_(
        privateKeyIdentifier(), promptUser,
        [message = std::move(message), publicKey, completion = std::move(completion)](
            const ErrorPtr& error, const ORVOErasablePrivateKeyPtr& privateKey) {
            // A provider's own error is passed on unchanged. A missing key without an error
            // becomes NoPrivateKey, so the completion does not see a failure that looks like
            // success.
            if (error || !privateKey) {
                if (completion) {
                    completion(error ? error : authorityError(NoPrivateKey, "The secure store gave no private key"),
                               std::nullopt);
                }
                return;
            }
            // A missing public key is reported only after the private key has arrived, so a
            // provider error takes precedence over it.
            if (!publicKey) {
                WDXLogError("No public key is stored for the signer");
                if (completion) completion(authorityError(KeyMismatch, "No public key is stored"), std::nullopt);
                return;
            }
            // prefixedSignature sets the code on each of its empty returns; the start value is
            // only a fallback. The code then selects the description below.
            long failureCode = SignatureUnavailable;
            auto signature = prefixedSignature(message, *privateKey, *publicKey, &failureCode);
            if (!signature) {
                if (completion) {
                    completion(authorityError(failureCode, failureCode == KeyMismatch
                                                               ? "The private key does not belong to the public key"
                                                               : "No signature could be made"),
                               std::nullopt);
                }
                return;
            }
            if (completion) completion(nullptr, signature);
        });
}

// Runs a complete signing with the user prompt allowed and discards the signed payload; success
// means that the key was obtained and a signature made. It needs a user session and a stored
// public key like any other signing. Without a success callback it stops at once and does not call
// failure.
void ORVOECSigningAuthority::signFakePayloadWithSuccess(std::function<void()> success,
                                                        std::function<void(const ErrorPtr&)> failure) {
    if (!PLATFORM_ASSERT_PARAM(success)) return;
    auto payload = std::make_shared<ORVODummySignablePayload>();
    signSignablePayload(
        payload, true,
        [success = std::move(success), failure = std::move(failure)](const ErrorPtr& error) {
            if (error) {
                if (failure) failure(error);
                return;
            }
            success();
        },
        Value("False signing for asking authorization of user"));
}

// MARK: - Signatures

std::optional<Bytes> ORVOECSigningAuthority::orvoSignatureForData(const Bytes& message,
                                                                  const ORVOErasablePrivateKey& privateKey,
                                                                  const ORVOPublicKey& publicKey) {
    // prefixedSignature writes the code through its pointer without a null check, so it needs a
    // variable even though this caller drops the reason.
    long failureCode = 0;
    return prefixedSignature(message, privateKey, publicKey, &failureCode);
}

// prefixedSignature writes these two bytes, verifyPrefixedSignature compares them, and
// verifySignatureInPayload recognises the prefixed form by the first. Other values would make
// signatures already issued fail, and another length would also need a new kSpecifierLength.
Bytes ORVOECSigningAuthority::signingAlgoSpecifier() { return Bytes{0x00, 0x01}; }

std::optional<Bytes> ORVOECSigningAuthority::signatureForData(const Bytes& message,
                                                              const ORVOErasablePrivateKey& privateKey) {
    // ECDSA on the key's curve over the SHA-256 digest of the message, DER-encoded.
    platform::EvpMdCtxPtr context(EVP_MD_CTX_new());
    auto key = security::detail::evpKey(privateKey);
    // The tests run from left to right, so a null context or key stops the chain before libcrypto
    // uses it.
    if (!context || !key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0 ||
        EVP_DigestUpdate(context.get(), message.data(), message.size()) <= 0) {
        ORVO_SECURITY_REPORT("Signing failed");
        return std::nullopt;
    }
    std::size_t length = 0;
    // With a null buffer this call gives only the largest possible size and leaves the operation
    // open for the real one below.
    if (EVP_DigestSignFinal(context.get(), nullptr, &length) <= 0 || length == 0) {
        ORVO_SECURITY_REPORT("Signing failed");
        return std::nullopt;
    }
    Bytes signature(length);
    if (EVP_DigestSignFinal(context.get(), signature.data(), &length) <= 0) {
        ORVO_SECURITY_REPORT("Signing failed");
        return std::nullopt;
    }
    // The DER length varies with the values of R and S. For P-256 the buffer has 72 bytes but a
    // signature often takes 70 or 71; without the cut, the leftover zero bytes would follow the
    // DER and make a strict parser refuse it.
    signature.resize(length);
    return signature;
}

// MARK: - Verification

bool ORVOECSigningAuthority::verifySignatureInPayload(const ORVOSignablePayload& payload,
                                                      const ORVOPublicKey& publicKey) {
    auto encoded = payload.signature();
    if (!encoded) return false;
    auto signature = security::detail::base64DecodeStrict(*encoded);
    // An empty signature is refused here because its first byte is read below to choose the form.
    if (!signature || signature->empty()) return false;
    // The string is rebuilt from the payload as it stands, so a change to signed content makes
    // verification fail. Signing computes the string before it adds the headers, so the two agree
    // only while the signature headers have no influence on it.
    auto signable = ORVOSignatureUtil::signableStringForPayload(payload);
    if (!signable) return false;
    Bytes message = utf8Bytes(*signable);
    // A DER signature begins with a SEQUENCE tag (0x30), the prefixed form with 0x00.
    if ((*signature)[0] == 0x00) return verifyPrefixedSignature(*signature, publicKey, message);
    return verifySignature(*signature, publicKey, message);
}

bool ORVOECSigningAuthority::verifyPrefixedSignature(const Bytes& signature, const ORVOPublicKey& publicKey,
                                                     const Bytes& message) {
    // At least 6 bytes are required: the 5-byte prefix and one byte of signature. This keeps the
    // comparisons and the cut below within the buffer.
    if (signature.size() <= kPrefixLength) return false;
    const Bytes specifier = signingAlgoSpecifier();
    if (!std::equal(specifier.begin(), specifier.end(), signature.begin())) return false;
    auto identifier = publicKey.publicKeyIdentifier();
    // Compares the identifier with the bytes from index 2 on. A match shows only which key the
    // signature names; the proof is left to verifySignature.
    if (!identifier || !std::equal(identifier->begin(), identifier->end(), signature.begin() + kSpecifierLength)) {
        return false;
    }
    return verifySignature(Bytes(signature.begin() + kPrefixLength, signature.end()), publicKey, message);
}

// Expects the bare DER signature, so a prefix must be cut off first. Only trouble in the setup is
// reported; a signature that does not verify gives false without a report.
bool ORVOECSigningAuthority::verifySignature(const Bytes& signature, const ORVOPublicKey& publicKey,
                                             const Bytes& message) {
    platform::EvpMdCtxPtr context(EVP_MD_CTX_new());
    auto key = security::detail::evpKey(publicKey);
    if (!context || !key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
        EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) <= 0 ||
        EVP_DigestUpdate(context.get(), message.data(), message.size()) <= 0) {
        ORVO_SECURITY_REPORT("Signing failed");
        return false;
    }
    // 1 is a good signature; 0 a wrong one, a negative value a malformed one.
    return EVP_DigestVerifyFinal(context.get(), signature.data(), signature.size()) == 1;
}

bool ORVOECSigningAuthority::privateKeyMatchesPublicKey(const ORVOErasablePrivateKey& privateKey,
                                                        const ORVOPublicKey& publicKey) {
    auto priv = security::detail::evpKey(privateKey);
    auto pub = security::detail::evpKey(publicKey);
    // EVP_PKEY_eq compares the curve parameters and public points of the two keys. It answers 0
    // for different keys and a negative value for different types or an unsupported comparison, so
    // only 1 is a match. A key that cannot be read counts as no match.
    return priv && pub && EVP_PKEY_eq(priv.get(), pub.get()) == 1;
}
