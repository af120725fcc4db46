#include "security/ORVORSA.h"

#include "platform/core/UTF8.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "foundation/WDXLog.h"
#include "platform/core/SecretBytes.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/Keychain.h"
#include "security/detail/CryptoHelpers.h"

namespace {

constexpr std::array<std::uint8_t, 15> kRSAAlgorithmIdentifier = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                                                  0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
constexpr std::size_t kPKCS1Overhead = 11;     // the piece size's margin below the block size
constexpr std::size_t kOAEPSHA1Overhead = 42;  // 2 × SHA-1 length + 2

constexpr std::string_view kPublicBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPublicEnd = "-----END PUBLIC KEY-----";
constexpr std::string_view kRSAPrivateBegin = "-----BEGIN RSA PRIVATE KEY-----";
constexpr std::string_view kRSAPrivateEnd = "-----END RSA PRIVATE KEY-----";
constexpr std::string_view kPrivateBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kPrivateEnd = "-----END PRIVATE KEY-----";

// Skips a DER length at `index` by the short rule: a byte above 0x80 is
// followed by (byte − 0x80) more length bytes, otherwise it is the length.
bool skipLength(const platform::Bytes& der, std::size_t& index) {
    if (index >= der.size()) {
        return false;
    }
    const std::uint8_t first = der[index];
    index += first > 0x80 ? static_cast<std::size_t>(first - 0x80) + 1 : 1;
    return index <= der.size();
}

// The key text's base64 body: between the PEM lines when both occur (in
// that order), blanks, tabs and line ends removed, decoded leniently.
std::optional<platform::Bytes> keyBody(std::string_view text, std::string_view begin, std::string_view end) {
    if (text.size() > ORVORSA::kMaxKeyTextLength) {
        return std::nullopt;
    }
    if (auto start = text.find(begin); start != std::string_view::npos) {
        const std::size_t bodyStart = start + begin.size();
        if (auto stop = text.find(end, bodyStart); stop != std::string_view::npos) {
            text = text.substr(bodyStart, stop - bodyStart);
        }
    }
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n' && c != '\t' && c != ' ') {
            compact.push_back(c);
        }
    }
    return security::detail::base64DecodeIgnoringUnknownCharacters(compact);
}

platform::EvpPkeyCtxPtr oaepContext(EVP_PKEY* key, bool encrypt) {
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context || (encrypt ? EVP_PKEY_encrypt_init(context.get()) : EVP_PKEY_decrypt_init(context.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
        EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha1()) != 1 ||
        EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha1()) != 1) {
        return nullptr;
    }
    return context;
}

platform::Mutex gKeychainMutex;
std::shared_ptr<platform::Keychain> gKeychain CS_GUARDED_BY(gKeychainMutex);

// Replaces the tag's item with the key bytes and reads it back, as an import
// into the platform's keychain does: delete, add, look up. The bytes read
// back are the imported key; nil when the keychain refuses a step.
std::optional<platform::SecretBytes> storeKeyItem(const char* tag, const platform::Bytes& pkcs1) {
    auto keychain = ORVORSA::keychain();
    (void)keychain->remove(ORVORSA::kKeychainService, tag);
    platform::KeychainItem item;
    item.service = ORVORSA::kKeychainService;
    item.account = tag;
    item.data = pkcs1;
    platform::ErrorPtr error;
    const auto status = keychain->add(item, &error);
    platform::secureWipe(item.data);
    if (status != platform::KeychainStatus::Success && status != platform::KeychainStatus::DuplicateItem) {
        WDXLogError("Could not store the RSA key item %s: status %d", tag, static_cast<int>(status));
        return std::nullopt;
    }
    platform::Bytes stored;
    if (keychain->copyData(ORVORSA::kKeychainService, tag, &stored) != platform::KeychainStatus::Success) {
        platform::secureWipe(stored);
        return std::nullopt;
    }
    return platform::SecretBytes(std::move(stored));
}

}  // namespace

std::shared_ptr<platform::Keychain> ORVORSA::keychain() {
    platform::MutexLock lock(gKeychainMutex);
    return gKeychain ? gKeychain : platform::Keychain::defaultKeychain();
}

void ORVORSA::setKeychain(std::shared_ptr<platform::Keychain> keychain) {
    platform::MutexLock lock(gKeychainMutex);
    gKeychain = std::move(keychain);
}

