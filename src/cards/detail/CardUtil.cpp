/*
 * Derives a content key from an agreed secret and uses it to decrypt a card value into text,
 * wiping the working buffers afterwards.
 */
#include "cards/detail/CardUtil.h"

#include <openssl/crypto.h>

#include "foundation/DataAdditions.h"
#include "foundation/WDXLog.h"
#include "security/ORVOCryptoFunctions.h"

namespace cards::detail {

std::optional<std::string> CardUtil::decryptedDataUsingSecret(const std::optional<platform::Bytes>& secret,
                                                              const platform::Bytes& data,
                                                              const std::optional<platform::Bytes>& IV) {
    if (!secret) return std::nullopt;
    platform::Bytes key = orvo_SHA256(*secret);
    // SHA-256 gives 32 bytes; AES-128 takes 16.
    key.resize(16);
    platform::ErrorPtr error;
    auto plain = ORVOCryptoFunctions::AES128DecryptWithKey(key, IV, data, &error);
    // Wiped before the result is tested, so the failure path is covered too.
    OPENSSL_cleanse(key.data(), key.size());
    if (!plain) {
        WDXLogError("Failed to decrypt data with error [ %@ ]", error);
        return std::nullopt;
    }
    auto text = wdx_stringUsingUTF8Encoding(*plain);
    // The returned text is a separate copy that the caller must look after.
    OPENSSL_cleanse(plain->data(), plain->size());
    return text;
}

}  // namespace cards::detail
