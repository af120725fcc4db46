/*
 * Builds the signed token that accompanies a card request. The claims are written by hand as JSON
 * text, encoded, joined to a fixed header and signed, and the signature is appended as the third
 * part. Signing takes one of two routes: with a nonce prepared earlier, or through signES256,
 * where libcrypto draws the nonce itself. Both routes end in the same 64-byte raw signature form.
 * A failure at any step gives an empty result, never a partial token.
 */
#include "cards/detail/CardJWTGenerator.h"

#include <openssl/ecdsa.h>
#include <openssl/evp.h>

#include <cmath>
#include <cstring>

#include "cards/detail/ES256Nonce.h"
#include "foundation/WDXLog.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "security/detail/KeyHandles.h"

namespace cards::detail {

namespace {

// A JSON string as the card service writes it itself: the platform's
// escaping except that "/" stays as it is.
std::optional<std::string> jsonString(const std::string& text) {
    platform::json::WriteOptions options;
    // A bare string is not an object or array, so the writer must be told to accept it as a
    // top-level value.
    options.fragmentsAllowed = true;
    auto written = platform::json::write(platform::Value(text), options);
    if (!written) return std::nullopt;
    std::string out;
    out.reserve(written->size());
    for (std::size_t i = 0; i < written->size(); ++i) {
        char c = (*written)[i];
        // Escapes are consumed as pairs, so the second backslash of an escaped backslash is never
        // taken for the start of a new escape. Example: the text \/ is written as \\\/ and comes
        // out as \\/ because the first pair is kept and only the second loses its backslash.
        if (c == '\\' && i + 1 < written->size()) {
            char next = (*written)[i + 1];
            if (next != '/') out += c;
            out += next;
            ++i;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

// The text is concatenated rather than written from a map so that the claim order is fixed. Card
// "c1", exp 1300 and key "K" give {"cardID":"c1","exp":1300,"clientPublicKey":"K"}.
std::optional<std::string> CardJWTGenerator::claimsText(const std::string& cardID, std::int64_t exp,
                                                        const std::string& clientPublicKey) {
    auto card = jsonString(cardID);
    auto key = jsonString(clientPublicKey);
    if (!card || !key) return std::nullopt;
    return "{\"cardID\":" + *card + ",\"exp\":" + std::to_string(exp) + ",\"clientPublicKey\":" + *key + "}";
}

std::optional<std::string> CardJWTGenerator::generateJWTUsingCardID(const std::string& cardID,
                                                                    const std::string& clientPublicKey,
                                                                    const ORVOErasablePrivateKey& signingKey,
                                                                    double lifetimeSeconds, platform::Date now) {
    return generateJWTUsingCardID(cardID, clientPublicKey, signingKey, lifetimeSeconds, now, nullptr);
}

std::optional<std::string> CardJWTGenerator::generateJWTUsingCardID(const std::string& cardID,
                                                                    const std::string& clientPublicKey,
                                                                    const ORVOErasablePrivateKey& signingKey,
                                                                    double lifetimeSeconds, platform::Date now,
                                                                    std::unique_ptr<ES256Nonce> nonce) {
    // The protected header is always {"alg":"ES256"}.
    static const std::string header = platform::base64UrlEncode(std::string_view("{\"alg\":\"ES256\"}"));
    // NaN, infinite and negative lifetimes fall back to 300 seconds, which also keeps non-finite
    // values out of the integer conversion below. Zero is accepted and makes the token expire in
    // the current second.
    if (!std::isfinite(lifetimeSeconds) || lifetimeSeconds < 0) lifetimeSeconds = kDefaultLifetimeSeconds;
    // Rounds down: now 1000.7 with a lifetime of 300 gives 1300.7 and so exp 1300.
    const auto exp = static_cast<std::int64_t>(std::floor(now.secondsSince1970 + lifetimeSeconds));
    auto claims = claimsText(cardID, exp, clientPublicKey);
    if (!claims) {
        WDXLogError("Card JWS not built: the card ID is not valid text");
        return std::nullopt;
    }
    // The signature covers the encoded text exactly as it is sent, so the same string must be used
    // for signing and for the final token.
    const std::string signingInput = header + "." + platform::base64UrlEncode(*claims);
    std::optional<platform::Bytes> signature;
    // The nonce is moved into the signing call so it cannot serve twice: two different messages
    // signed with one ECDSA nonce reveal the private key.
    if (nonce) {
        auto pkey = security::detail::evpKey(signingKey);
        signature = ES256Nonce::sign(std::move(nonce), pkey.get(), signingInput);
    } else {
        signature = signES256(signingKey, signingInput);
    }
    if (!signature) {
        WDXLogError("Card JWS not built: signing with the device key failed");
        return std::nullopt;
    }
    return signingInput + "." + platform::base64UrlEncode(*signature);
}

std::optional<platform::Bytes> CardJWTGenerator::signES256(const ORVOErasablePrivateKey& key,
                                                           std::string_view message) {
    auto pkey = security::detail::evpKey(key);
    if (!pkey || !EVP_PKEY_is_a(pkey.get(), "EC")) return std::nullopt;
    char group[64] = {0};
    std::size_t groupLength = 0;
    // "prime256v1" is libcrypto's name for P-256. Without this test a key on another curve would
    // be signed with, though ES256 allows only this one.
    if (EVP_PKEY_get_group_name(pkey.get(), group, sizeof group, &groupLength) != 1 ||
        std::strcmp(group, "prime256v1") != 0) {
        return std::nullopt;
    }
    platform::EvpMdCtxPtr context(EVP_MD_CTX_new());
    std::size_t length = 0;
    // The first EVP_DigestSign call has no output buffer and only reports the largest size the
    // signature can have.
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return std::nullopt;
    }
    platform::Bytes der(length);
    if (EVP_DigestSign(context.get(), der.data(), &length, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) != 1) {
        return std::nullopt;
    }
    // DER signatures vary in length with the values of R and S, so the buffer is cut to the length
    // the second call reported before it is parsed.
    der.resize(length);
    // d2i_ECDSA_SIG advances the pointer it is given, hence a separate variable.
    const unsigned char* p = der.data();
    platform::EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    return ES256Nonce::rawSignature(sig.get());
}

}  // namespace cards::detail
