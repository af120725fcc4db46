/*
 * Turns borrowed byte spans into text, digests, MACs and decrypted plaintext, and unsigned
 * integers into bytes. Thin public functions sit on private helpers: both SHA functions go through
 * digest, the wider integer encoders through bigEndian, and the HMAC functions through two
 * switches that must list the same algorithms. Failure shows in the return value: digests and
 * HMACs come back empty, while decoding and decryption give nullopt. The state kept between calls
 * is the pair of fetched digest handles, each set up on first use.
 */
#include "foundation/DataAdditions.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <climits>
#include <memory>

#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Base64.h"
#include "platform/core/Hex.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/core/UTF8.h"

using platform::Bytes;

namespace {

// libcrypto wants non-null pointers even for empty buffers.
const std::uint8_t kEmptyByte = 0;
// Callers still pass data.size(), which is 0 for an empty span, so the substitute is an address to
// hand over and not content to process.
const std::uint8_t* nonNull(ORVOByteSpan data) { return data.empty() ? &kEmptyByte : data.data(); }

// The view borrows the caller's bytes and must not outlive them. Its length is explicit, so zero
// bytes inside the data are kept.
std::string_view asText(ORVOByteSpan data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

// md must not be null. The buffer is sized from the digest itself, and a different written count
// is treated as failure. A real digest has at least one byte, so an empty result means failure.
Bytes digest(ORVOByteSpan data, const EVP_MD* md) {
    Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
    unsigned int written = 0;
    if (EVP_Digest(nonNull(data), data.size(), out.data(), &written, md, nullptr) != 1 || written != out.size())
        return {};
    return out;
}

// The digest name libcrypto's HMAC takes for an algorithm number with a known length.
const char* hmacDigestName(std::uint32_t algorithm) {
    // Keep these cases in step with orvo_HMACLengthForAlgorithm: orvo_HMACWithSecret needs both a
    // name and a length, so an algorithm added to one switch alone still gives an empty result.
    switch (algorithm) {
        case ORVOHMACAlgorithmSHA1:
            return "SHA1";
        case ORVOHMACAlgorithmMD5:
            return "MD5";
        case ORVOHMACAlgorithmSHA256:
            return "SHA256";
        case ORVOHMACAlgorithmSHA512:
            return "SHA512";
        default:
            return nullptr;
    }
}

// ICU's name of the converter for an encoding; nullptr for one we do not know.
const char* converterName(WDXStringEncoding encoding) {
    switch (encoding) {
        case WDXASCIIStringEncoding:
            return "US-ASCII";
        case WDXJapaneseEUCStringEncoding:
            return "EUC-JP";
        // wdx_stringUsingEncoding deals with UTF-8 before it asks for a name, so it does not reach
        // this case.
        case WDXUTF8StringEncoding:
            return "UTF-8";
        case WDXISOLatin1StringEncoding:
            return "ISO-8859-1";
        case WDXShiftJISStringEncoding:
            return "Shift_JIS";
        case WDXISOLatin2StringEncoding:
            return "ISO-8859-2";
        case WDXUnicodeStringEncoding:
            return "UTF-16";
        case WDXWindowsCP1251StringEncoding:
            return "windows-1251";
        case WDXWindowsCP1252StringEncoding:
            return "windows-1252";
        case WDXWindowsCP1253StringEncoding:
            return "windows-1253";
        case WDXWindowsCP1254StringEncoding:
            return "windows-1254";
        case WDXWindowsCP1250StringEncoding:
            return "windows-1250";
        case WDXISO2022JPStringEncoding:
            return "ISO-2022-JP";
        case WDXMacOSRomanStringEncoding:
            return "macintosh";
        case WDXUTF16BigEndianStringEncoding:
            return "UTF-16BE";
        case WDXUTF16LittleEndianStringEncoding:
            return "UTF-16LE";
        case WDXUTF32StringEncoding:
            return "UTF-32";
        case WDXUTF32BigEndianStringEncoding:
            return "UTF-32BE";
        case WDXUTF32LittleEndianStringEncoding:
            return "UTF-32LE";
    }
    return nullptr;
}

// Lets unique_ptr close the converter on every return path. unique_ptr skips its deleter for a
// null pointer, so a failed ucnv_open needs no extra handling.
struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Shifts the value instead of copying its memory, so the result does not depend on the host's byte
// order. For the 16-bit value 0x1234, i = 0 puts 0x34 in out[1] and i = 1 puts 0x12 in out[0].
template <class T>
Bytes bigEndian(T value) {
    Bytes out(sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[sizeof(T) - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    return out;
}

}  // namespace

std::string orvo_base64EncodedString(ORVOByteSpan data) { return platform::base64Encode(asText(data)); }

// The bytes FB FF encode as "+/8=" and come out as "-_8". Without the "=", a decoder has to work
// out the padding from the text length modulo 4.
std::string orvo_base64URLEncodedString(ORVOByteSpan data) {
    std::string out = orvo_base64EncodedString(data);
    std::erase(out, '=');
    for (char& c : out) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return out;
}

std::string wdx_hexRepresentation(ORVOByteSpan data) { return platform::hexString(data); }

// UTF-8 input is validated and copied as it is, so it bypasses ICU and the length limit below.
// Other encodings pass through ICU's UTF-16 string: the ISO-8859-1 byte 0xE9 becomes U+00E9 and
// leaves as the UTF-8 bytes 0xC3 0xA9.
std::optional<std::string> wdx_stringUsingEncoding(ORVOByteSpan data, WDXStringEncoding encoding) {
    if (encoding == WDXUTF8StringEncoding) {
        if (!platform::isValidUTF8(data)) return std::nullopt;
        return std::string(asText(data));
    }
    const char* name = converterName(encoding);
    // ICU takes lengths as int32_t, so a longer span is refused before the cast below could change
    // its value.
    if (!name || data.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterCloser> converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) return std::nullopt;
    // Stop at the first byte sequence the encoding does not define.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::UnicodeString text(reinterpret_cast<const char*>(nonNull(data)), static_cast<int32_t>(data.size()),
                            converter.get(), status);
    // A bogus string is ICU's mark for one it could not build. It would convert to empty text,
    // which looks like a valid result, so it is tested together with the status.
    if (U_FAILURE(status) || text.isBogus()) return std::nullopt;
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::optional<std::string> wdx_stringUsingUTF8Encoding(ORVOByteSpan data) {
    return wdx_stringUsingEncoding(data, WDXUTF8StringEncoding);
}

Bytes orvo_dataWithUint8(std::uint8_t value) { return Bytes{value}; }
Bytes orvo_dataWithBigEndianEncodingOfUint16(std::uint16_t value) { return bigEndian(value); }
Bytes orvo_dataWithBigEndianEncodingOfUint32(std::uint32_t value) { return bigEndian(value); }
Bytes orvo_dataWithBigEndianEncodingOfUint64(std::uint64_t value) { return bigEndian(value); }

// The digests are fetched once per process: a legacy EVP_sha*() handle makes
// libcrypto look its implementation up again on every call.
Bytes orvo_SHA1(ORVOByteSpan data) {
    // A function-local static is initialised once even when threads race to it. The handle is kept
    // for the life of the process. If the fetch gives null, the null is kept too and each call
    // falls back to EVP_sha1().
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return digest(data, md ? md : EVP_sha1());
}
Bytes orvo_SHA256(ORVOByteSpan data) {
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return digest(data, md ? md : EVP_sha256());
}

// The 0 doubles as the "unsupported" signal for orvo_HMACWithSecret, so requesting an HMAC with
// such a number writes this warning as well.
std::size_t orvo_HMACLengthForAlgorithm(std::uint32_t algorithm) {
    switch (algorithm) {
        case ORVOHMACAlgorithmSHA1:
            return 20;
        case ORVOHMACAlgorithmMD5:
            return 16;
        case ORVOHMACAlgorithmSHA256:
            return 32;
        case ORVOHMACAlgorithmSHA512:
            return 64;
        default:
            WDXLogWarn("No known algorithm found for CC algorithm %@, so setting the length as 0",
                       platform::Value(static_cast<unsigned long long>(algorithm)));
            return 0;
    }
}

Bytes orvo_HMACWithSecret(ORVOByteSpan data, ORVOByteSpan secret, std::uint32_t algorithm) {
    const std::size_t length = orvo_HMACLengthForAlgorithm(algorithm);
    const char* digestName = hmacDigestName(algorithm);
    if (length == 0 || !digestName) return {};
    // EVP_MAX_MD_SIZE covers the longest digest libcrypto produces, so one buffer size serves each
    // algorithm. The resize at the end cuts it to the expected length, for SHA-1 to 20 bytes.
    Bytes out(EVP_MAX_MD_SIZE);
    std::size_t written = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, digestName, nullptr, nonNull(secret), secret.size(), nonNull(data),
                   data.size(), out.data(), out.size(), &written) ||
        written < length) {
        WDXLogError("HMAC computation failed for CC algorithm %@",
                    platform::Value(static_cast<unsigned long long>(algorithm)));
        return {};
    }
    out.resize(length);
    return out;
}

Bytes orvo_HMACUsingSHA256WithSecret(ORVOByteSpan data, ORVOByteSpan secret) {
    return orvo_HMACWithSecret(data, secret, ORVOHMACAlgorithmSHA256);
}

// Past the first length check, each failure is recorded in status, so wiping and reporting happen
// in one place. An empty result that is present is valid: a single block holding nothing but
// padding decrypts to zero bytes.
std::optional<Bytes> wdx_dataByReversingAES128CBCWithKey(ORVOByteSpan data, ORVOByteSpan key) {
    constexpr std::size_t kBlock = 16;
    std::array<std::uint8_t, kBlock> keyBuffer{};
    std::copy_n(key.begin(), std::min(key.size(), kBlock), keyBuffer.begin());

    if (data.size() < kBlock) {
        PLATFORM_ASSERT_FAILURE("cannot decrypt data smaller than an AES block");
        return std::nullopt;
    }
    int status = 0;
    Bytes out(data.size());
    std::size_t produced = 0;
    // CBC with padding works on whole blocks, so 20 bytes are rejected here. The upper bound keeps
    // the int cast for EVP_DecryptUpdate in range.
    if (data.size() % kBlock != 0 || data.size() > static_cast<std::size_t>(INT32_MAX - kBlock)) {
        status = WDXCryptorAlignmentError;
    } else {
        platform::EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
        const std::array<std::uint8_t, kBlock> iv{};
        int n = 0, last = 0;
        if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, keyBuffer.data(), iv.data()) != 1 ||
            EVP_DecryptUpdate(ctx.get(), out.data(), &n, data.data(), static_cast<int>(data.size())) != 1) {
            status = WDXCryptorUnspecifiedError;
        } else if (EVP_DecryptFinal_ex(ctx.get(), out.data() + n, &last) != 1) {
            status = WDXCryptorDecodeError;  // the padding did not check out
        } else {
            // With padding on, EVP_DecryptUpdate holds back the last block until
            // EVP_DecryptFinal_ex has checked it. For 32 bytes ending in 5 padding bytes, n is 16
            // and last is 11, so 27 bytes are plaintext.
            produced = static_cast<std::size_t>(n) + static_cast<std::size_t>(last);
        }
    }
    // A compiler may drop a plain memset on a buffer that is not read again; OPENSSL_cleanse is
    // made to survive that.
    OPENSSL_cleanse(keyBuffer.data(), keyBuffer.size());
    if (status != 0) {
        // EVP_DecryptUpdate may already have written plaintext blocks when the final step fails,
        // so they are wiped before the report.
        OPENSSL_cleanse(out.data(), out.size());
        PLATFORM_ASSERT_FAILURE("decryption failed with status code %d", status);
        return std::nullopt;
    }
    out.resize(produced);
    return out;
}
