#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "security/detail/KeyHandles.h"

namespace security::detail {

bool isP256Key(const evp_pkey_st* key) {
    if (!key || !EVP_PKEY_is_a(key, "EC")) return false;
    char group[64] = {0};
    std::size_t length = 0;
    return EVP_PKEY_get_group_name(key, group, sizeof group, &length) == 1 && std::strcmp(group, "prime256v1") == 0;
}

std::optional<platform::Bytes> p256SharedSecret(evp_pkey_st* privateKey, evp_pkey_st* peerKey) {
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 || EVP_PKEY_derive_set_peer(context.get(), peerKey) != 1 ||
        EVP_PKEY_derive(context.get(), nullptr, &length) != 1 || length != 32)
        return std::nullopt;
    platform::Bytes secret(length);
    if (EVP_PKEY_derive(context.get(), secret.data(), &length) != 1 || length != 32) {
        OPENSSL_cleanse(secret.data(), secret.size());
        return std::nullopt;
    }
    return secret;
}

}  // namespace security::detail
