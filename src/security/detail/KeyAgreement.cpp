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
    if (!isP256Key(privateKey) || !isP256Key(peerKey)) return std::nullopt;
    // The peer's point must be a point of the curve other than infinity. On
    // P-256 (cofactor 1) every such point has the group's prime order, so the
    // full check that EVP_PKEY_derive_set_peer would make (a multiplication by
    // the order) adds nothing and costs as much as the agreement itself.
    platform::EvpPkeyCtxPtr check(EVP_PKEY_CTX_new(peerKey, nullptr));
    if (!check || EVP_PKEY_public_check_quick(check.get()) != 1) return std::nullopt;
    platform::EvpPkeyCtxPtr context(EVP_PKEY_CTX_new(privateKey, nullptr));
    std::size_t length = 0;
    if (!context || EVP_PKEY_derive_init(context.get()) != 1 ||
        EVP_PKEY_derive_set_peer_ex(context.get(), peerKey, 0) != 1 ||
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
