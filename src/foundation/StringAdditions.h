// Operations on text: encodings and digests of text, checks and rewrites
// (trimming, digits, e-mail patterns, dotted versions, escaping, grouping),
// JSON parsing, regular-expression capture and ICU-based case mapping and
// search normalisation.
//
// Text is UTF-8 (std::string / std::string_view). Where the platform counts
// UTF-16 code units (lengths, ranges, limits, group sizes), these operations
// count them too; they never cut a surrogate pair in two (a cut that would
// fall inside one falls after it, or before it where a limit says "at most").
// Text that is not valid UTF-8 is read with U+FFFD in place of each bad
// sequence, except where an operation says otherwise.
//
// Every operation is a pure function of its arguments (plus the clock, the
// device locale or the main bundle's strings where said) and may run on any
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CardServicesExport.h"
#include "foundation/CollectionHelpers.h"
#include "foundation/DataAdditions.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// A set of Unicode characters (code points), as the platform's character
// sets hold them.
class WDXCharacterSet {
public:
    explicit WDXCharacterSet(std::function<bool(char32_t)> contains) : contains_(std::move(contains)) {}

    // Unicode general category Zs and U+0009.
    static WDXCharacterSet whitespace();
    // General categories Zs, Zl, Zp, U+0009 to U+000D and U+0085 (the
    // whitespace set and the newlines, as the platform's set holds them).
    static WDXCharacterSet whitespaceAndNewline();
    // General category Nd.
    static WDXCharacterSet decimalDigits();
    // General categories L*, M* and N*.
    static WDXCharacterSet alphanumerics();
    // The characters of the text.
    static WDXCharacterSet characters(std::string_view text);

    WDXCharacterSet inverted() const;
    bool contains(char32_t c) const { return contains_ && contains_(c); }

private:
    std::function<bool(char32_t)> contains_;
};

// ---------------------------------------------------------------------------
// Encodings and digests.

// The UTF-8 bytes of the text; nullopt when the text is not well-formed
// UTF-8 (the counterpart of a string holding an unpaired surrogate).
std::optional<platform::Bytes> wdx_dataUsingUTF8Encoding(std::string_view text);

// The bytes of standard base64 text, or nullopt for any character outside
// the alphabet (line breaks and blanks included), "=" anywhere but in the
// last two places, or text not completed with "=" to a multiple of four.
// Unused low bits of the last character are ignored, as the platform ignores
// them ("YR==" is "a").
std::optional<platform::Bytes> orvo_dataFromBase64String(std::string_view text);

// The base64 text with every "=" removed, then "+" turned into "-" and "/" into "_".
std::string orvo_base64URLEncodedStringFromBase64String(std::string_view base64);

// Digests of the text's UTF-8 bytes (20 and 32 bytes), and their base64 text.
platform::Bytes orvo_SHA1(std::string_view text);
platform::Bytes orvo_SHA256(std::string_view text);
std::string orvo_base64EncodedSHA1(std::string_view text);
std::string orvo_base64EncodedSHA256(std::string_view text);

// HMAC-SHA256 keyed by the secret over every UTF-8 byte of the text (U+0000
// and what follows it included): the same 32 bytes as the byte-buffer form
// over the same bytes.
platform::Bytes orvo_HMACUsingSHA256WithSecret(std::string_view text, ORVOByteSpan secret);
std::string orvo_base64EncodedHMACUsingSHA256WithSecret(std::string_view text, ORVOByteSpan secret);
// The same with the secret's UTF-8 bytes as the key.
std::string orvo_base64EncodedHMACUsingSHA256WithUTF8Secret(std::string_view text, std::string_view secret);

// SHA-1 of the text's UTF-8 bytes as 40 lower-case hexadecimal digits. Text
// of 4,294,967,295 bytes or more is a caller error reported to the assertion
// handler with an empty description; the result is then "".
std::string wdx_SHA1Digest(std::string_view text);