std::optional<platform::Bytes> ORVORSA::stripPublicKeyHeader(const platform::Bytes& der) {
    if (der.empty() || der[0] != 0x30) {
        return std::nullopt;
    }
    std::size_t index = 1;
    if (!skipLength(der, index) || der.size() - index < kRSAAlgorithmIdentifier.size() ||
        !std::equal(kRSAAlgorithmIdentifier.begin(), kRSAAlgorithmIdentifier.end(), der.begin() + index)) {
        return std::nullopt;
    }
    index += kRSAAlgorithmIdentifier.size();
    if (index >= der.size() || der[index] != 0x03) {
        return std::nullopt;
    }
    ++index;
    if (!skipLength(der, index) || index >= der.size() || der[index] != 0x00) {
        return std::nullopt;
    }
    ++index;
    return platform::Bytes(der.begin() + index, der.end());
}

std::optional<platform::Bytes> ORVORSA::stripPrivateKeyHeader(const platform::Bytes& der) {
    constexpr std::size_t kOctetStringOffset = 22;
    if (der.size() < kOctetStringOffset + 2 || der[kOctetStringOffset] != 0x04) {
        return std::nullopt;
    }
    std::size_t index = kOctetStringOffset + 1;
    std::size_t length = der[index++];
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > sizeof(std::uint32_t) || der.size() < index + count) {
            return std::nullopt;
        }
        length = 0;
        for (std::size_t k = 0; k < count; ++k) {
            length = (length << 8) | der[index++];
        }
    }
    if (length > der.size() - index) {
        return std::nullopt;
    }
    return platform::Bytes(der.begin() + static_cast<std::ptrdiff_t>(index),
                           der.begin() + static_cast<std::ptrdiff_t>(index + length));
}

ORVORSAKeyRef ORVORSA::addPublicKey(std::string_view key) {
    auto body = keyBody(key, kPublicBegin, kPublicEnd);
    auto pkcs1 = body ? stripPublicKeyHeader(*body) : std::nullopt;
    if (!pkcs1 || pkcs1->empty()) {
        return nullptr;
    }
    auto stored = storeKeyItem(kPublicKeyTag, *pkcs1);
    if (!stored || stored->empty()) {
        return nullptr;
    }
    const unsigned char* cursor = stored->data();
    return ORVORSAKeyRef(d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(stored->size())));
}

ORVORSAKeyRef ORVORSA::addPrivateKey(std::string_view key) {
    const bool rsaLabel = key.find(kRSAPrivateBegin) != std::string_view::npos;
    auto body = rsaLabel ? keyBody(key, kRSAPrivateBegin, kRSAPrivateEnd) : keyBody(key, kPrivateBegin, kPrivateEnd);
    auto pkcs1 = body ? stripPrivateKeyHeader(*body) : std::nullopt;
    if (body) {
        security::detail::cleanse(*body);
    }
    if (!pkcs1 || pkcs1->empty()) {
        return nullptr;
    }
    auto stored = storeKeyItem(kPrivateKeyTag, *pkcs1);
    security::detail::cleanse(*pkcs1);
    if (!stored || stored->empty()) {
        return nullptr;
    }
    const unsigned char* cursor = stored->data();
    return ORVORSAKeyRef(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, static_cast<long>(stored->size())));
}

