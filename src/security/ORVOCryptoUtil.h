// ORVOCryptoUtil: secure random bytes, zero-filled bytes and the XOR of byte
// strings. Class operations without state, except the random source that
// tests may replace.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

class ORVOCryptoUtil {
public:
    // Fills `length` bytes and answers 1 on success, anything else on
    // failure (libcrypto's RAND_bytes is the default).
    using RandomSource = int (*)(unsigned char* buffer, int length);

    // That many bytes from the secure random source. A length of 0 is a
    // caller error; a failing source fails the call (empty, with an error of
    // ORVOCryptoFunctionsErrorDomain, code -4307) and never hands back zeros.
    [[nodiscard]] static std::optional<platform::Bytes> generateRandomDataOfLength(std::size_t length,
                                                                                   platform::ErrorPtr* error = nullptr);
    // The byte-wise XOR; empty after a report when the lengths differ.
    static std::optional<platform::Bytes> XORData1(const platform::Bytes& data1, const platform::Bytes& data2);
    // A random R of the data's length and R XOR the data; empty when no random bytes could be had.
    static std::optional<std::pair<platform::Bytes, platform::Bytes>> generateSecureXORPairForData(
        const platform::Bytes& data);
    static platform::Bytes emptyDataWithNumberOfBytes(std::size_t length) { return platform::Bytes(length, 0); }

    // Replaces the random source process-wide; null restores the default.
    static void setRandomSource(RandomSource source);
};

CARDSERVICES_API_END
