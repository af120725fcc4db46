#include "security/ORVOPinVerifier.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <vector>

#include "foundation/StringAdditions.h"
#include "platform/core/Base64.h"
#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOCryptoUtil.h"

using platform::Bytes;

namespace {
constexpr std::uint32_t kMinIterations = 1000;
constexpr std::uint32_t kMaxIterations = 10000000;
constexpr std::size_t kMaxStoredLength = 512;

std::optional<Bytes> derive(std::string_view pin, const Bytes& salt, std::uint32_t iterations) {
    Bytes out(ORVOPinVerifier::kDigestBytes);
    if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), salt.data(), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
        return std::nullopt;
    }
    return out;
}

bool equalInConstantTime(const Bytes& a, const Bytes& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return parts;
}
}  // namespace

std::optional<std::string> ORVOPinVerifier::makeVerifier(std::string_view pin, platform::ErrorPtr* error) {
    auto salt = ORVOCryptoUtil::generateRandomDataOfLength(kSaltBytes, error);
    if (!salt) return std::nullopt;
    auto digest = derive(pin, *salt, kIterations);
    if (!digest) {
        platform::setError(error, ORVOCryptoFunctions::errorFromStatus(ORVOCryptoFunctions::kStatusUnspecifiedError));
        return std::nullopt;
    }
    return std::string(kFormatMarker) + "$" + std::to_string(kIterations) + "$" + platform::base64Encode(*salt) + "$" +
           platform::base64Encode(*digest);
}

ORVOPinVerifier::Result ORVOPinVerifier::verify(std::string_view pin, std::string_view stored, bool* isLegacy) {
    if (isLegacy) *isLegacy = false;
    if (stored.empty() || stored.size() > kMaxStoredLength) return Result::Unreadable;
    auto parts = split(stored, '$');
    if (parts.size() == 1) {
        // The earlier form: base64 of the unsalted SHA-256 of the PIN.
        auto storedDigest = orvo_dataFromBase64String(stored);
        if (!storedDigest || storedDigest->size() != 32) return Result::Unreadable;
        if (isLegacy) *isLegacy = true;
        return equalInConstantTime(orvo_SHA256(pin), *storedDigest) ? Result::Match : Result::Mismatch;
    }
    if (parts.size() != 4 || parts[0] != kFormatMarker) return Result::Unreadable;
    std::uint32_t iterations = 0;
    auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), iterations);
    if (ec != std::errc() || end != parts[1].data() + parts[1].size() || iterations < kMinIterations ||
        iterations > kMaxIterations) {
        return Result::Unreadable;
    }
    auto salt = orvo_dataFromBase64String(parts[2]);
    auto digest = orvo_dataFromBase64String(parts[3]);
    if (!salt || salt->size() < kSaltBytes || salt->size() > 64 || !digest || digest->size() != kDigestBytes) {
        return Result::Unreadable;
    }
    auto entered = derive(pin, *salt, iterations);
    if (!entered) return Result::Unreadable;
    return equalInConstantTime(*entered, *digest) ? Result::Match : Result::Mismatch;
}
