/*
 * Draws random bytes from a replaceable source and builds XOR pairs on top of them.
 * generateSecureXORPairForData gets its random half from generateRandomDataOfLength and its other
 * half from XORData1, so a failing source leaves it without a pair. The source pointer is the only
 * shared state; it is atomic and loaded once per request, so a replacement made during a request
 * applies from the next one.
 */
#include "security/ORVOCryptoUtil.h"

#include <algorithm>
#include <atomic>
#include <climits>

#include <openssl/rand.h>

#include "security/ORVOCryptoFunctions.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/Report.h"

namespace {

std::atomic<ORVOCryptoUtil::RandomSource> gRandomSource{nullptr};

int defaultRandomSource(unsigned char* buffer, int length) { return RAND_bytes(buffer, length); }

constexpr std::int32_t kStatusSuccess = 0;
constexpr std::int32_t kStatusRNGFailure = -4307;

}  // namespace

void ORVOCryptoUtil::setRandomSource(RandomSource source) { gRandomSource.store(source); }

std::optional<platform::Bytes> ORVOCryptoUtil::generateRandomDataOfLength(std::size_t length,
                                                                          platform::ErrorPtr* error) {
    if (length == 0) {
        ORVO_SECURITY_REPORT("Length must be greater than 0");
        platform::setError(error, ORVOCryptoFunctions::errorFromStatus(-4300));
        return std::nullopt;
    }
    RandomSource source = gRandomSource.load();
    if (!source) {
        source = defaultRandomSource;
    }
    platform::Bytes buffer(length, 0);
    bool filled = true;
    // The source takes an int length, so a larger request is filled in pieces of at most INT_MAX
    // bytes: 3 GiB takes 2147483647 bytes and then 1073741825.
    for (std::size_t offset = 0; offset < length && filled;) {
        const int chunk = static_cast<int>(std::min<std::size_t>(length - offset, INT_MAX));
        // Only 1 counts as success, because RAND_bytes can also answer -1, which a plain truth
        // test would accept.
        filled = source(buffer.data() + offset, chunk) == 1;
        offset += static_cast<std::size_t>(chunk);
    }
    const std::int32_t status = filled ? kStatusSuccess : kStatusRNGFailure;
    WDXLogInfo("Result for generating random data : %d", status);
    if (!filled) {
        // Whatever the source left in the buffer is not random: it is dropped, not handed on.
        security::detail::cleanse(buffer);
        ORVO_SECURITY_REPORT("Unable to generate random bytes: %d", status);
        platform::setError(error, ORVOCryptoFunctions::errorFromStatus(status));
        return std::nullopt;
    }
    return buffer;
}

std::optional<platform::Bytes> ORVOCryptoUtil::XORData1(const platform::Bytes& data1, const platform::Bytes& data2) {
    if (data1.size() != data2.size()) {
        PLATFORM_ASSERT_FAILURE("Length of both data segment must be equal for XOR");
        return std::nullopt;
    }
    platform::Bytes out(data1.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = data1[i] ^ data2[i];
    }
    return out;
}

std::optional<std::pair<platform::Bytes, platform::Bytes>> ORVOCryptoUtil::generateSecureXORPairForData(
    const platform::Bytes& data) {
    if (data.empty()) {
        // A request for 0 random bytes is an error, so empty data is answered here with two empty
        // halves.
        return std::pair<platform::Bytes, platform::Bytes>{};
    }
    auto random = generateRandomDataOfLength(data.size());
    if (!random) {
        return std::nullopt;
    }
    // Both inputs have the same length here, so the result holds a value. A data byte 0x5A with a
    // random byte 0xF0 gives 0xAA, and 0xF0 XOR 0xAA gives 0x5A back.
    auto other = XORData1(*random, data);
    return std::pair<platform::Bytes, platform::Bytes>{std::move(*random), std::move(*other)};
}
