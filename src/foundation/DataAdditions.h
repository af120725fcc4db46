// Operations on byte buffers: base64 and base64url, SHA-1, SHA-256 and HMAC
// digests (OpenSSL EVP), big-endian integers, text decoding, hexadecimal
// form and the one AES-128-CBC decryption the system needs.
//
// These are the framework's public encodings and digests; other subsystems
// build on them bit for bit. Every operation is a pure function of its
// arguments and may run on any thread; none changes its argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

using ORVOByteSpan = std::span<const std::uint8_t>;

// The platform's HMAC algorithm numbers.
enum ORVOHMACAlgorithm : std::uint32_t {
    ORVOHMACAlgorithmSHA1 = 0,
    ORVOHMACAlgorithmMD5 = 1,
    ORVOHMACAlgorithmSHA256 = 2,
    ORVOHMACAlgorithmSHA384 = 3,
    ORVOHMACAlgorithmSHA512 = 4,
    ORVOHMACAlgorithmSHA224 = 5,
};

// Text encodings for wdx_stringUsingEncoding, with the platform's numbers.
enum WDXStringEncoding : std::uint32_t {
    WDXASCIIStringEncoding = 1,
    WDXJapaneseEUCStringEncoding = 3,
    WDXUTF8StringEncoding = 4,
    WDXISOLatin1StringEncoding = 5,
    WDXShiftJISStringEncoding = 8,
    WDXISOLatin2StringEncoding = 9,
    WDXUnicodeStringEncoding = 10,  // UTF-16: a byte-order mark decides, else big-endian
    WDXWindowsCP1251StringEncoding = 11,
    WDXWindowsCP1252StringEncoding = 12,
    WDXWindowsCP1253StringEncoding = 13,
    WDXWindowsCP1254StringEncoding = 14,
    WDXWindowsCP1250StringEncoding = 15,
    WDXISO2022JPStringEncoding = 21,
    WDXMacOSRomanStringEncoding = 30,
    WDXUTF16BigEndianStringEncoding = 0x90000100,
    WDXUTF16LittleEndianStringEncoding = 0x94000100,
    WDXUTF32StringEncoding = 0x8c000100,  // a byte-order mark decides, else big-endian
    WDXUTF32BigEndianStringEncoding = 0x98000100,
    WDXUTF32LittleEndianStringEncoding = 0x9c000100,
};

// ---------------------------------------------------------------------------
// Encodings.

// Standard base64 (A–Z, a–z, 0–9, "+", "/"), completed with "=" to a multiple
// of four characters, no line breaks.
std::string orvo_base64EncodedString(ORVOByteSpan data);
// The base64 text with "=" removed, "+" turned into "-" and "/" into "_".
std::string orvo_base64URLEncodedString(ORVOByteSpan data);

// Two lower-case hexadecimal digits per byte, no separator; "" when empty.
std::string wdx_hexRepresentation(ORVOByteSpan data);

// The bytes decoded as text in the encoding (returned as UTF-8); nullopt when
// they are not valid in it or the encoding is not one of the above.
std::optional<std::string> wdx_stringUsingEncoding(ORVOByteSpan data, WDXStringEncoding encoding);
std::optional<std::string> wdx_stringUsingUTF8Encoding(ORVOByteSpan data);

// One byte, and big-endian encodings of unsigned integers (most significant first).
platform::Bytes orvo_dataWithUint8(std::uint8_t value);
platform::Bytes orvo_dataWithBigEndianEncodingOfUint16(std::uint16_t value);
platform::Bytes orvo_dataWithBigEndianEncodingOfUint32(std::uint32_t value);
platform::Bytes orvo_dataWithBigEndianEncodingOfUint64(std::uint64_t value);

// ---------------------------------------------------------------------------
// Digests and HMAC.

// The 20-byte SHA-1 and the 32-byte SHA-256 digest of the bytes.
platform::Bytes orvo_SHA1(ORVOByteSpan data);
platform::Bytes orvo_SHA256(ORVOByteSpan data);

// The output length of an HMAC algorithm: 20 for SHA-1, 16 for MD5, 32 for
// SHA-256, 64 for SHA-512. Any other number (SHA-384 and SHA-224 included)
// gives 0 after the WARN line "No known algorithm found for CC algorithm %@,
// so setting the length as 0".
std::size_t orvo_HMACLengthForAlgorithm(std::uint32_t algorithm);

// The HMAC of the bytes (the message) keyed by the secret, with the
// algorithm; as long as orvo_HMACLengthForAlgorithm says, so empty for an
// algorithm without a length.
platform::Bytes orvo_HMACWithSecret(ORVOByteSpan data, ORVOByteSpan secret, std::uint32_t algorithm);
// orvo_HMACWithSecret with SHA-256: 32 bytes.
platform::Bytes orvo_HMACUsingSHA256WithSecret(ORVOByteSpan data, ORVOByteSpan secret);

// ---------------------------------------------------------------------------
// AES-128-CBC decryption.

// The plaintext of the bytes under AES-128-CBC with a zero IV and PKCS#7
// padding removed. The key is completed with zero bytes to 16 bytes (a longer
// key is used up to its 16th byte). Data shorter than one block, and a
// failed decryption, are caller errors reported to the assertion handler
// ("cannot decrypt data smaller than an AES block", "decryption failed with
// status code %d" with the platform's status number); the result is then
// nullopt.
std::optional<platform::Bytes> wdx_dataByReversingAES128CBCWithKey(ORVOByteSpan data, ORVOByteSpan key);

// The platform's status numbers used in the decryption report.
inline constexpr int WDXCryptorAlignmentError = -4303;
inline constexpr int WDXCryptorDecodeError = -4304;
inline constexpr int WDXCryptorUnspecifiedError = -4308;

CARDSERVICES_API_END
