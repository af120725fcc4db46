/*
 * Encrypts, decrypts and derives keys over OpenSSL, with byte buffers in and out. AES-128-CTR and
 * PBKDF2 are the base: password keys, the ECIES envelope and decryptData() are built from them,
 * with key agreement left to ORVOSignatureUtil. AES-128-GCM is a separate path, where
 * encryptPlainData() checks sizes and encryptPlainText() drives the cipher through raw pointers.
 * The CTR, PBKDF2 and ECIES functions report failure as an empty optional plus an error built from
 * a status code, while the GCM pair reports a message and returns null or -1. The only state kept
 * between calls is the two fetched ciphers.
 */
#include "security/ORVOCryptoFunctions.h"

#include <algorithm>
#include <climits>

#include <openssl/evp.h>

#include "platform/core/OpenSSLHandles.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/Report.h"

const char* const ORVOCryptoFunctionsErrorDomain = "ORVOCryptoFunctionsErrorDomain";

namespace {

constexpr std::size_t kAES128KeyLength = 16;
constexpr std::size_t kAESBlockLength = 16;
constexpr std::size_t kGCMIVLength = 12;
constexpr std::size_t kGCMTagLength = 16;
// Part of what defines a password key: with another count, the same password and salt give a
// different key.
constexpr std::uint32_t kPasswordIterations = 10000;
constexpr std::size_t kECIESMACLength = 16;
constexpr std::uint16_t kECIESVersion = 1;

// The cipher is fetched once per process rather than looked up on every call.
const EVP_CIPHER* aes128CTR() {
    // Initialised once even when threads race here, and kept for the life of the process. A failed
    // fetch stays null and is not tried again, so callers check for null.
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CTR", nullptr);
    return cipher;
}
const EVP_CIPHER* aes128GCM() {
    static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr);
    return cipher;
}

// Lets a caller set the error and return the empty result in one statement.
std::optional<platform::Bytes> failWithStatus(platform::ErrorPtr* error, std::int32_t status) {
    platform::setError(error, ORVOCryptoFunctions::errorFromStatus(status));
    return std::nullopt;
}

// Writes the high byte first on any machine: 300 (0x012C) becomes 01 2C.
void appendBigEndian16(platform::Bytes& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

}  // namespace

std::optional<platform::Bytes> ORVOCryptoFunctions::AES128EncryptWithKey(const platform::Bytes& key,
                                                                         const std::optional<platform::Bytes>& IV,
                                                                         const platform::Bytes& inputData,
                                                                         platform::ErrorPtr* error) {
    return AES128Operation(Operation::Encrypt, key, IV, inputData, error);
}

// CTR decrypts by XORing the same keystream again, so this differs from encryption only in the
// flag passed on. Key, IV and input length rules are the same.
std::optional<platform::Bytes> ORVOCryptoFunctions::AES128DecryptWithKey(const platform::Bytes& key,
                                                                         const std::optional<platform::Bytes>& IV,
                                                                         const platform::Bytes& inputData,
                                                                         platform::ErrorPtr* error) {
    return AES128Operation(Operation::Decrypt, key, IV, inputData, error);
}

