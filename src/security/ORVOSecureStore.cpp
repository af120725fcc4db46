/*
 * Encrypts and decrypts credential items under a master key that is fetched anew for each read and
 * write. A request hops onto the serial queue, asks the key manager for the key, and hops back
 * onto the queue from the key callback. There readItem opens the stored item, or storeItem seals
 * the new bytes and hands them to the credential store. The private key methods are a layer above:
 * they turn a key object into its scalar before a write and rebuild it after a read. Both hops
 * hold the store weakly, so a caller has to keep it alive until its completion has run.
 */
#include "security/ORVOSecureStore.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/SecretBytes.h"
#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOCryptoUtil.h"

using platform::Bytes;
using platform::ErrorPtr;
using platform::SecretBytes;

const char* const ORVOSecureStoreErrorDomain = "ORVOSecureStoreErrorDomain";
const char* const ORVOSecureStorePrivateKeyIdentifier = "EncryptedPrivateKey";

namespace {
constexpr int kCurveP256 = 415;  // prime256v1
constexpr std::size_t kAESKeyLength = 16;
// The array's closing zero byte counts, so the marker takes 8 bytes and not 7.
constexpr std::size_t kMarkerLength = sizeof(ORVOSecureStore::kSealedMarker);

// The size is compared first so that memcmp never reads past a short item. An item of fewer than 8
// bytes therefore counts as unmarked.
bool hasMarker(const Bytes& item) {
    return item.size() >= kMarkerLength && std::memcmp(item.data(), ORVOSecureStore::kSealedMarker, kMarkerLength) == 0;
}

// Whether the bytes are a P-256 private scalar in 1 … order − 1, so that the key rebuild can take them.
bool isUsableP256Scalar(const Bytes& scalar) {
    // Shorter input is accepted because the bytes are read as a big-endian number: the single byte
    // 0x01 is the scalar 1 and passes. An empty scalar, 33 bytes, 0x00, or 32 bytes of 0xFF (above
    // the order) are refused.
    if (scalar.empty() || scalar.size() > 32) return false;
    platform::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    platform::BignumPtr value(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    return group && value && !BN_is_zero(value.get()) && BN_cmp(value.get(), EC_GROUP_get0_order(group.get())) < 0;
}

// Copies the key into a wiping buffer for the next queue hop, since the callback's reference need
// not outlive the callback. An absent key stays absent, which readItem and storeItem test for.
std::optional<SecretBytes> secret(const std::optional<Bytes>& bytes) {
    if (!bytes) return std::nullopt;
    return SecretBytes::copyOf(*bytes);
}
}  // namespace

ErrorPtr ORVOSecureStore::errorWithCode(long code) { return platform::Error::make(ORVOSecureStoreErrorDomain, code); }

// Builds marker, IV, cipher text and tag in one buffer. The same itemKey has to be given to
// openItem, because it goes into the tag although it is not stored in the item.
std::optional<Bytes> ORVOSecureStore::sealItem(const Bytes& plain, const Bytes& masterKey, const std::string& itemKey,
                                               ErrorPtr* error) {
    // The cipher takes a bare pointer and reads 16 bytes from it, so a shorter key would be read
    // past its end. Bytes after the sixteenth are not used.
    if (masterKey.size() < kAESKeyLength) {
        platform::setError(error, ORVOCryptoFunctions::errorFromStatus(ORVOCryptoFunctions::kStatusParamError));
        return std::nullopt;
    }
    // GCM must never see the same IV twice under one key, so each call draws a new one, even when
    // the same item is rewritten.
    auto iv = ORVOCryptoUtil::generateRandomDataOfLength(kIVLength, error);
    if (!iv) return std::nullopt;
    // GCM output is as long as its input, so the size is known beforehand: a 32-byte scalar gives
    // 8 + 12 + 32 + 16 = 68 bytes.
    Bytes out(kMarkerLength + kIVLength + plain.size() + kTagLength);
    std::memcpy(out.data(), kSealedMarker, kMarkerLength);
    std::memcpy(out.data() + kMarkerLength, iv->data(), kIVLength);
    platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = context.get();
    int len = 0;
    // The order matters: cipher, IV length, then key and IV, then the item key with a null output,
    // which makes it associated data, and only then the plain bytes. The second update overwrites
    // len with the cipher text length, the offset that the final call needs. The tag exists only
    // after the final call and fills the last 16 bytes.
    bool ok = ctx && EVP_EncryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIVLength), nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx, nullptr, nullptr, masterKey.data(), iv->data()) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(itemKey.data()),
                                static_cast<int>(itemKey.size())) == 1 &&
              EVP_EncryptUpdate(ctx, out.data() + kMarkerLength + kIVLength, &len, plain.data(),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, out.data() + kMarkerLength + kIVLength + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagLength),
                                  out.data() + out.size() - kTagLength) == 1;
    if (!ok) {
        if (error) *error = ORVOCryptoFunctions::errorFromStatus(ORVOCryptoFunctions::kStatusUnspecifiedError);
        return std::nullopt;
    }
    return out;
}

