/*
 * Provides the string helpers: character sets, digests, Base64, number reading, checks, rewrites
 * and JSON or regex extraction. Text is UTF-8, and the character-wise functions walk it with
 * forEachCodePoint, which hands out each code point with its byte range, so trims and removals can
 * copy the original bytes even where they are malformed. Case folding, accent removal and
 * splitting into user-perceived characters go through ICU strings by way of toUnicode and toUTF8,
 * which do not preserve malformed bytes. Lengths and ranges in these walks are counted in UTF-16
 * units, not bytes.
 */
#include "foundation/StringAdditions.h"

#include <openssl/rand.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>

#include "foundation/BundleAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Hex.h"
#include "platform/core/JSON.h"
#include "platform/core/RegularExpression.h"
#include "platform/core/URL.h"
#include "platform/core/UTF8.h"
#include "platform/device/Device.h"
#include "platform/device/Pasteboard.h"

using platform::Bytes;
using platform::Value;

namespace {

// One code point of UTF-8 text and the bytes it came from. A malformed
// sequence reads as U+FFFD and keeps its bytes.
struct CodePoint {
    char32_t c;
    // begin and end are byte offsets into the walked text, with end exclusive, so end - begin is
    // the encoded length.
    std::size_t begin;
    std::size_t end;
    // Code points above U+FFFF take a surrogate pair in UTF-16: "A" counts 1 and U+1F600 counts 2,
    // although they take 1 and 4 bytes in UTF-8.
    std::size_t utf16Length() const { return c > 0xFFFF ? 2 : 1; }
};

// Calls f for each code point in order until f returns false. Callbacks that must see the whole
// text therefore have to return true every time.
template <class F>
void forEachCodePoint(std::string_view text, F&& f) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        const std::size_t begin = i;
        // U8_NEXT works on int32 offsets; walk in windows so any length is fine.
        const auto window = static_cast<int32_t>(std::min<std::size_t>(length - i, 4));
        int32_t j = 0;
        UChar32 c;
        // A UTF-8 sequence has at most four bytes, so the window can cut one short only at the
        // real end of the text. The macro advances j by at least one byte, which guarantees that
        // the loop ends, and sets c negative for a malformed sequence.
        U8_NEXT(s + i, j, window, c);
        i += static_cast<std::size_t>(j);
        if (!f(CodePoint{c < 0 ? char32_t(0xFFFD) : static_cast<char32_t>(c), begin, i})) return;
    }
}

std::vector<CodePoint> codePoints(std::string_view text) {
    std::vector<CodePoint> out;
    // There are never more code points than bytes, so this reservation is enough.
    out.reserve(text.size());
    forEachCodePoint(text, [&](const CodePoint& cp) {
        out.push_back(cp);
        return true;
    });
    return out;
}

// The result has a single bit set, that of the character's general category, so the tests below
// can check several categories with one AND.
std::uint32_t categoryMask(char32_t c) { return U_GET_GC_MASK(static_cast<UChar32>(c)); }