std::optional<platform::Bytes> ORVOCryptoFunctions::AES128Operation(Operation operation, const platform::Bytes& key,
                                                                    const std::optional<platform::Bytes>& IV,
                                                                    const platform::Bytes& inputData,
                                                                    platform::ErrorPtr* error) {
    // The cipher reads exactly 16 key bytes and 16 IV bytes: shorter input is refused, never read past.
    if ((operation != Operation::Encrypt && operation != Operation::Decrypt) || key.size() < kAES128KeyLength ||
        (IV && IV->size() < kAESBlockLength)) {
        return failWithStatus(error, kStatusParamError);
    }
    // Stays all zero when no IV is given, so data encrypted without an IV must also be decrypted
    // without one, or with 16 zero bytes. From a longer IV only the first 16 bytes are used, and
    // likewise from a longer key.
    std::uint8_t counter[kAESBlockLength] = {};
    if (IV) {
        std::copy_n(IV->begin(), kAESBlockLength, counter);
    }
    platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        return failWithStatus(error, kStatusMemoryFailure);
    }
    const EVP_CIPHER* cipher = aes128CTR();
    if (!cipher || EVP_CipherInit_ex(context.get(), cipher, nullptr, key.data(), counter,
                                     operation == Operation::Encrypt ? 1 : 0) != 1) {
        return failWithStatus(error, kStatusUnspecifiedError);
    }
    // CTR pads nothing, so the output has exactly the input's length. Empty input skips the loop
    // and gives an empty result, not a failure.
    platform::Bytes output(inputData.size());
    for (std::size_t offset = 0; offset < inputData.size();) {
        // Whole blocks per update except the last, so the keystream runs on unbroken.
        const int chunk = static_cast<int>(std::min<std::size_t>(inputData.size() - offset, 1u << 30));
        // OpenSSL counts in int, so one update takes at most 2^30 bytes, a multiple of the 16-byte
        // block. An input of 2^30 + 5 bytes takes two updates, of 2^30 and 5 bytes, and the
        // context carries the counter from one to the next.
        int written = 0;
        if (EVP_CipherUpdate(context.get(), output.data() + offset, &written, inputData.data() + offset, chunk) != 1 ||
            written != chunk) {
            // Earlier chunks may already hold output, so the buffer is wiped before the failure is
            // returned.
            security::detail::cleanse(output);
            return failWithStatus(error, kStatusUnspecifiedError);
        }
        offset += static_cast<std::size_t>(chunk);
    }
    return output;
}

std::optional<platform::Bytes> ORVOCryptoFunctions::AES128KeyFromPassword(std::string_view password,
                                                                          const platform::Bytes& salt,
                                                                          platform::ErrorPtr* error) {
    // A working copy, since PBKDF2WithHMACSHA1() takes Bytes. It is wiped below whether or not the
    // derivation succeeds; the caller's own password memory is left as it is.
    platform::Bytes passwordBytes(password.begin(), password.end());
    auto key = PBKDF2WithHMACSHA1(passwordBytes, salt, kPasswordIterations, kAES128KeyLength, error);
    security::detail::cleanse(passwordBytes);
    return key;
}

std::optional<platform::Bytes> ORVOCryptoFunctions::PBKDF2WithHMACSHA1(const platform::Bytes& password,
                                                                       const platform::Bytes& salt,
                                                                       std::uint32_t iterations, std::size_t length,
                                                                       platform::ErrorPtr* error) {
    // OpenSSL takes these sizes and the count as int, so larger values are refused before the
    // casts below could change them. An empty password or salt is allowed, but zero iterations or
    // a zero length is not.
    if (iterations == 0 || iterations > INT_MAX || length == 0 || length > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX) {
        return failWithStatus(error, kStatusParamError);
    }
    // An empty vector's data() may be null, so an empty password or salt is passed as a pointer to
    // this byte with length 0.
    static const char kEmpty = 0;
    platform::Bytes key(length);
    if (PKCS5_PBKDF2_HMAC(password.empty() ? &kEmpty : reinterpret_cast<const char*>(password.data()),
                          static_cast<int>(password.size()),
                          salt.empty() ? reinterpret_cast<const unsigned char*>(&kEmpty) : salt.data(),
                          static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha1(),
                          static_cast<int>(length), key.data()) != 1) {
        security::detail::cleanse(key);
        return failWithStatus(error, kStatusUnspecifiedError);
    }
    return key;
}

std::optional<platform::Bytes> ORVOCryptoFunctions::ECIESEncryptData(const platform::Bytes& data,
                                                                     const platform::Bytes& publicKey,
                                                                     platform::ErrorPtr* error) {
    // Each call makes a new sender key pair, so the shared secret, and the keys derived from it,
    // differ between two messages to the same recipient. If generation fails, its own error
    // reaches the caller unchanged.
    auto sender = ORVOECKeyPair::generateKeyPairForCurveName(ORVOECCurveP256, error);
    if (!sender) {
        return std::nullopt;
    }
    return ECIESEncryptData(data, publicKey, *sender, error);
}