// The marker alone decides which form is read. Changing its bytes would send existing sealed items
// down the counter-mode path.
std::optional<Bytes> ORVOSecureStore::openItem(const Bytes& item, const Bytes& masterKey, const std::string& itemKey,
                                               ErrorPtr* error) {
    if (!hasMarker(item)) {
        // The earlier form: AES-128-CTR under the first 16 key bytes, all-zero counter block.
        return ORVOCryptoFunctions::AES128DecryptWithKey(masterKey, std::nullopt, item, error);
    }
    // The three fixed parts add up to 36 bytes. Without this check the unsigned subtraction for
    // cipherLength would wrap round on a shorter item. An item of exactly 36 bytes has an empty
    // cipher text.
    if (item.size() < kMarkerLength + kIVLength + kTagLength || masterKey.size() < kAESKeyLength) {
        platform::setError(error, errorWithCode(ItemUnreadable));
        return std::nullopt;
    }
    const unsigned char* iv = item.data() + kMarkerLength;
    const unsigned char* cipher = iv + kIVLength;
    std::size_t cipherLength = item.size() - kMarkerLength - kIVLength - kTagLength;
    // Copied because the OpenSSL control call takes a non-const pointer and the item is const.
    Bytes tag(item.end() - kTagLength, item.end());
    Bytes plain(cipherLength);
    platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    EVP_CIPHER_CTX* ctx = context.get();
    int len = 0;
    int finalLen = 0;
    // Mirrors the steps of sealItem. The tag has to be set before the final call, which is the one
    // that compares it; until that returns 1 the bytes in plain are unverified.
    bool ok = ctx && EVP_DecryptInit_ex(ctx, EVP_aes_128_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kIVLength), nullptr) == 1 &&
              EVP_DecryptInit_ex(ctx, nullptr, nullptr, masterKey.data(), iv) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(itemKey.data()),
                                static_cast<int>(itemKey.size())) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &len, cipher, static_cast<int>(cipherLength)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLength), tag.data()) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + len, &finalLen) == 1;
    // A different master key, a changed byte and an item stored under another item key all end
    // here, and they cannot be told apart. The update may already have written plain bytes, so the
    // buffer is wiped before it is dropped.
    if (!ok) {
        platform::secureWipe(plain);
        if (error) *error = errorWithCode(ItemUnreadable);
        return std::nullopt;
    }
    return plain;
}

// The instance must be owned by a shared_ptr from the start: reads and writes use weak_from_this,
// which would be empty otherwise, and every queued step would return at once.
std::shared_ptr<ORVOSecureStore> ORVOSecureStore::create(ORVOVantorUserCredentialsPtr vantorUserCredentials,
                                                         ORVOEncryptionKeyManagerPtr encryptionKeyManager) {
    return std::shared_ptr<ORVOSecureStore>(
        new ORVOSecureStore(std::move(vantorUserCredentials), std::move(encryptionKeyManager)));
}

ORVOSecureStore::ORVOSecureStore(ORVOVantorUserCredentialsPtr credentials, ORVOEncryptionKeyManagerPtr keyManager)
    : vantorUserCredentials_(std::move(credentials)),
      keyManager_(std::move(keyManager)),
      serialQueue_(platform::OperationQueue::makeSerial("ORVOSecureStore")) {}

