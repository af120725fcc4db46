// The auth data a Door test user sends, made with OpenSSL alone (apart from
// the framework's own signer, which the tests check against it).
#pragma once

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <string_view>

namespace doortest {

// Version byte 1, the first 8 bytes of HMAC-SHA256(secret, "<jid>:<counter>"),
// then that text; base64.
inline std::string versionOneAuthData(std::string_view jid, std::string_view secret, long counter) {
    std::string text = std::string(jid) + ":" + std::to_string(counter);
    unsigned char mac[32];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), mac, &macLength);
    std::string raw = "\x01" + std::string(reinterpret_cast<char*>(mac), 8) + text;
    std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

}  // namespace doortest
