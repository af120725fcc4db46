/*
 * Turns payloads into length-prefixed frames and converts the 4-byte length in both directions.
 * Encoding is done once, in the variant that fills a caller's buffer; the one returning an
 * optional wraps it with a fresh buffer. The length is built and read by shifting, so the result
 * does not depend on the host's byte order.
 */
#include "door/protocol/DoorFrameHelpers.h"

#include <limits>

const std::uint32_t WDXDoorFrameLengthLength = 4;

platform::Bytes wdx_dataByAppendingData(std::span<const std::uint8_t> data, std::span<const std::uint8_t> other) {
    platform::Bytes out;
    out.reserve(data.size() + other.size());
    out.insert(out.end(), data.begin(), data.end());
    out.insert(out.end(), other.begin(), other.end());
    return out;
}

namespace {
// Needs room for 4 bytes at `at`; 258 (0x00000102) is written as 00 00 01 02.
void putBigEndian32(std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}
}  // namespace

std::optional<platform::Bytes> wdx_dataWithBigEndianEncodingOfUnsignedInteger(std::uint64_t value) {
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    platform::Bytes out(4);
    putBigEndian32(out.data(), static_cast<std::uint32_t>(value));
    return out;
}

std::optional<std::uint32_t> wdx_interpretAsBigEndianUnsignedInteger(std::span<const std::uint8_t> data) {
    if (data.size() != 4) return std::nullopt;
    // Each byte is widened to unsigned 32 bits first, so a leading byte of 0x80 or more does not
    // shift into an int's sign bit.
    return (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) |
           std::uint32_t{data[3]};
}

std::optional<platform::Bytes> wdx_encodeAsDoorFrame(std::span<const std::uint8_t> payload) {
    platform::Bytes out;
    if (!wdx_encodeAsDoorFrameInto(payload, out)) return std::nullopt;
    return out;
}

bool wdx_encodeAsDoorFrameInto(std::span<const std::uint8_t> payload, platform::Bytes& out) {
    if (payload.size() > std::numeric_limits<std::uint32_t>::max()) return false;
    // The payload must not point into `out`, as the resize may move its storage. A 5-byte payload
    // gives 9 bytes: 00 00 00 05, then the payload.
    out.resize(WDXDoorFrameLengthLength + payload.size());
    putBigEndian32(out.data(), static_cast<std::uint32_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), out.begin() + WDXDoorFrameLengthLength);
    return true;
}