// The key manager is asked from the queue, but its callback may come on another thread, so the
// callback does no work itself and queues readItem. If the store is gone at any hop, the
// completion is not called.
void ORVOSecureStore::dataForKey(const std::string& key, bool userPrompt, DataCompletion completion) {
    std::weak_ptr<ORVOSecureStore> weak = weak_from_this();
    serialQueue_->addOperation([weak, key, userPrompt, completion] {
        auto self = weak.lock();
        if (!self) return;
        self->keyManager_->getEncryptionKeyWithUserPrompt(
            userPrompt, [weak, key, completion](const ErrorPtr& error, const std::optional<Bytes>& masterKey) {
                auto store = weak.lock();
                if (!store) return;
                store->serialQueue_->addOperation([weak, key, completion, error, masterKey = secret(masterKey)] {
                    if (auto me = weak.lock()) me->readItem(key, error, masterKey, completion);
                });
            });
    });
}

void ORVOSecureStore::readItem(const std::string& key, const ErrorPtr& error,
                               const std::optional<SecretBytes>& masterKey, const DataCompletion& completion) {
    PLATFORM_ASSERT_ON_QUEUE(serialQueue_);
    if (error || !masterKey) {
        WDXLogError("getEncryptionKey failed with error, %@", error);
        if (completion) completion(error, std::nullopt);
        return;
    }
    // The item is looked up only after the key has arrived, so a missing item is reported after
    // any prompt for the key.
    auto item = vantorUserCredentials_->dataForKey(key);
    if (!item) {
        if (completion) completion(errorWithCode(ItemNotFound), std::nullopt);
        return;
    }
    ErrorPtr openError;
    auto plain = openItem(*item, masterKey->bytes(), key, &openError);
    if (!plain) {
        WDXLogError("Decrypting private key failed with error, %@", openError);
        if (completion) completion(openError, std::nullopt);
        return;
    }
    if (completion) completion(nullptr, plain);
    // The completion gets a reference to this buffer, which is wiped as soon as it returns. A
    // caller that needs the bytes later has to copy them inside the completion.
    platform::secureWipe(*plain);
}

// The bytes are copied before this returns, so the caller may wipe or reuse its own buffer at
// once.
void ORVOSecureStore::setData(const Bytes& data, const std::string& key, WriteCompletion completion) {
    writeSecret(SecretBytes::copyOf(data), key, std::move(completion));
}

// Takes the same two hops as dataForKey, but asks for a key that is generated when none exists.
// The secret travels inside the closures as SecretBytes, and every closure must capture it by
// value.
void ORVOSecureStore::writeSecret(SecretBytes data, const std::string& key, WriteCompletion completion) {
    std::weak_ptr<ORVOSecureStore> weak = weak_from_this();
    serialQueue_->addOperation([weak, data = std::move(data), key, completion] {
        auto self = weak.lock();
        if (!self) return;
        // Decided on the key manager's queue: a write that finds a key
        // generated meanwhile by another write uses it.
        self->keyManager_->getOrGenerateEncryptionKeyWithCompletion(
            [weak, data, key, completion](const ErrorPtr& error, const std::optional<Bytes>& masterKey) {
                auto store = weak.lock();
                if (!store) return;
                store->serialQueue_->addOperation([weak, data, key, completion, error, masterKey = secret(masterKey)] {
                    if (auto me = weak.lock()) me->storeItem(data, key, error, masterKey, completion);
                });
            });
    });
}

