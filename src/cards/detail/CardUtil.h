// CardUtil: turns a card's encrypted sensitive value into text once a shared
// secret with the server's key has been agreed: AES-128 in counter mode
// under the first 16 bytes of SHA-256 of the secret, with the answer's IV.
// Class operations without state; any thread.
#pragma once

#include <optional>
#include <string>

#include "platform/core/Value.h"

namespace cards::detail {

class CardUtil {
public:
    // The plaintext as UTF-8 text; empty without a secret, when the decryption
    // fails (ERROR line with the error) or when the plaintext is not UTF-8.
    static std::optional<std::string> decryptedDataUsingSecret(const std::optional<platform::Bytes>& secret,
                                                               const platform::Bytes& data,
                                                               const std::optional<platform::Bytes>& IV);
};

}  // namespace cards::detail