// Percent-encoding for URL forms: only ASCII letters, digits and - . _ ~
// stay; every other byte of the UTF-8 text (the blank included, as "%20") is
// written as "%" and two upper-case hexadecimal digits.
std::string orvo_stringByEncodingURLFormat(std::string_view text);

// ---------------------------------------------------------------------------
// Conversions.

// A new random (version 4) UUID: 36 characters, upper-case hexadecimal in
// groups of 8, 4, 4, 4 and 12 joined by "-".
std::string wdx_randomUUID();

std::string wdx_stringWithUnsignedInteger(std::uint64_t value);
std::string wdx_stringWithUInt64(std::uint64_t value);
std::string wdx_stringWithInteger(std::int64_t value);
// "YES" or "NO".
std::string wdx_stringWithBOOL(bool value);

// The text's leading decimal as the C library's strtoul reads it: leading
// blanks skipped, optional sign, digits up to the first non-digit; no digits
// give 0, overflow gives UINT64_MAX, a minus sign negates modulo 2^64. The
// text ends at its first NUL byte, as a C string does.
std::uint64_t wdx_unsignedIntegerValue(std::string_view text);
std::uint64_t wdx_uInt64(std::string_view text);

// The leading decimal integer of a text (leading whitespace skipped,
// optional sign, 0 when none), clamped to the type's range; of a number, its
// value (truncated, and wrapped to the width as the platform converts); of
// any other value, 0.
std::int32_t wdx_int32Value(std::string_view text);
std::int64_t wdx_int64Value(std::string_view text);
std::int32_t wdx_int32Value(const platform::Value& value);
std::int64_t wdx_int64Value(const platform::Value& value);
// Overloads so that literals and std::string pick the text forms.
inline std::int32_t wdx_int32Value(const char* text) { return wdx_int32Value(std::string_view(text ? text : "")); }
inline std::int64_t wdx_int64Value(const char* text) { return wdx_int64Value(std::string_view(text ? text : "")); }
inline std::int32_t wdx_int32Value(const std::string& text) { return wdx_int32Value(std::string_view(text)); }
inline std::int64_t wdx_int64Value(const std::string& text) { return wdx_int64Value(std::string_view(text)); }

// ---------------------------------------------------------------------------
// Checks.

// True when the text is not empty; an absent text counts as empty.
inline bool wdx_isNonEmpty(std::string_view text) { return !text.empty(); }
inline bool wdx_isNonEmpty(const char* text) { return text && *text; }
inline bool wdx_isNonEmpty(const std::string& text) { return !text.empty(); }
inline bool wdx_isNonEmpty(const std::optional<std::string>& text) { return text && !text->empty(); }

// The text when it is not empty, else nullopt (blanks are kept as they are).
std::optional<std::string> wdx_stringByNillingBlanks(std::string_view text);
// True when nothing is left after wdx_stringByTrimmingWhitespaceAndNewlines.
bool wdx_isBlankAfterTrimmingWhitespaces(std::string_view text);
// True when the argument occurs in the text (byte for byte, so literal and
// case-sensitive); an empty argument gives false.
bool wdx_containsString(std::string_view text, std::string_view other);

// The whole text matches the full e-mail pattern below.
bool wdx_isEmail(std::string_view text);
// The whole text matches "[^@ ]+@[^@ ]+\.[^@ ]+".
bool wdx_isEmail2(std::string_view text);
// The whole text matches the ICU pattern; a pattern that does not compile matches nothing.
bool isEmailValidWithRegex(std::string_view text, std::string_view pattern);
// The 457-character pattern of wdx_isEmail, exactly as the system has always used it.
extern const char* const WDXEmailPattern;

// True when the text holds U+FFFC, the placeholder that dictation leaves.
bool wdx_isDictationCharacterPresent(std::string_view text);

// -1, 0 or 1: the dotted versions compared component by component (each
// component read up to its first "_" or "-" as a leading integer), then by
// the number of components: "1.2" < "1.2.0", "1.10" > "1.9", "2.0-beta" == "2.0".
int wdx_versionCompare(std::string_view version, std::string_view other);

