// ORVORSA: RSA keys given as PEM or base64 text, and RSA-OAEP (SHA-1)
// encryption and decryption with them. Class operations only. Every import
// replaces the keychain item of its kind (service "ORVORSA", account
// "RSAUtil_PubKey" or "RSAUtil_PrivKey", the PKCS#1 DER as data, default
// accessibility; encrypted at rest like every keychain item), and the key
// handed to the caller is the one read back from that item. Imports of one
// kind at the same time may replace each other's item.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {
class Keychain;
}

// A key reference owned by its holder; the operations that take one by value consume it.
using ORVORSAKeyRef = platform::EvpPkeyPtr;

class ORVORSA {
public:
    // Statuses in the ERROR lines of failed encryptions and decryptions.
    static constexpr int kStatusParam = -50;                // input of the wrong size for the key
    static constexpr int kStatusInternalComponent = -2070;  // libcrypto refused the operation

    // Longest key text accepted for import.
    static constexpr std::size_t kMaxKeyTextLength = 16 * 1024;

    // The keychain items of the last imported keys.
    static constexpr const char* kKeychainService = "ORVORSA";
    static constexpr const char* kPublicKeyTag = "RSAUtil_PubKey";
    static constexpr const char* kPrivateKeyTag = "RSAUtil_PrivKey";
    // The keychain the imports use: the one set here, else the framework's default keychain.
    static std::shared_ptr<platform::Keychain> keychain();
    static void setKeychain(std::shared_ptr<platform::Keychain> keychain);

    // The inner PKCS#1 RSAPublicKey of a DER SubjectPublicKeyInfo with the
    // rsaEncryption algorithm; empty when the bytes are not laid out so.
    static std::optional<platform::Bytes> stripPublicKeyHeader(const platform::Bytes& der);
    // The inner PKCS#1 RSAPrivateKey of a DER PKCS#8 PrivateKeyInfo whose
    // outer SEQUENCE has a two-byte length; empty when the bytes are not laid out so.
    static std::optional<platform::Bytes> stripPrivateKeyHeader(const platform::Bytes& der);

    // Imports a public key (PEM "PUBLIC KEY" or bare base64 of a
    // SubjectPublicKeyInfo) into its keychain item; null when it does not
    // import or the keychain refuses it.
    static ORVORSAKeyRef addPublicKey(std::string_view key);
    // Imports a private key (PEM "RSA PRIVATE KEY" or "PRIVATE KEY", or bare
    // base64; the body must be PKCS#8); null when it does not import.
    static ORVORSAKeyRef addPrivateKey(std::string_view key);

    // RSA-OAEP (SHA-1) in pieces of (block size − 11) bytes, each giving one
    // block; empty after an ERROR line when a piece fails (any piece longer than
    // block size − 42). Empty input gives empty bytes.
    static std::optional<platform::Bytes> encryptDataWithKeyRef(const platform::Bytes& data, ORVORSAKeyRef keyRef);
    // The mirror of the encryption: the input is whole blocks of the key's
    // size, each opened with RSA-OAEP (SHA-1); empty after an ERROR line when a
    // block fails, the input is not whole blocks, or it is empty.
    static std::optional<platform::Bytes> decryptDataWithKeyRef(const platform::Bytes& data, ORVORSAKeyRef keyRef);

    static std::optional<platform::Bytes> encryptDataPublicKey(const platform::Bytes& data, std::string_view publicKey);
    static std::optional<platform::Bytes> encryptDataPrivateKey(const platform::Bytes& data,
                                                                std::string_view privateKey);
    static std::optional<platform::Bytes> decryptDataPublicKey(const platform::Bytes& data, std::string_view publicKey);
    static std::optional<platform::Bytes> decryptDataPrivateKey(const platform::Bytes& data,
                                                                std::string_view privateKey);

    // Standard base64 (no line breaks) of the encryption of the text's UTF-8 bytes.
    static std::optional<std::string> encryptStringPublicKey(std::string_view text, std::string_view publicKey);
    static std::optional<std::string> encryptStringPrivateKey(std::string_view text, std::string_view privateKey);
    // The decryption of the base64 text (characters outside the alphabet
    // ignored) as UTF-8 text; empty when any step fails or the result is not UTF-8.
    static std::optional<std::string> decryptStringPublicKey(std::string_view text, std::string_view publicKey);
    static std::optional<std::string> decryptStringPrivateKey(std::string_view text, std::string_view privateKey);
};

CARDSERVICES_API_END