std::optional<platform::Bytes> ORVORSA::encryptDataWithKeyRef(const platform::Bytes& data, ORVORSAKeyRef keyRef) {
    if (!keyRef) {
        return std::nullopt;
    }
    const int size = EVP_PKEY_get_size(keyRef.get());
    if (size <= static_cast<int>(kPKCS1Overhead)) {
        WDXLogError("SecKeyEncrypt fail. Error Code: %d", kStatusParam);
        return std::nullopt;
    }
    const std::size_t blockSize = static_cast<std::size_t>(size);
    const std::size_t pieceSize = blockSize - kPKCS1Overhead;
    platform::Bytes result;
    if (data.empty()) {
        return result;
    }
    auto context = oaepContext(keyRef.get(), true);
    if (!context) {
        WDXLogError("SecKeyEncrypt fail. Error Code: %d", kStatusInternalComponent);
        return std::nullopt;
    }
    platform::Bytes block(blockSize);
    for (std::size_t offset = 0; offset < data.size(); offset += pieceSize) {
        const std::size_t piece = std::min(pieceSize, data.size() - offset);
        // One OAEP block holds at most block size − 42 bytes: a longer piece is refused up front.
        if (piece > blockSize - kOAEPSHA1Overhead) {
            WDXLogError("SecKeyEncrypt fail. Error Code: %d", kStatusParam);
            return std::nullopt;
        }
        std::size_t written = block.size();
        if (EVP_PKEY_encrypt(context.get(), block.data(), &written, data.data() + offset, piece) != 1) {
            WDXLogError("SecKeyEncrypt fail. Error Code: %d", kStatusInternalComponent);
            return std::nullopt;
        }
        result.insert(result.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
    }
    return result;
}

std::optional<platform::Bytes> ORVORSA::decryptDataWithKeyRef(const platform::Bytes& data, ORVORSAKeyRef keyRef) {
    if (!keyRef) {
        return std::nullopt;
    }
    const int size = EVP_PKEY_get_size(keyRef.get());
    if (size <= 0 || data.empty() || data.size() % static_cast<std::size_t>(size) != 0) {
        WDXLogError("SecKeyDecrypt fail. Error Code: %d", kStatusParam);
        return std::nullopt;
    }
    const std::size_t blockSize = static_cast<std::size_t>(size);
    auto context = oaepContext(keyRef.get(), false);
    if (!context) {
        WDXLogError("SecKeyDecrypt fail. Error Code: %d", kStatusInternalComponent);
        return std::nullopt;
    }
    platform::Bytes result;
    platform::Bytes block(blockSize);
    for (std::size_t offset = 0; offset < data.size(); offset += blockSize) {
        std::size_t written = block.size();
        if (EVP_PKEY_decrypt(context.get(), block.data(), &written, data.data() + offset, blockSize) != 1) {
            security::detail::cleanse(block);
            security::detail::cleanse(result);
            WDXLogError("SecKeyDecrypt fail. Error Code: %d", kStatusInternalComponent);
            return std::nullopt;
        }
        result.insert(result.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(written));
    }
    security::detail::cleanse(block);
    return result;
}

std::optional<platform::Bytes> ORVORSA::encryptDataPublicKey(const platform::Bytes& data, std::string_view publicKey) {
    auto key = addPublicKey(publicKey);
    return key ? encryptDataWithKeyRef(data, std::move(key)) : std::nullopt;
}

std::optional<platform::Bytes> ORVORSA::encryptDataPrivateKey(const platform::Bytes& data,
                                                              std::string_view privateKey) {
    auto key = addPrivateKey(privateKey);
    return key ? encryptDataWithKeyRef(data, std::move(key)) : std::nullopt;
}

std::optional<platform::Bytes> ORVORSA::decryptDataPublicKey(const platform::Bytes& data, std::string_view publicKey) {
    auto key = addPublicKey(publicKey);
    return key ? decryptDataWithKeyRef(data, std::move(key)) : std::nullopt;
}

std::optional<platform::Bytes> ORVORSA::decryptDataPrivateKey(const platform::Bytes& data,
                                                              std::string_view privateKey) {
    auto key = addPrivateKey(privateKey);
    return key ? decryptDataWithKeyRef(data, std::move(key)) : std::nullopt;
}

namespace {

std::optional<std::string> encryptString(std::string_view text,
                                         std::optional<platform::Bytes> (*encrypt)(const platform::Bytes&,
                                                                                   std::string_view),
                                         std::string_view key) {
    auto cipher = encrypt(platform::Bytes(text.begin(), text.end()), key);
    if (!cipher) {
        return std::nullopt;
    }
    return security::detail::base64Encode(*cipher);
}

std::optional<std::string> decryptString(std::string_view text,
                                         std::optional<platform::Bytes> (*decrypt)(const platform::Bytes&,
                                                                                   std::string_view),
                                         std::string_view key) {
    auto cipher = security::detail::base64DecodeIgnoringUnknownCharacters(text);
    if (!cipher) {
        return std::nullopt;
    }
    auto plain = decrypt(*cipher, key);
    if (!plain || !platform::isValidUTF8(*plain)) {
        return std::nullopt;
    }
    return std::string(plain->begin(), plain->end());
}

}  // namespace

std::optional<std::string> ORVORSA::encryptStringPublicKey(std::string_view text, std::string_view publicKey) {
    return encryptString(text, &ORVORSA::encryptDataPublicKey, publicKey);
}

std::optional<std::string> ORVORSA::encryptStringPrivateKey(std::string_view text, std::string_view privateKey) {
    return encryptString(text, &ORVORSA::encryptDataPrivateKey, privateKey);
}

std::optional<std::string> ORVORSA::decryptStringPublicKey(std::string_view text, std::string_view publicKey) {
    return decryptString(text, &ORVORSA::decryptDataPublicKey, publicKey);
}

std::optional<std::string> ORVORSA::decryptStringPrivateKey(std::string_view text, std::string_view privateKey) {
    return decryptString(text, &ORVORSA::decryptDataPrivateKey, privateKey);
}