// Tab is a control character, not a space separator, so it has to be named apart. Line breaks,
// U+2028 and U+2029 included, are not matched.
bool isWhitespace(char32_t c) { return c == 0x09 || (categoryMask(c) & U_GC_ZS_MASK) != 0; }
// The platform's set holds its whitespace (so U+0009 too) and the newlines.
bool isWhitespaceOrNewline(char32_t c) {
    // U+0009 to U+000D and U+0085 are control characters and need listing; the Z mask adds the
    // spaces as well as U+2028 and U+2029.
    return (c >= 0x09 && c <= 0x0D) || c == 0x85 || (categoryMask(c) & U_GC_Z_MASK) != 0;
}
// Accepts the decimal digits of every script, such as U+0663, which leadingInteger does not read.
bool isDecimalDigit(char32_t c) { return (categoryMask(c) & U_GC_ND_MASK) != 0; }
// Marks are included, so a letter followed by a combining accent counts as alphanumeric
// throughout. The number mask also lets in fractions and Roman numeral characters.
bool isAlphanumeric(char32_t c) { return (categoryMask(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0; }

// Moves two code point indices inwards and then cuts by bytes. For "  ab " with whitespace
// dropped, first stops at 2 and last at 4, and the substring starts at byte 2 with length 2. Code
// points inside the kept part are not tested.
template <class Pred>
std::string trim(std::string_view text, Pred&& drop) {
    const auto cps = codePoints(text);
    std::size_t first = 0, last = cps.size();
    while (first < last && drop(cps[first].c)) ++first;
    while (last > first && drop(cps[last - 1].c)) --last;
    // Covers empty text and text that is dropped entirely; in both cases the indexing below would
    // have no kept code point to refer to.
    if (first == last) return {};
    return std::string(text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

icu::UnicodeString toUnicode(std::string_view text) {
    // Malformed sequences become U+FFFD here, so a round trip through toUTF8 returns different
    // bytes for such text.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUTF8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The leading decimal integer of a text, as the platform reads one:
// whitespace and newlines skipped, optional sign, digits; clamped.
std::int64_t leadingInteger(std::string_view text) {
    bool negative = false, started = false, overflow = false;
    std::uint64_t magnitude = 0;
    forEachCodePoint(text, [&](const CodePoint& cp) {
        // Whitespace and one sign are accepted only before started is set. "  -42abc" gives -42,
        // whereas "- 5" gives 0, because the space after the sign ends the walk.
        if (!started) {
            if (isWhitespaceOrNewline(cp.c)) return true;
            started = true;
            if (cp.c == '+' || cp.c == '-') {
                negative = cp.c == '-';
                return true;
            }
        }
        if (cp.c < '0' || cp.c > '9') return false;
        // The bound leaves room for magnitude * 10 + 9 in 64 bits. Magnitudes beyond it would
        // exceed the signed range after one more digit anyway, so raising the flag here does not
        // change the clamped result.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) overflow = true;
        if (!overflow) magnitude = magnitude * 10 + (cp.c - '0');
        return true;
    });
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The smallest int64 has a magnitude one above kMax, so that value is returned directly.
        // What reaches the negation below is at most kMax and cannot overflow.
        if (overflow || magnitude > kMax) return std::numeric_limits<std::int64_t>::min();
        return -static_cast<std::int64_t>(magnitude);
    }
    if (overflow || magnitude > kMax) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(magnitude);
}

std::int32_t clamp32(std::int64_t v) {
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The span only borrows the text's bytes and must not outlive them.
ORVOByteSpan bytesOf(std::string_view text) {
    return ORVOByteSpan(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

}  // namespace

// ---------------------------------------------------------------------------
// Character sets.

WDXCharacterSet WDXCharacterSet::whitespace() { return WDXCharacterSet(isWhitespace); }
WDXCharacterSet WDXCharacterSet::whitespaceAndNewline() { return WDXCharacterSet(isWhitespaceOrNewline); }
WDXCharacterSet WDXCharacterSet::decimalDigits() { return WDXCharacterSet(isDecimalDigit); }
WDXCharacterSet WDXCharacterSet::alphanumerics() { return WDXCharacterSet(isAlphanumeric); }

WDXCharacterSet WDXCharacterSet::characters(std::string_view text) {
    std::u32string members;
    forEachCodePoint(text, [&](const CodePoint& cp) {
        members.push_back(cp.c);
        return true;
    });
    // The set owns its copy of the code points, so it may outlive the text it was made from.
    // Look-up is a linear search, which suits short lists.
    return WDXCharacterSet(
        [members = std::move(members)](char32_t c) { return members.find(c) != std::u32string::npos; });
}

WDXCharacterSet WDXCharacterSet::inverted() const {
    // The inner test is captured by value, so the inverse does not depend on this set staying
    // alive. A set without a test contains nothing, and its inverse therefore contains everything.
    return WDXCharacterSet([inner = contains_](char32_t c) { return !(inner && inner(c)); });
}

// ---------------------------------------------------------------------------
// Encodings and digests.

std::optional<Bytes> wdx_dataUsingUTF8Encoding(std::string_view text) {
    // Malformed text is refused here rather than repaired or passed through as in the walks above.
    if (!platform::isValidUTF8(text)) return std::nullopt;
    return Bytes(text.begin(), text.end());
}

std::optional<Bytes> orvo_dataFromBase64String(std::string_view text) {
    // Built at compile time: each alphabet character maps to its 6-bit value and every other byte
    // to -1. Line breaks, spaces and the URL-safe characters "-" and "_" thus make the decoding
    // fail.
    static constexpr std::array<std::int8_t, 256> kTable = [] {
        std::array<std::int8_t, 256> t{};
        t.fill(-1);
        constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
        return t;
    }();
    // Unpadded input is refused, while empty text passes and gives empty bytes rather than
    // nullopt.
    if (text.size() % 4 != 0) return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Collects four 6-bit values into 24 bits, which are three bytes. "TWFu" has the values
        // 19, 22, 5 and 46 and gives the bytes 77, 97 and 110.
        std::uint32_t n = 0;
        int padding = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            if (c == '=') {
                if (!last || j < 2) return std::nullopt;  // padding only in the last two places
                ++padding;
                // Padding still shifts, so the earlier values end up in the same high bits as in a
                // full group.
                n <<= 6;
                continue;
            }
            if (padding > 0) return std::nullopt;  // nothing after padding
            const std::int8_t v = kTable[static_cast<unsigned char>(c)];
            if (v < 0) return std::nullopt;
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        // The casts keep the low eight bits of each shift. Each padding character removes one
        // byte: "TQ==" has two and gives only the byte 77.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1) out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::string orvo_base64URLEncodedStringFromBase64String(std::string_view base64) {
    std::string out;
    out.reserve(base64.size());
    for (char c : base64) {
        // "ab+/cg==" becomes "ab-_cg". orvo_dataFromBase64String cannot read such a result back
        // unless the characters and the padding are restored first.
        if (c == '=') continue;
        out.push_back(c == '+' ? '-' : c == '/' ? '_' : c);
    }
    return out;
}

// Passing a byte span selects the byte overload; passing the text itself would call this same
// function again.
Bytes orvo_SHA1(std::string_view text) { return orvo_SHA1(bytesOf(text)); }
Bytes orvo_SHA256(std::string_view text) { return orvo_SHA256(bytesOf(text)); }
std::string orvo_base64EncodedSHA1(std::string_view text) { return orvo_base64EncodedString(orvo_SHA1(text)); }
std::string orvo_base64EncodedSHA256(std::string_view text) { return orvo_base64EncodedString(orvo_SHA256(text)); }

Bytes orvo_HMACUsingSHA256WithSecret(std::string_view text, ORVOByteSpan secret) {
    return orvo_HMACUsingSHA256WithSecret(bytesOf(text), secret);
}

std::string orvo_base64EncodedHMACUsingSHA256WithSecret(std::string_view text, ORVOByteSpan secret) {
    return orvo_base64EncodedString(orvo_HMACUsingSHA256WithSecret(text, secret));
}

std::string orvo_base64EncodedHMACUsingSHA256WithUTF8Secret(std::string_view text, std::string_view secret) {
    // The secret's characters are used directly as key bytes; nothing is decoded, so a Base64
    // secret has to be decoded by the caller.
    return orvo_base64EncodedHMACUsingSHA256WithSecret(text, bytesOf(secret));
}

std::string wdx_SHA1Digest(std::string_view text) {
    // Text of 4294967295 bytes or more is not hashed: it is reported and gives an empty string.
    if (text.size() >= 0xFFFFFFFFull) {
        PLATFORM_ASSERT_FAILURE("");
        return {};
    }
    return wdx_hexRepresentation(orvo_SHA1(text));
}

std::string orvo_stringByEncodingURLFormat(std::string_view text) { return platform::percentEncoded(text, "-._~"); }

// ---------------------------------------------------------------------------
// Conversions.

std::string wdx_randomUUID() {
    std::array<std::uint8_t, 16> b{};
    // RAND_bytes returns 1 on success. Otherwise all sixteen bytes are drawn again from the
    // system's random device, one draw per byte with the low eight bits kept.
    if (RAND_bytes(b.data(), static_cast<int>(b.size())) != 1) {
        std::random_device device;
        for (auto& byte : b) byte = static_cast<std::uint8_t>(device());
    }
    return platform::uuidV4String(b);
}

std::string wdx_stringWithUnsignedInteger(std::uint64_t value) { return std::to_string(value); }
std::string wdx_stringWithUInt64(std::uint64_t value) { return std::to_string(value); }
std::string wdx_stringWithInteger(std::int64_t value) { return std::to_string(value); }
std::string wdx_stringWithBOOL(bool value) { return value ? "YES" : "NO"; }

std::uint64_t wdx_unsignedIntegerValue(std::string_view text) {
    // A string_view need not end in NUL, which strtoull requires, so the text is copied, up to its
    // first NUL if it has one. strtoull skips leading whitespace, gives 0 without digits, gives
    // the largest value on overflow, and wraps a minus sign, so "-1" gives 18446744073709551615.
    const std::string cString(text.substr(0, text.find('\0')));
    return std::strtoull(cString.c_str(), nullptr, 10);
}

std::uint64_t wdx_uInt64(std::string_view text) { return wdx_unsignedIntegerValue(text); }

std::int32_t wdx_int32Value(std::string_view text) { return clamp32(leadingInteger(text)); }
std::int64_t wdx_int64Value(std::string_view text) { return leadingInteger(text); }

std::int32_t wdx_int32Value(const Value& value) {
    if (const auto* s = value.asString()) return wdx_int32Value(std::string_view(*s));
    // Doubles and strings are clamped to the 32-bit range, but integers keep only their low 32
    // bits. The integer 4294967301 gives 5, while the same number as a string gives 2147483647.
    if (value.isDouble()) return clamp32(value.int64Value());
    if (value.isNumber()) return static_cast<std::int32_t>(static_cast<std::uint32_t>(value.uint64Value()));
    return 0;
}

std::int64_t wdx_int64Value(const Value& value) {
    if (const auto* s = value.asString()) return wdx_int64Value(std::string_view(*s));
    if (value.isNumber()) return value.int64Value();
    return 0;
}

// ---------------------------------------------------------------------------
// Checks.

std::optional<std::string> wdx_stringByNillingBlanks(std::string_view text) {
    // Only empty text becomes nullopt; text made of spaces is returned unchanged.
    // wdx_isBlankAfterTrimmingWhitespaces is the check that treats such text as blank.
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

bool wdx_isBlankAfterTrimmingWhitespaces(std::string_view text) {
    return wdx_stringByTrimmingWhitespaceAndNewlines(text).empty();
}

bool wdx_containsString(std::string_view text, std::string_view other) {
    // find reports an empty string as present at position 0, so that case is excluded first and
    // gives false.
    return !other.empty() && text.find(other) != std::string_view::npos;
}

// One pattern, split into pieces only to fit the lines.
const char* const WDXEmailPattern =
    R"re((?:[a-zA-Z0-9!#$%\&'*+/=?\^_`{|}~-]+(?:\.[a-zA-Z0-9!#$%\&'*+/=?\^_`{|}~-]+)*|"(?:[\x01-\x08\x0b\x0c\)re"
    R"re(x0e-\x1f\x21\x23-\x5b\x5d-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])*")@(?:(?:[a-zA-Z0-9](?:[a-z0-9-]*[a-)re"
    R"re(zA-Z0-9])?\.)+[a-zA-Z0-9](?:[a-zA-Z0-9-]*[a-zA-Z0-9])?|\[(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?))re"
    R"re(\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?|[a-zA-Z0-9-]*[a-zA-Z0-9]:(?:[\x01-\x08\x0b\x0c\x0e-\x1)re"
    R"re(f\x21-\x5a\x53-\x7f]|\\[\x01-\x09\x0b\x0c\x0e-\x7f])+)\]))re";

bool wdx_isEmail(std::string_view text) {
    // Compiled once, on the first call, and shared by later ones. If it were null, each call would
    // answer false.
    static const platform::RegularExpressionPtr regex = platform::RegularExpression::create(WDXEmailPattern);
    return regex && regex->matchesEntireString(text);
}

bool wdx_isEmail2(std::string_view text) {
    static const platform::RegularExpressionPtr regex = platform::RegularExpression::create(R"([^@ ]+@[^@ ]+\.[^@ ]+)");
    return regex && regex->matchesEntireString(text);
}

bool isEmailValidWithRegex(std::string_view text, std::string_view pattern) {
    // The pattern is compiled on every call, and one that does not compile gives false without a
    // log line. The match must cover the whole text, not just part of it.
    auto regex = platform::RegularExpression::create(pattern);
    return regex && regex->matchesEntireString(text);
}

bool wdx_isDictationCharacterPresent(std::string_view text) {
    return text.find("\xEF\xBF\xBC") != std::string_view::npos;  // U+FFFC in UTF-8
}

int wdx_versionCompare(std::string_view version, std::string_view other) {
    // Keeps empty components: "1." gives "1" and "", and empty text gives one empty component,
    // which reads as 0.
    auto split = [](std::string_view text) {
        std::vector<std::string_view> parts;
        std::size_t start = 0;
        while (true) {
            const std::size_t dot = text.find('.', start);
            parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
            if (dot == std::string_view::npos) return parts;
            start = dot + 1;
        }
    };
    auto componentValue = [](std::string_view component) {
        // Cuts a component at its first "_" or "-", so "3-beta" counts as 3. Without either
        // character, find_first_of returns npos and the whole component is read.
        return leadingInteger(component.substr(0, component.find_first_of("_-")));
    };
    const auto a = split(version), b = split(other);
    const std::size_t shared = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shared; ++i) {
        // Components compare as numbers, so "1.10" is newer than "1.9", which a text comparison
        // would reverse.
        const std::int64_t x = componentValue(a[i]), y = componentValue(b[i]);
        if (x < y) return -1;
        if (x > y) return 1;
    }
    // When all shared components are equal, the version with more components is the greater one,
    // even if the extra ones are zero: "1.0" against "1.0.0" gives -1.
    if (a.size() < b.size()) return -1;
    if (a.size() > b.size()) return 1;
    return 0;
}

bool wdx_caseInsensitiveEqual(std::string_view text, std::string_view other) {
    // Uses full Unicode case folding independent of locale, so "straße" equals "STRASSE". Nothing
    // is normalised: a precomposed accented letter differs from its decomposed form.
    return toUnicode(text).caseCompare(toUnicode(other), U_FOLD_CASE_DEFAULT) == 0;
}

bool orvo_caseInsensitiveEqual(std::string_view text, std::string_view other) {
    return wdx_caseInsensitiveEqual(text, other);
}

bool orvo_isNumeric(std::string_view text) {
    // Starts true, so empty text counts as numeric. The assignment in the lambda doubles as its
    // return value and stops the walk at the first character that fails. orvo_isAlphaNumeric works
    // the same way.
    bool all = true;
    forEachCodePoint(text, [&](const CodePoint& cp) { return all = isDecimalDigit(cp.c); });
    return all;
}

bool orvo_isAlphaNumeric(std::string_view text) {
    bool all = true;
    forEachCodePoint(text, [&](const CodePoint& cp) { return all = isAlphanumeric(cp.c); });
    return all;
}

bool orvo_isValidPhoneNumber(std::string_view text) {
    // The accepted digits are the characters of a localised string, so a translation of that key
    // changes which digits pass.
    const WDXCharacterSet digits = WDXCharacterSet::characters(ORVOLocalizedString("0123456789", ""));
    std::size_t length = 0, scanned = 0;
    // Leading whitespace is skipped but still counted in length, and digits after the first other
    // character are no longer scanned. "0123456789" gives 10 and 10 and passes; a space followed
    // by nine digits gives length 10 but scanned 9 and fails.
    bool skipping = true, scanning = true;
    forEachCodePoint(text, [&](const CodePoint& cp) {
        length += cp.utf16Length();
        if (skipping && isWhitespaceOrNewline(cp.c)) return true;
        skipping = false;
        if (scanning && digits.contains(cp.c)) {
            scanned += cp.utf16Length();
        } else {
            scanning = false;
        }
        return true;
    });
    return length == 10 && scanned == length;
}

// ---------------------------------------------------------------------------
// Rewrites.

std::string wdx_stringByTrimmingWhitespaceAndNewlines(std::string_view text) {
    return trim(text, isWhitespaceOrNewline);
}

std::string wdx_stringByTrimmingNonAlphaNumericCharacters(std::string_view text) {
    return trim(text, [](char32_t c) { return !isAlphanumeric(c); });
}

std::string wdx_stringByRemovingCharacters(std::string_view text, const WDXCharacterSet& characters) {
    std::string out;
    out.reserve(text.size());
    forEachCodePoint(text, [&](const CodePoint& cp) {
        // Copies the original bytes, so malformed sequences survive unless the set contains
        // U+FFFD, the value they read as.
        if (!characters.contains(cp.c)) out.append(text.substr(cp.begin, cp.end - cp.begin));
        return true;
    });
    return out;
}

std::string orvo_trimmedString(std::string_view text) { return trim(text, isWhitespace); }

std::vector<std::string> orvo_trimmedComponents(std::string_view text) {
    const std::string trimmed = orvo_trimmedString(text);
    // Starts with one empty piece so that back() is valid from the first character. Each
    // whitespace character opens a new piece, so "a  b" gives "a", "" and "b", and the filter at
    // the end removes the empty one. Newlines are not separators here.
    std::vector<std::string> pieces(1);
    forEachCodePoint(trimmed, [&](const CodePoint& cp) {
        if (isWhitespace(cp.c)) {
            pieces.emplace_back();
        } else {
            pieces.back().append(trimmed, cp.begin, cp.end - cp.begin);
        }
        return true;
    });
    return wdx_filteredArrayUsingBlock(pieces, [](const std::string& piece) { return !piece.empty(); });
}

std::string orvo_normalizedSearchString(std::string_view text) {
    // A transliterator is not meant for concurrent use: one per thread.
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        // Splits letters from their accents, removes the accents, lowercases the rest and
        // recomposes it, so "Éclair" becomes "eclair".
        std::unique_ptr<icu::Transliterator> t(icu::Transliterator::createInstance(
            icu::UnicodeString::fromUTF8("NFD; [:Nonspacing Mark:] Remove; Lower(); NFC"), UTRANS_FORWARD, status));
        if (U_FAILURE(status)) t.reset();
        return t;
    }();
    // If ICU could not build the transliterator, this thread keeps a null pointer and returns text
    // unchanged from then on, accents and case included.
    if (!transliterator) return std::string(text);
    icu::UnicodeString u = toUnicode(text);
    transliterator->transliterate(u);
    return toUTF8(u);
}

// Gives an upper bound for a prefix range: "cards" sorts between "car" and "carzzz".
std::string orvo_endingStringForInclusiveSearch(std::string_view text) { return std::string(text) + "zzz"; }

std::string orvo_uppercaseStringInUserLocale(std::string_view text) {
    // The locale is read on each call because it affects the result: in Turkish, "i" becomes "İ".
    // Uppercasing may also lengthen the text, as "ß" becomes "SS".
    const std::string locale = platform::Device::current().localeIdentifier();
    icu::UnicodeString u = toUnicode(text);
    u.toUpper(icu::Locale(locale.c_str()));
    return toUTF8(u);
}

std::string orvo_unformattedNumberString(std::string_view text) {
    // Malformed text comes back whole, with its non-digits. Otherwise only ASCII digits remain;
    // testing single bytes is enough, since the bytes of multi-byte characters never fall in the
    // digit range.
    if (!platform::isValidUTF8(text)) return std::string(text);
    std::string out;
    for (char c : text)
        if (c >= '0' && c <= '9') out.push_back(c);
    return out;
}

std::string orvo_stringByAddingSeparator(std::string_view text, std::string_view separator, std::size_t size) {
    // Returns early because the size is a divisor in the reservation below.
    if (size == 0) return std::string(text);
    std::string out;
    out.reserve(text.size() + text.size() / size * separator.size());
    std::size_t inPiece = 0;
    forEachCodePoint(text, [&](const CodePoint& cp) {
        // The separator is added only when another character follows, so there is none at the end:
        // "12345678" with size 4 and a space gives "1234 5678". A surrogate pair is not split and
        // can take a piece one unit past size, hence >= rather than ==.
        if (inPiece >= size) {
            out.append(separator);
            inPiece = 0;
        }
        out.append(text.substr(cp.begin, cp.end - cp.begin));
        inPiece += cp.utf16Length();
        return true;
    });
    return out;
}

std::string orvo_stringByAddingSpaceWithComponentSize(std::string_view text, std::size_t size) {
    return orvo_stringByAddingSeparator(text, " ", size);
}

std::string orvo_stringByMappingCharactersWithBlock(std::string_view text, const ORVOCharacterMappingBlock& block) {
    if (!block || text.empty()) return {};
    const icu::UnicodeString u = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    std::string out;
    auto emit = [&](int32_t start, int32_t end) {
        // The temporary substring refers to u's own buffer instead of copying it, which works
        // because u is const and outlives it.
        const std::string character = toUTF8(u.tempSubStringBetween(start, end));
        const WDXRange range{static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)};
        // The range is in UTF-16 units, not bytes: "e" followed by U+0301 arrives as one character
        // with length 2. The block may return longer or shorter text, and nullopt drops the
        // character.
        if (auto piece = block(character, range)) out += *piece;
    };
    if (U_FAILURE(status) || !it) {
        // Without break rules, fall back to code points.
        for (int32_t i = 0; i < u.length();) {
            // Steps over a surrogate pair as one unit, so no half of a pair is handed to the
            // block. Combining marks do arrive separately on this path.
            const int32_t next = u.moveIndex32(i, 1);
            emit(i, next);
            i = next;
        }
        return out;
    }
    // The iterator works on u itself, so u must stay alive and unchanged until the loop ends.
    it->setText(u);
    int32_t start = it->first();
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) emit(start, end);
    return out;
}

std::string orvo_limitLength(std::string_view text, std::size_t n) {
    std::size_t units = 0, bytes = 0;
    forEachCodePoint(text, [&](const CodePoint& cp) {
        // Stops before a character that would pass n UTF-16 units, so a surrogate pair is kept or
        // dropped as a whole. For "a" followed by U+1F600, a limit of 2 gives "a" and a limit of 3
        // gives both.
        if (units + cp.utf16Length() > n) return false;
        units += cp.utf16Length();
        bytes = cp.end;
        return true;
    });
    return std::string(text.substr(0, bytes));
}

std::string orvo_escapeString(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            // Everything else passes through as it is, quotation marks and backslashes included,
            // so the result is not a complete JSON string escape.
            default:
                out.push_back(c);
        }
    }
    return out;
}

namespace {

// What a failed JSON read shows of the text and of what it held: sizes and
// kinds, never the content (payloads carry tokens and card data).
std::string sizeOfText(std::string_view text) { return "<" + std::to_string(text.size()) + " bytes>"; }

std::string kindAndSize(const Value& v) {
    std::string out = std::string("<") + v.typeName() + ">";
    if (v.isCollection()) out += " of " + std::to_string(v.count()) + " elements";
    if (const auto* s = v.asString()) out += " of " + std::to_string(s->size()) + " bytes";
    return out;
}

std::string readErrorSummary(const platform::ErrorPtr& error) {
    if (!error) return "(null)";
    // Names only the domain, code and description instead of handing the error object to the log.
    return "Error Domain=" + error->domain() + " Code=" + std::to_string(error->code()) + " \"" +
           error->localizedDescription() + "\"";
}

// Both a failed parse and a value of another kind give the caller nil; the log line tells which it
// was. An array passed to orvo_JSONDictionary, for example, is logged by its kind and element
// count and then dropped.
Value jsonOfKind(std::string_view text, Value::Type kind, const char* kindName) {
    platform::ErrorPtr error;
    Value v = platform::json::parse(text, {}, &error);
    if (v.isNil()) {
        WDXLogError("parsing string: %@ failed with error %@", sizeOfText(text), readErrorSummary(error));
        return v;
    }
    if (v.type() != kind) {
        WDXLogError("Expected %s but got invalid type: %@", kindName, kindAndSize(v));
        return Value();
    }
    return v;
}

}  // namespace

Value orvo_JSONDictionary(std::string_view text) { return jsonOfKind(text, Value::Type::Dictionary, "dictionary"); }

Value orvo_JSONArray(std::string_view text) { return jsonOfKind(text, Value::Type::Array, "array"); }

std::optional<std::string> orvo_firstSubstringCapturedByRegexPattern(std::string_view text, std::string_view pattern) {
    platform::ErrorPtr error;
    auto regex = platform::RegularExpression::create(pattern, platform::RegularExpression::CaseInsensitive, &error);
    if (!regex) {
        WDXLogError("Error occured: %@ , while creating regex for pattern: %@", error, std::string(pattern));
        return std::nullopt;
    }
    auto match = regex->firstMatch(text);
    // Group 0 is the whole match, so fewer than two groups means that the pattern captures
    // nothing. An optional group may also take no part in a match, as in "a(b)?" on "a". An empty
    // capture still counts and returns an empty string.
    if (!match || match->groups.size() < 2 || !match->groups[1]) return std::nullopt;
    return match->groups[1]->text;
}

void orvo_copyToClibboard(std::string_view text) { platform::Pasteboard::general().setString(std::string(text)); }