std::optional<platform::Bytes> ORVOCryptoFunctions::ECIESEncryptData(const platform::Bytes& data,
                                                                     const platform::Bytes& serverPublicKey,
                                                                     const ORVOECKeyPair& userKeyPair,
                                                                     platform::ErrorPtr* error) {
    // The encryption needs both halves of the sender's pair: the private key for the shared
    // secret, and the public key for the envelope, from which the recipient can work out the same
    // secret.
    const ORVOPublicKey recipient(serverPublicKey);
    if (!userKeyPair.privateKey() || !userKeyPair.publicKey()) {
        return failWithStatus(error, kStatusParamError);
    }
    auto secret = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*userKeyPair.privateKey(), recipient);
    if (!secret) {
        return failWithStatus(error, kStatusParamError);
    }
    // The 32-byte hash is split in two: bytes 0 to 15 become the AES key and bytes 16 to 31 the
    // MAC key. A reader must split it the same way. The size check keeps the iterators below
    // within the buffer.
    platform::Bytes schedule = generateBetterHashForInputData(*secret);
    security::detail::cleanse(*secret);
    if (schedule.size() != 32) {
        return failWithStatus(error, kStatusUnspecifiedError);
    }
    platform::Bytes encryptionKey(schedule.begin(), schedule.begin() + 16);
    platform::Bytes macKey(schedule.begin() + 16, schedule.end());
    security::detail::cleanse(schedule);

    platform::ErrorPtr aesError;
    // The envelope has no field for an IV, so encryption starts from the all-zero counter block
    // and the reader has to start there too.
    auto cipherText = AES128EncryptWithKey(encryptionKey, std::nullopt, data, &aesError);
    security::detail::cleanse(encryptionKey);
    if (!cipherText) {
        security::detail::cleanse(macKey);
        WDXLogError("ECIES encryption failed with error : %@", aesError);
        platform::setError(error, aesError);
        return std::nullopt;
    }
    // The MAC is taken over the cipher text, not the plain text, followed by the three bytes
    // "mac": 100 bytes of cipher text make a 103-byte input. Both sides must build it identically.
    platform::Bytes macInput = *cipherText;
    macInput.insert(macInput.end(), {'m', 'a', 'c'});
    platform::Bytes mac = security::detail::hmacSHA256(macKey, macInput);
    security::detail::cleanse(macKey);

    const platform::Bytes& senderDER = userKeyPair.publicKey()->publicKeyData();
    auto identifier = recipient.publicKeyIdentifier();
    // The sender key's length goes into a 16-bit field, so a longer key is refused here, before
    // the cast below could cut its length short.
    if (mac.size() < kECIESMACLength || !identifier || senderDER.size() > 0xFFFF) {
        return failWithStatus(error, kStatusUnspecifiedError);
    }
    platform::Bytes envelope;
    // The 7 covers the two 16-bit fields and 3 bytes for the identifier. With a 91-byte sender key
    // and 100 bytes of cipher text, that is 7 + 91 + 16 + 100 = 214 bytes. This only saves
    // reallocation; the inserts below set the real size.
    envelope.reserve(7 + senderDER.size() + kECIESMACLength + cipherText->size());
    appendBigEndian16(envelope, kECIESVersion);
    // Field order is the format: version, recipient key identifier, sender key length, sender key,
    // the first 16 MAC bytes, cipher text. Only the sender key has a length written with it, so a
    // reader must know the identifier's size and take the cipher text as everything after the MAC.
    envelope.insert(envelope.end(), identifier->begin(), identifier->end());
    appendBigEndian16(envelope, static_cast<std::uint16_t>(senderDER.size()));
    envelope.insert(envelope.end(), senderDER.begin(), senderDER.end());
    envelope.insert(envelope.end(), mac.begin(), mac.begin() + kECIESMACLength);
    envelope.insert(envelope.end(), cipherText->begin(), cipherText->end());
    return envelope;
}

