// ORVOCryptoFunctions: the symmetric primitives of the system and the one
// hybrid scheme built from them: AES-128 in counter mode, PBKDF2 with
// HMAC-SHA1, AES-128-GCM with a separate tag, ECIES for a server's P-256 key,
// and the ECDH decryption of card values. Class operations without state;
// any thread.
//
// AES-128-CTR as every user relies on it: only the first 16 bytes of the key
// are used, a missing IV means sixteen zero bytes, the 16-byte IV is the
// initial counter block incremented as one big-endian number, and the
// output is exactly as long as the input.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"
#include "security/ORVOAESGCMEncryptionResponse.h"
#include "security/ORVOECKeyPair.h"

CARDSERVICES_API_BEGIN

// "ORVOCryptoFunctionsErrorDomain": code = the status, user info = its description.
extern const char* const ORVOCryptoFunctionsErrorDomain;

class ORVOCryptoFunctions {
public:
    enum class Operation : std::uint32_t { Encrypt = 0, Decrypt = 1 };

    // Statuses of the domain.
    static constexpr std::int32_t kStatusParamError = -4300;
    static constexpr std::int32_t kStatusMemoryFailure = -4302;
    static constexpr std::int32_t kStatusRNGFailure = -4307;
    static constexpr std::int32_t kStatusUnspecifiedError = -4308;

    // Keys need at least 16 bytes and a given IV at least 16 bytes; shorter
    // ones fail with -4300 ("Illegal parameter value."). Nil with the error on failure.
    static std::optional<platform::Bytes> AES128EncryptWithKey(const platform::Bytes& key,
                                                               const std::optional<platform::Bytes>& IV,
                                                               const platform::Bytes& inputData,
                                                               platform::ErrorPtr* error = nullptr);
    static std::optional<platform::Bytes> AES128DecryptWithKey(const platform::Bytes& key,
                                                               const std::optional<platform::Bytes>& IV,
                                                               const platform::Bytes& inputData,
                                                               platform::ErrorPtr* error = nullptr);
    static std::optional<platform::Bytes> AES128Operation(Operation operation, const platform::Bytes& key,
                                                          const std::optional<platform::Bytes>& IV,
                                                          const platform::Bytes& inputData,
                                                          platform::ErrorPtr* error = nullptr);

    // PBKDF2-HMAC-SHA1, 10,000 iterations, over the password's UTF-8 bytes: 16 bytes.
    static std::optional<platform::Bytes> AES128KeyFromPassword(std::string_view password, const platform::Bytes& salt,
                                                                platform::ErrorPtr* error = nullptr);
    // The common body: PBKDF2-HMAC-SHA1 with any iteration count (at least 1) and output length (at least 1).
    static std::optional<platform::Bytes> PBKDF2WithHMACSHA1(const platform::Bytes& password,
                                                             const platform::Bytes& salt, std::uint32_t iterations,
                                                             std::size_t length, platform::ErrorPtr* error = nullptr);

    // ECIES envelope for the recipient's DER SubjectPublicKeyInfo, with a fresh sender pair.
    static std::optional<platform::Bytes> ECIESEncryptData(const platform::Bytes& data,
                                                           const platform::Bytes& publicKey,
                                                           platform::ErrorPtr* error = nullptr);
    // ECIES envelope with the given sender pair: version 1 (2 bytes), the
    // recipient key's 3-byte identifier, the sender key's DER length (2
    // bytes) and DER, the 16-byte MAC, the AES-128-CTR cipher text.
    static std::optional<platform::Bytes> ECIESEncryptData(const platform::Bytes& data,
                                                           const platform::Bytes& serverPublicKey,
                                                           const ORVOECKeyPair& userKeyPair,
                                                           platform::ErrorPtr* error = nullptr);

    // SHA-256 of SHA-256 of (32 zero bytes followed by the input).
    static platform::Bytes generateBetterHashForInputData(const platform::Bytes& inputData);

    static platform::ErrorPtr errorFromStatus(std::int32_t status);

    // ECDH with the peer, key = first 16 bytes of SHA-256 of the secret,
    // AES-128-CTR with the IV. Nil when there is no secret or the decryption fails.
    static std::optional<platform::Bytes> decryptData(const platform::Bytes& cipherData,
                                                      const ORVOErasablePrivateKey& userPrivateKey,
                                                      const ORVOPublicKey& peerPublicKey,
                                                      const std::optional<platform::Bytes>& IV);

    // AES-128-GCM with a 16-byte key (the first 16 bytes of a longer one) and
    // a 12-byte IV, any plain-text length; null after a report on bad input or failure.
    static ORVOAESGCMEncryptionResponsePtr encryptPlainData(const platform::Bytes& plainData,
                                                            const platform::Bytes& aad, const platform::Bytes& key,
                                                            const platform::Bytes& IV);
    // The raw form: the caller provides a 16-byte key, a 12-byte IV, a
    // cipher-text buffer of plaintextLength bytes and a 16-byte tag buffer.
    // Answers the number of cipher-text bytes written, or -1.
    static std::int32_t encryptPlainText(const std::uint8_t* plaintext, std::int32_t plaintextLength,
                                         const std::uint8_t* aad, std::int32_t aadLength, const std::uint8_t* key,
                                         const std::uint8_t* iv, std::uint8_t* cipherText, std::uint8_t* tag);
};

CARDSERVICES_API_END