// True when the texts are the same under Unicode case folding (no locale).
bool wdx_caseInsensitiveEqual(std::string_view text, std::string_view other);
bool orvo_caseInsensitiveEqual(std::string_view text, std::string_view other);

// Every character is a decimal digit (any script); true for "".
bool orvo_isNumeric(std::string_view text);
// Every character is alphanumeric; true for "".
bool orvo_isAlphaNumeric(std::string_view text);
// Exactly 10 UTF-16 code units, all from the digit set: the main bundle's
// text for the key "0123456789" (the key itself without a translation);
// leading whitespace and newlines are skipped by the scan but still count in
// the length, so " 987654321" is refused.
bool orvo_isValidPhoneNumber(std::string_view text);

// ---------------------------------------------------------------------------
// Rewrites.

// Without whitespace-and-newline characters at either end.
std::string wdx_stringByTrimmingWhitespaceAndNewlines(std::string_view text);
// Without non-alphanumeric characters at either end.
std::string wdx_stringByTrimmingNonAlphaNumericCharacters(std::string_view text);
// Without every character of the set.
std::string wdx_stringByRemovingCharacters(std::string_view text, const WDXCharacterSet& characters);

// Without whitespace characters at either end (newlines stay).
std::string orvo_trimmedString(std::string_view text);
// orvo_trimmedString split at every whitespace character, empty pieces
// dropped; newlines do not split.
std::vector<std::string> orvo_trimmedComponents(std::string_view text);

// Accents dropped and lower-cased: the ICU transform
// "NFD; [:Nonspacing Mark:] Remove; Lower(); NFC"; the text unchanged when
// the transform cannot be made.
std::string orvo_normalizedSearchString(std::string_view text);
// The text followed by "zzz".
std::string orvo_endingStringForInclusiveSearch(std::string_view text);
// Upper case under the device's current locale (platform::Device).
std::string orvo_uppercaseStringInUserLocale(std::string_view text);
// The ASCII digits "0" to "9" of the text's bytes, in order; the text itself
// when it is not valid UTF-8.
std::string orvo_unformattedNumberString(std::string_view text);

// The text cut from the start into pieces of `size` UTF-16 code units (the
// last one shorter) joined by the separator: "1234567890", 4, " " gives
// "1234 5678 90". A size of 0 gives the text unchanged.
std::string orvo_stringByAddingSeparator(std::string_view text, std::string_view separator, std::size_t size);
std::string orvo_stringByAddingSpaceWithComponentSize(std::string_view text, std::size_t size);

// The block's texts, in order, for each user-perceived character (grapheme
// cluster) and its UTF-16 range; a block that yields nothing adds nothing.
using ORVOCharacterMappingBlock =
    std::function<std::optional<std::string>(std::string_view character, const WDXRange& range)>;
std::string orvo_stringByMappingCharactersWithBlock(std::string_view text, const ORVOCharacterMappingBlock& block);

// The first min(length, n) UTF-16 code units (a surrogate pair that does not
// fit whole is left out).
std::string orvo_limitLength(std::string_view text, std::size_t n);

// Line feed, backspace, form feed, carriage return and tab written as "\n",
// "\b", "\f", "\r" and "\t"; backslashes, quotes and other characters stay.
std::string orvo_escapeString(std::string_view text);

// The text parsed as JSON into a dictionary (or an array), else nil after an
// ERROR line naming the parse failure or the unexpected type.
platform::Value orvo_JSONDictionary(std::string_view text);
platform::Value orvo_JSONArray(std::string_view text);

// The text of capture group 1 of the first case-insensitive match of the
// pattern, or nullopt (no match, no group, or a group that took no part). A
// pattern that does not compile logs an ERROR line and gives nullopt.
std::optional<std::string> orvo_firstSubstringCapturedByRegexPattern(std::string_view text, std::string_view pattern);

// Puts the text on the general pasteboard.
void orvo_copyToClibboard(std::string_view text);

CARDSERVICES_API_END