// Computes SHA-256(SHA-256(32 zero bytes followed by the input)). A 32-byte secret is thus hashed
// as 64 bytes, and empty input still hashes the zero block. Both intermediate buffers are wiped,
// as the input may be a shared secret. Changing any step changes the ECIES keys.
platform::Bytes ORVOCryptoFunctions::generateBetterHashForInputData(const platform::Bytes& inputData) {
    platform::Bytes padded(32 + inputData.size(), 0);
    std::copy(inputData.begin(), inputData.end(), padded.begin() + 32);
    platform::Bytes first = security::detail::sha256(padded);
    security::detail::cleanse(padded);
    platform::Bytes second = security::detail::sha256(first);
    security::detail::cleanse(first);
    return second;
}

// The status is kept as the error's code whether or not it has a text of its own here; unlisted
// values get a description that includes the number.
platform::ErrorPtr ORVOCryptoFunctions::errorFromStatus(std::int32_t status) {
    std::string description;
    switch (status) {
        case -4300:
            description = "Illegal parameter value.";
            break;
        case -4301:
            description = "Insufficent buffer provided for specified operation.";
            break;
        case -4302:
            description = "Memory allocation failure.";
            break;
        case -4303:
            description = "Input size was not aligned properly.";
            break;
        case -4304:
            description = "Input data did not decode or decrypt properly.";
            break;
        case -4305:
            description = "Function not implemented for the current algorithm.";
            break;
        case -4306:
            description = "Overflow error.";
            break;
        case -4307:
            description = "RNG failure.";
            break;
        default:
            description = platform::format("Unknown error. [status = %@]", platform::Value(status));
            break;
    }
    return platform::Error::withDescription(ORVOCryptoFunctionsErrorDomain, status, std::move(description));
}

// The key here is a single SHA-256 of the shared secret, cut to 16 bytes, not the double hash used
// for ECIES. It therefore does not open the envelopes ECIESEncryptData() makes; it expects bare
// cipher text, with the peer key and IV supplied separately.
std::optional<platform::Bytes> ORVOCryptoFunctions::decryptData(const platform::Bytes& cipherData,
                                                                const ORVOErasablePrivateKey& userPrivateKey,
                                                                const ORVOPublicKey& peerPublicKey,
                                                                const std::optional<platform::Bytes>& IV) {
    auto secret = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(userPrivateKey, peerPublicKey);
    if (!secret) {
        return std::nullopt;
    }
    platform::Bytes digest = security::detail::sha256(*secret);
    security::detail::cleanse(*secret);
    if (digest.size() < kAES128KeyLength) {
        return std::nullopt;
    }
    // SHA-256 gives 32 bytes, of which the first 16 are the AES key.
    digest.resize(kAES128KeyLength);
    // There is no error parameter, so a cipher failure is logged here and the caller sees just the
    // empty result.
    platform::ErrorPtr error;
    auto plain = AES128DecryptWithKey(digest, IV, cipherData, &error);
    security::detail::cleanse(digest);
    if (!plain) {
        WDXLogError("ORVOCryptoFunctions: Decryption failed with error %@", error);
        return std::nullopt;
    }
    return plain;
}

