/*
 * Zeroes, compares and resizes buffers of secret bytes; a resize wipes the bytes it drops or moves
 * away from.
 */
#include "platform/core/SecretBytes.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace platform {

void secureWipe(void* data, std::size_t size) noexcept {
    if (data && size) OPENSSL_cleanse(data, size);
}

void SecretBytes::resize(std::size_t size) {
    if (size <= bytes_.capacity()) {
        if (size < bytes_.size()) secureWipe(bytes_.data() + size, bytes_.size() - size);
        bytes_.resize(size, 0);
        return;
    }
    // A vector growing by itself would free its old buffer unwiped, so the bytes move by hand:
    // copy first, then wipe.
    Bytes grown(size, 0);
    std::copy(bytes_.begin(), bytes_.end(), grown.begin());
    clear();
    bytes_ = std::move(grown);
}

bool SecretBytes::equals(const Bytes& other) const {
    return bytes_.size() == other.size() && CRYPTO_memcmp(bytes_.data(), other.data(), other.size()) == 0;
}

bool SecretBytes::operator==(const SecretBytes& other) const { return equals(other.bytes_); }

}  // namespace platform
