// The Door frame on the wire: a 4-byte big-endian payload length followed by
// that many bytes of JSON text, and the byte-buffer operations that build
// and read it. Out-of-range arguments give nullopt rather than a frame.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The size of a frame's length field.
extern const std::uint32_t WDXDoorFrameLengthLength;

// The receiver's bytes followed by the argument's.
platform::Bytes wdx_dataByAppendingData(std::span<const std::uint8_t> data, std::span<const std::uint8_t> other);
// The 4-byte big-endian form of value; nullopt for 2^32 or more.
std::optional<platform::Bytes> wdx_dataWithBigEndianEncodingOfUnsignedInteger(std::uint64_t value);
// The value of exactly 4 bytes read big-endian; nullopt for any other length.
std::optional<std::uint32_t> wdx_interpretAsBigEndianUnsignedInteger(std::span<const std::uint8_t> data);
// The length header and the payload in one buffer; nullopt for a payload of
// 2^32 bytes or more.
std::optional<platform::Bytes> wdx_encodeAsDoorFrame(std::span<const std::uint8_t> payload);
// The same into `out`, in place of what it held (its storage is reused);
// false, with `out` untouched, for a payload of 2^32 bytes or more.
bool wdx_encodeAsDoorFrameInto(std::span<const std::uint8_t> payload, platform::Bytes& out);

CARDSERVICES_API_END