ORVOAESGCMEncryptionResponsePtr ORVOCryptoFunctions::encryptPlainData(const platform::Bytes& plainData,
                                                                      const platform::Bytes& aad,
                                                                      const platform::Bytes& key,
                                                                      const platform::Bytes& IV) {
    // encryptPlainText() gets bare pointers and cannot check these lengths itself: it reads 12 IV
    // bytes and 16 key bytes. A longer key is accepted and its first 16 bytes are used.
    if (IV.size() != kGCMIVLength) {
        ORVO_SECURITY_REPORT("[ORVOCryptoFunctions][AESGCM] IV length must be 12");
        return nullptr;
    }
    if (key.size() < kAES128KeyLength) {
        ORVO_SECURITY_REPORT("[ORVOCryptoFunctions][AESGCM] Key length must be at least 16");
        return nullptr;
    }
    // Lengths are passed on as 32-bit signed values, so larger inputs are stopped before the
    // casts.
    if (plainData.size() > INT32_MAX || aad.size() > INT32_MAX) {
        ORVO_SECURITY_REPORT("[ORVOCryptoFunctions][AESGCM] Input too long");
        return nullptr;
    }
    // The cipher text is exactly as long as the plain text, so its buffer is sized to it.
    platform::Bytes cipherText(plainData.size());
    platform::Bytes tag(kGCMTagLength);
    const std::int32_t written =
        encryptPlainText(plainData.data(), static_cast<std::int32_t>(plainData.size()), aad.data(),
                         static_cast<std::int32_t>(aad.size()), key.data(), IV.data(), cipherText.data(), tag.data());
    // Covers both the -1 of a failure, already reported by the callee, and a count that does not
    // fill the buffer.
    if (written < 0 || static_cast<std::size_t>(written) != plainData.size()) {
        return nullptr;
    }
    WDXLogInfo("[ORVOCryptoFunctions][AESGCM] Cipher data Length : %@", platform::Value(written));
    return std::make_shared<ORVOAESGCMEncryptionResponse>(std::move(cipherText), std::move(tag));
}

// Returns the number of cipher text bytes written, or -1. The caller provides room for
// plaintextLength bytes at cipherText and 16 at tag. On failure the buffers may be partly written
// and must not be used.
std::int32_t ORVOCryptoFunctions::encryptPlainText(const std::uint8_t* plaintext, std::int32_t plaintextLength,
                                                   const std::uint8_t* aad, std::int32_t aadLength,
                                                   const std::uint8_t* key, const std::uint8_t* iv,
                                                   std::uint8_t* cipherText, std::uint8_t* tag) {
    platform::EvpCipherCtxPtr context(EVP_CIPHER_CTX_new());
    if (!context) {
        ORVO_SECURITY_REPORT("[AESGCM] Failed to initialize context");
        return -1;
    }
    auto fail = [](const char* description) {
        ORVO_SECURITY_REPORT("[AESGCM] %@", description);
        return -1;
    };
    // Null is accepted for the plain text, cipher text and AAD when their length is 0, which is
    // what an empty vector's data() may give. Key, IV and tag are needed in every case.
    if (plaintextLength < 0 || aadLength < 0 || !key || !iv || !tag ||
        (plaintextLength > 0 && (!plaintext || !cipherText)) || (aadLength > 0 && !aad)) {
        return fail("Illegal parameter value");
    }
    const EVP_CIPHER* cipher = aes128GCM();
    // The first call selects the cipher and the second sets key and IV. No IV length is set
    // between them, so GCM's default of 12 bytes applies.
    if (!cipher || EVP_EncryptInit_ex(context.get(), cipher, nullptr, nullptr, nullptr) != 1) {
        return fail("Failed to initialize encryption operation");
    }
    if (EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key, iv) != 1) {
        return fail("Failed to initialize key and IV");
    }
    int length = 0;
    // A null output pointer tells OpenSSL that this is additional data, to be authenticated but
    // not encrypted. It has to go in before any plain text.
    if (aadLength > 0 && EVP_EncryptUpdate(context.get(), nullptr, &length, aad, aadLength) != 1) {
        return fail("Failed to encrypt AAD data");
    }
    // Stays 0 for empty plain text, which is a valid call: the result is then just a tag over the
    // additional data.
    int written = 0;
    if (plaintextLength > 0 &&
        EVP_EncryptUpdate(context.get(), cipherText, &written, plaintext, plaintextLength) != 1) {
        return fail("Failed to encrypt plaintext");
    }
    std::uint8_t finalBlock[kAESBlockLength];
    // GCM adds no bytes at the end; anything else would not fit the caller's buffer.
    if (EVP_EncryptFinal_ex(context.get(), finalBlock, &length) != 1 || length != 0) {
        return fail("Failed to complete encryption");
    }
    // The tag exists only once EVP_EncryptFinal_ex has succeeded, so this must come last.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGCMTagLength), tag) != 1) {
        return fail("Failed to get tag data");
    }
    return written;
}