void ORVOSecureStore::storeItem(const SecretBytes& data, const std::string& key, const ErrorPtr& error,
                                const std::optional<SecretBytes>& masterKey, const WriteCompletion& completion) {
    PLATFORM_ASSERT_ON_QUEUE(serialQueue_);
    if (error || !masterKey) {
        WDXLogError("encryptAndStorePrivateKey failed with error, %@", error);
        if (completion) completion(error);
        return;
    }
    ErrorPtr sealError;
    // The key that names the item is also its associated data, so the item can be opened only
    // under that name.
    auto sealed = sealItem(data.bytes(), masterKey->bytes(), key, &sealError);
    if (!sealed) {
        // A failed encryption leaves the stored item as it was.
        WDXLogError("encryptAndStorePrivateKey failed with error, %@", sealError);
        if (completion) completion(sealError);
        return;
    }
    if (!vantorUserCredentials_->setData(*sealed, key)) {
        WDXLogError("Could not store the encrypted item");
        if (completion) completion(errorWithCode(WriteFailed));
        return;
    }
    if (completion) completion(nullptr);
}

// The key object is built inside the dataForKey completion because the scalar bytes are wiped
// right after it.
void ORVOSecureStore::privateKeyWithIdentifier(const std::string& identifier, bool userPrompt,
                                               PrivateKeyCompletion completion) {
    if (!PLATFORM_ASSERT_PARAM(completion)) return;
    dataForKey(identifier, userPrompt, [completion](const ErrorPtr& error, const std::optional<Bytes>& data) {
        if (error || !data) {
            // Data can be absent without an error, as when the key manager gives neither key nor
            // error. ItemNotFound then fills in, so a null key always comes with an error.
            completion(error ? error : errorWithCode(ItemNotFound), nullptr);
            return;
        }
        ErrorPtr keyError;
        ORVOErasablePrivateKeyPtr key;
        // The range check runs first; when it fails, keyError stays null and the log line shows no
        // cause. The caller gets KeyUnusable in both cases.
        if (isUsableP256Scalar(*data)) key = ORVOErasablePrivateKey::withSlicedKeyData(*data, kCurveP256, &keyError);
        if (!key) {
            WDXLogError("Stored private key could not be rebuilt: %@", keyError);
            completion(errorWithCode(KeyUnusable), nullptr);
            return;
        }
        completion(nullptr, key);
    });
}

void ORVOSecureStore::setPrivateKey(const ORVOErasablePrivateKeyPtr& key, const std::string& identifier,
                                    WriteCompletion completion) {
    ErrorPtr error;
    std::optional<SecretBytes> scalar;
    if (key) {
        if (auto sliced = key->slicedPrivateKeyData(&error)) scalar.emplace(std::move(*sliced));
    }
    if (!scalar) {
        WDXLogError("Private key has no usable scalar: %@", error);
        if (completion) {
            // Queued and not called directly, so that this early failure also reaches the
            // completion on the store's queue, after setPrivateKey has returned.
            serialQueue_->addOperation([completion] { completion(errorWithCode(KeyUnusable)); });
        }
        return;
    }
    writeSecret(std::move(*scalar), identifier, std::move(completion));
}

// Removes the default item only; keys saved under another identifier stay. It acts at once on the
// calling thread and does not wait for queued reads and writes.
void ORVOSecureStore::removePrivateKeyData() {
    vantorUserCredentials_->removeDataForKey(ORVOSecureStorePrivateKeyIdentifier);
}

// No delegate and a delegate that does not answer both count as no. The completion then runs at
// once on the calling thread with a null error, so success here can mean that nothing was moved.
void ORVOSecureStore::migrateMasterEncryptionKeyIfNecessaryWithCompletion(MigrationCompletion completion) {
    bool enable = false;
    auto host = delegate();
    std::optional<bool> answer = host ? host->secureStoreShouldEnableTouchID(*this) : std::nullopt;
    if (answer) {
        enable = *answer;
    } else {
        WDXLogInfo("Either delegate is nil or it does not implement secureStoreShouldEnableTouchID:");
    }
    if (enable) {
        keyManager_->migrateEncryptionKeyWithCompletion(std::move(completion));
    } else if (completion) {
        completion(nullptr);
    }
}

// The store deletes nothing itself; the reset is wholly the delegate's work, and an unanswered
// request is only logged.
void ORVOSecureStore::resetAllData() {
    auto host = delegate();
    if (!host || !host->secureStoreDidRequestResetAllData(*this)) {
        WDXLogInfo("Either delegate is nil or it does not implement secureStoreDidRequestResetAllData:");
    }
}
