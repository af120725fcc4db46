// Text operations: digests, HMAC, base64 and URL encoding of text checked
// against Python; search normalisation against Python's unicodedata; and the
// edge cases of trimming, digits, versions, e-mail patterns, grouping,
// grapheme mapping, escaping, JSON and regular-expression capture.
#include "foundation/StringAdditions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/device/Device.h"
#include "platform/device/Pasteboard.h"
#include "platform/storage/Bundle.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace string_additions_test {

using platform::Bytes;
using platform::Value;

namespace {

// Copies by length, so zero bytes inside the text are kept.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs a Python script with the given JSON on its standard input and parses
// what it prints as JSON.
Value runPython(const std::string& script, const Value& input = Value(platform::Array{})) {
    cstest::TempDir dir;
    // Each stream is a temporary that closes at the end of its statement, so both files are
    // complete when the command starts.
    std::ofstream(dir / "check.py") << script;
    std::ofstream(dir / "input.json") << *platform::json::write(input);
    // Starts as a failure value, so a status that is never filled in does not pass for success.
    int status = -1;
    const std::string out = cstest::runCommand(
        "/usr/bin/python3 " + (dir / "check.py").string() + " < " + (dir / "input.json").string(), &status);
    EXPECT_EQ(status, 0) << out;
    return platform::json::parse(out);
}

// A main bundle over a temporary folder for the tests that read localised texts.
class ScopedMainBundle {
public:
    // The previous bundle is saved in the initialiser, before the body replaces it. The default
    // text leaves the strings file empty, which gives a bundle without translations.
    explicit ScopedMainBundle(const std::string& localizable = "") : previous_(platform::Bundle::mainBundle()) {
        std::filesystem::create_directories(dir_ / "en.lproj");
        std::ofstream(dir_ / "en.lproj" / "Localizable.strings") << localizable;
        // Sets the language to English so that en.lproj is the folder consulted, whatever the
        // machine's own settings are.
        platform::Device::current().setPreferredLanguages(std::vector<std::string>{"en"});
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(dir_.path()));
    }
    // Puts the old bundle back while dir_ still exists, as members are destroyed after this body.
    // The languages are reset to no override, not to an earlier override, so scopes that set their
    // own languages should not be nested around this one.
    ~ScopedMainBundle() {
        platform::Bundle::setMainBundle(previous_);
        platform::Device::current().setPreferredLanguages(std::nullopt);
    }

private:
    cstest::TempDir dir_;
    std::shared_ptr<platform::Bundle> previous_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Encodings and digests.

TEST(StringDigestTest, DigestsHMACsAndURLFormatMatchPython) {
    // Covers empty text, multi-byte characters, characters that URLs reserve, and 300 bytes, which
    // is more than one 64-byte block of SHA-1 and SHA-256.
    const std::vector<std::string> texts = {"",
                                            "abc",
                                            "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93",
                                            "a b&c=d/e?f~g.h_i-j",
                                            "\xF0\x9F\x91\x8D emoji",
                                            std::string(300, 'x')};
    // Must list the same secrets in the same order as the Python script, because the results are
    // matched by index. The 100-byte secret exceeds the 64-byte HMAC block, so it is hashed before
    // use; the empty one is padded with zeros.
    const std::vector<std::string> secrets = {"", "secret", std::string(100, 'k'), "cl\xC3\xA9"};
    platform::Array input;
    for (const auto& t : texts) input.push_back(Value(t));
    const Value expected = runPython(R"py(
import base64, hashlib, hmac, json, sys, urllib.parse
secrets = ['', 'secret', 'k' * 100, 'cl\u00e9']
out = []
for text in json.load(sys.stdin):
    data = text.encode()
    out.append({
        'sha1hex': hashlib.sha1(data).hexdigest(),
        'sha1b64': base64.b64encode(hashlib.sha1(data).digest()).decode(),
        'sha256b64': base64.b64encode(hashlib.sha256(data).digest()).decode(),
        'hmacb64': [base64.b64encode(hmac.new(s.encode(), data, 'sha256').digest()).decode() for s in secrets],
        'url': urllib.parse.quote(text, safe=''),
    })
print(json.dumps(out))
)py",
                                     Value(input));
    // Fatal, so that the loop never indexes past a short result.
    ASSERT_EQ(expected.count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        const Value& e = expected[i];
        // Names the text in failure messages, cut to 30 bytes because of the 300-byte one.
        SCOPED_TRACE(text.substr(0, 30));
        EXPECT_EQ(wdx_SHA1Digest(text), e["sha1hex"].stringRef());
        EXPECT_EQ(orvo_base64EncodedSHA1(text), e["sha1b64"].stringRef());
        EXPECT_EQ(orvo_base64EncodedSHA256(text), e["sha256b64"].stringRef());
        // The text and byte overloads must agree; the base64 check above ties the text to Python.
        EXPECT_EQ(orvo_SHA256(text), orvo_SHA256(bytesOf(text)));
        for (std::size_t s = 0; s < secrets.size(); ++s) {
            EXPECT_EQ(orvo_base64EncodedHMACUsingSHA256WithUTF8Secret(text, secrets[s]), e["hmacb64"][s].stringRef());
            // The same key given as bytes has to give the same signature as the UTF-8 text form.
            EXPECT_EQ(orvo_base64EncodedHMACUsingSHA256WithSecret(text, bytesOf(secrets[s])),
                      e["hmacb64"][s].stringRef());
        }
        // Python is told that no extra character is exempt, so "/" is escaped too. Letters, digits
        // and "_", ".", "-", "~" stay as they are.
        EXPECT_EQ(orvo_stringByEncodingURLFormat(text), e["url"].stringRef());
    }
}

TEST(StringDigestTest, HMACOfTextCoversEveryByteIncludingNul) {
    // The text "ab", U+0000, "cd": the string form signs all five bytes, the
    // same as the byte form and Python, not only the "ab" before the NUL.
    const std::string text("ab\0cd", 5);
    const Bytes secret = bytesOf("key");
    const Value expected = runPython(R"py(
import hmac, json
print(json.dumps([hmac.new(b'key', b'ab\x00cd', 'sha256').hexdigest(), hmac.new(b'key', b'ab', 'sha256').hexdigest()]))
)py");
    // The first Python digest covers all five bytes. The second covers "ab" alone and is what a
    // signature that stops at the NUL would give.
    EXPECT_EQ(wdx_hexRepresentation(orvo_HMACUsingSHA256WithSecret(text, secret)), expected[0].stringRef());
    EXPECT_EQ(orvo_HMACUsingSHA256WithSecret(text, secret), orvo_HMACUsingSHA256WithSecret(bytesOf(text), secret));
    EXPECT_NE(wdx_hexRepresentation(orvo_HMACUsingSHA256WithSecret(text, secret)), expected[1].stringRef());
}

TEST(StringEncodingTest, Base64DecodingMatchesPythonStrictMode) {
    // Mostly variations on padding: missing, too much, in front, in the middle or followed by more
    // data, plus a blank, a line feed and the URL alphabet. Python decides which are valid, so no
    // verdict is written here.
    const std::vector<std::string> texts = {
        "",     "YWI=", "YWI",  "YR==",     "Y===", "====",    "YQ==YQ==", "YW I=", "YWI=\n",
        "YWJj", "YQ=a", "=YWJ", "YWJjZA==", "YW=I", "YWJjZA=", "+/+/",     "-_-_",  "YWJjZGVm"};
    platform::Array input;
    for (const auto& t : texts) input.push_back(Value(t));
    // Refused texts are returned as None, which arrives as a JSON null. Decoded ones come back as
    // hex, because JSON can't carry raw bytes.
    const Value expected = runPython(R"py(
import binascii, json, sys
out = []
for text in json.load(sys.stdin):
    try:
        out.append(binascii.a2b_base64(text.encode(), strict_mode=True).hex())
    except binascii.Error:
        out.append(None)
print(json.dumps(out))
)py",
                                     Value(input));
    ASSERT_EQ(expected.count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto got = orvo_dataFromBase64String(texts[i]);
        // A refused text must give no value at all. Empty data is still a value, so the empty
        // input and a refusal are not confused.
        if (expected[i].isNull()) {
            EXPECT_FALSE(got.has_value()) << '"' << texts[i] << '"';
        } else {
            ASSERT_TRUE(got.has_value()) << '"' << texts[i] << '"';
            EXPECT_EQ(wdx_hexRepresentation(*got), expected[i].stringRef()) << '"' << texts[i] << '"';
        }
    }
    // Three changes in one: "+" becomes "-", "/" becomes "_" and the padding is dropped.
    EXPECT_EQ(orvo_base64URLEncodedStringFromBase64String("a+b/c=="), "a-b_c");
}

TEST(StringEncodingTest, UTF8FormRefusesMalformedText) {
    EXPECT_EQ(wdx_dataUsingUTF8Encoding("caf\xC3\xA9"), bytesOf("caf\xC3\xA9"));
    // The replacement character is valid when it is really in the text, so malformed input can't
    // be detected just by looking for it.
    EXPECT_EQ(wdx_dataUsingUTF8Encoding("\xEF\xBF\xBD"), bytesOf("\xEF\xBF\xBD"));  // a real U+FFFD
    EXPECT_FALSE(wdx_dataUsingUTF8Encoding("\xED\xA0\x80").has_value());            // a surrogate
    EXPECT_FALSE(wdx_dataUsingUTF8Encoding("ab\xC3").has_value());
    // Extracting the digits would give "1234", but text that isn't UTF-8 is returned untouched.
    // The literals are split because the digits would otherwise be read as part of \xFF.
    EXPECT_EQ(orvo_unformattedNumberString("12\xFF"
                                           "34"),
              "12\xFF"
              "34");  // no UTF-8 form: unchanged
}

// ---------------------------------------------------------------------------
// Search normalisation.

TEST(StringSearchTest, NormalizedSearchStringMatchesPythonUnicodedata) {
    // Each entry exercises one step of the normalisation: letters with one or two accents, case
    // pairs that change length or depend on position, scripts whose vowel signs are marks, and
    // characters that must pass through unharmed.
    const std::vector<std::string> texts = {
        "Cr\xC3\xA8me Br\xC3\xBBl\xC3\xA9"
        "e",                                         // Crème Brûlée
        "\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C",  // ÀÉÎÕÜ
        "\xC3\x85ngstr\xC3\xB6m",                    // Ångström
        "\xC4\xB0stanbul",                           // İstanbul
        "stra\xC3\x9F"
        "e",                                                         // straße
        "\xCE\xA3\xCE\x8A\xCE\xA3\xCE\xA5\xCE\xA6\xCE\x9F\xCE\xA3",  // ΣΊΣΥΦΟΣ (final sigma)
        "Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t",                          // Tiếng Việt
        "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4",                      // 한국어 (Hangul decomposes and recomposes)
        "\xD9\x85\xD9\x8E\xD8\xB1\xD9\x92\xD8\xAD\xD9\x8E\xD8\xA8\xD9\x8B\xD8\xA7",  // Arabic with harakat
        "a\xCC\x81\xCC\xA7 e\xCC\x88",                                               // combining marks
        "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD",  // 👍🏽 (the modifier is not a mark)
        "\xEF\xAC\x81 ligature \xC7\x84",    // ﬁ Ǆ
        "MiXeD 123 !?",
        "",
    };
    platform::Array input;
    for (const auto& t : texts) input.push_back(Value(t));
    // The order of steps matters: decompose, drop the marks, lower the case, recompose. For "İ" it
    // gives "I" plus a dot, then "I", then "i". Lowering first would leave a dot above the "i"
    // unless marks were removed afterwards. Letters such as "ß" and ligatures have no canonical
    // decomposition and stay.
    const Value expected = runPython(R"py(
import json, sys, unicodedata
def normalized(text):
    stripped = ''.join(c for c in unicodedata.normalize('NFD', text) if unicodedata.category(c) != 'Mn')
    return unicodedata.normalize('NFC', stripped.lower())
print(json.dumps([normalized(t) for t in json.load(sys.stdin)]))
)py",
                                     Value(input));
    ASSERT_EQ(expected.count(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(orvo_normalizedSearchString(texts[i]), expected[i].stringRef()) << texts[i];
    // The suffix gives a text that sorts after "abc" and after longer words such as "abcdef", so
    // it can serve as the upper end of a range.
    EXPECT_EQ(orvo_endingStringForInclusiveSearch("abc"), "abczzz");
}

TEST(StringSearchTest, UppercaseFollowsTheDeviceLocale) {
    struct Case {
        const char* locale;
        const char* expected;
    };
    // Turkish pairs "i" with a dotted capital, so the same input has two correct results. Code
    // that needs a fixed result must not use this function.
    for (const Case& c : {Case{"tr_TR", "\xC4\xB0STANBUL"}, Case{"en_US", "ISTANBUL"}}) {
        platform::Device::current().setLocaleIdentifier(std::string(c.locale));
        EXPECT_EQ(orvo_uppercaseStringInUserLocale("istanbul"), c.expected) << c.locale;
    }
    // Removes the override, both for the check below and so that later tests don't run in the
    // locale set last.
    platform::Device::current().setLocaleIdentifier(std::nullopt);
    // "ß" has no single capital here and becomes "SS", so the result may have more characters than
    // the input.
    EXPECT_EQ(orvo_uppercaseStringInUserLocale("stra\xC3\x9F"
                                               "e"),
              "STRASSE");
}

TEST(StringSearchTest, CaseInsensitiveEqualityFoldsCase) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // The Greek pair compares a capital sigma with both small forms, middle and final, which only
    // case folding treats as equal. Accents still count: "e" and "é" differ.
    for (const Case& c : {Case{"Hello", "hELLO", true}, Case{"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", true},
                          Case{"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", true}, Case{"a", "b", false},
                          Case{"e", "\xC3\xA9", false}, Case{"", "", true}, Case{"abc", "abcd", false}}) {
        EXPECT_EQ(wdx_caseInsensitiveEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(orvo_caseInsensitiveEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

// ---------------------------------------------------------------------------
// Conversions and checks.

TEST(StringConversionTest, IntegersAsTheCLibraryAndThePlatformReadThem) {
    struct UCase {
        std::string text;
        std::uint64_t value;
    };
    // Follows the C library's unsigned parsing: blanks and a sign are skipped, and reading stops
    // at the first non-digit, including a NUL. A minus sign wraps around, so "-1" gives the
    // maximum and "-18446744073709551615" gives 1. Values that are too large stop at the maximum.
    const std::vector<UCase> unsignedCases = {
        {" 42abc", 42},
        {"+7", 7},
        {"-1", UINT64_MAX},
        {"99999999999999999999", UINT64_MAX},
        {"abc", 0},
        {"", 0},
        {std::string("12\0 34", 6), 12},
        {"\t\n 18446744073709551615", UINT64_MAX},
        {"-18446744073709551615", 1},
    };
    for (const auto& c : unsignedCases) {
        EXPECT_EQ(wdx_unsignedIntegerValue(c.text), c.value) << c.text;
        EXPECT_EQ(wdx_uInt64(c.text), c.value) << c.text;
    }

    struct ICase {
        const char* text;
        std::int32_t i32;
        std::int64_t i64;
    };
    // Signed parsing clamps at the limits of its own width. "3000000000" is above INT32_MAX, so it
    // gives INT32_MAX in 32 bits but is exact in 64. Text without a leading number gives 0.
    for (const ICase& c : {ICase{"  -12x", -12, -12}, ICase{"3000000000", INT32_MAX, 3000000000},
                           ICase{"-3000000000", INT32_MIN, -3000000000}, ICase{"x1", 0, 0}, ICase{"+", 0, 0},
                           ICase{"99999999999999999999", INT32_MAX, INT64_MAX},
                           ICase{"-99999999999999999999", INT32_MIN, INT64_MIN}, ICase{"\n 8", 8, 8}}) {
        EXPECT_EQ(wdx_int32Value(c.text), c.i32) << c.text;
        EXPECT_EQ(wdx_int64Value(c.text), c.i64) << c.text;
    }
    // Numbers convert differently from texts: the fraction is cut towards zero, so 3.9 gives 3 and
    // -2.5 gives -2, and wide integers keep their low 32 bits where a text would be clamped.
    EXPECT_EQ(wdx_int32Value(Value(3.9)), 3);
    EXPECT_EQ(wdx_int32Value(Value(true)), 1);
    EXPECT_EQ(wdx_int32Value(Value("7")), 7);
    EXPECT_EQ(wdx_int32Value(Value::null()), 0);
    EXPECT_EQ(wdx_int32Value(Value((1ll << 32) + 5)), 5);  // wrapped to 32 bits
    EXPECT_EQ(wdx_int64Value(Value(-2.5)), -2);
    EXPECT_EQ(wdx_int64Value(Value(std::string("-9"))), -9);

    // The ends of each range are used because they break careless conversions: the largest
    // unsigned value would turn negative as a signed one, and the smallest signed value has no
    // positive counterpart.
    EXPECT_EQ(wdx_stringWithUnsignedInteger(UINT64_MAX), "18446744073709551615");
    EXPECT_EQ(wdx_stringWithUInt64(0), "0");
    EXPECT_EQ(wdx_stringWithInteger(INT64_MIN), "-9223372036854775808");
    EXPECT_EQ(wdx_stringWithBOOL(true), "YES");
    EXPECT_EQ(wdx_stringWithBOOL(false), "NO");
}

TEST(StringConversionTest, RandomUUIDsAreVersion4UpperCase) {
    // The fixed "4" is the version digit and [89AB] holds the variant bits. Lower-case hex fails
    // the match, since the class lists capitals only.
    const std::regex shape("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    const std::string a = wdx_randomUUID(), b = wdx_randomUUID();
    EXPECT_TRUE(std::regex_match(a, shape)) << a;
    EXPECT_TRUE(std::regex_match(b, shape)) << b;
    EXPECT_NE(a, b);
}

TEST(StringCheckTest, EmptinessBlanksAndContainment) {
    EXPECT_FALSE(wdx_isNonEmpty(std::optional<std::string>()));
    // The cast selects the overload for C strings; a null pointer counts as empty and must not be
    // dereferenced.
    EXPECT_FALSE(wdx_isNonEmpty(static_cast<const char*>(nullptr)));
    EXPECT_FALSE(wdx_isNonEmpty(""));
    EXPECT_TRUE(wdx_isNonEmpty(" "));
    // Only empty text becomes nil. A single blank is kept, so callers who want blanks treated as
    // empty have to trim first.
    EXPECT_EQ(wdx_stringByNillingBlanks(" "), " ");
    EXPECT_FALSE(wdx_stringByNillingBlanks("").has_value());
    EXPECT_TRUE(wdx_isBlankAfterTrimmingWhitespaces(" \t\n\r\xC2\xA0\xE2\x80\xA8"));  // NBSP and U+2028 count
    EXPECT_FALSE(wdx_isBlankAfterTrimmingWhitespaces(" x "));
    // An empty search text is never contained, not even in empty text. This differs from
    // std::string::find, which finds it at position 0.
    EXPECT_FALSE(wdx_containsString("anything", ""));
    EXPECT_FALSE(wdx_containsString("", ""));
    EXPECT_TRUE(wdx_containsString("Hello", "ell"));
    EXPECT_FALSE(wdx_containsString("Hello", "ELL"));
    // Looks for U+FFFC, the object replacement character, anywhere in the text.
    EXPECT_TRUE(wdx_isDictationCharacterPresent("say \xEF\xBF\xBC this"));
    EXPECT_FALSE(wdx_isDictationCharacterPresent("say this"));
}

TEST(StringCheckTest, VersionComparison) {
    struct Case {
        const char* a;
        const char* b;
        int result;
    };
    // Parts are compared as numbers, so 1.9 comes before 1.10. Each part is read up to its first
    // non-digit, and a part without a number counts as 0, so "2.0-beta" equals "2.0" and "1..2"
    // equals "1.0.2". When all shared parts are equal, the version with more parts is the greater,
    // so "1.0" comes after "1".
    for (const Case& c : {Case{"1.0", "1.0", 0}, Case{"1.0", "1", 1}, Case{"1.9", "1.10", -1}, Case{"3_1", "3-7", 0},
                          Case{"1.2", "1.2.0", -1}, Case{"1.10", "1.9", 1}, Case{"2.0-beta", "2.0", 0},
                          Case{"beta", "", 0}, Case{"2.-1", "2.0", 0}, Case{"2.1", "2.-1", 1}, Case{" 7", "7", 0},
                          Case{"10.0.1", "9.9.9", 1}, Case{"1..2", "1.0.2", 0}}) {
        EXPECT_EQ(wdx_versionCompare(c.a, c.b), c.result) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which sorting relies on; each case is thereby
        // tested in both directions.
        EXPECT_EQ(wdx_versionCompare(c.b, c.a), -c.result) << c.b << " vs " << c.a;
    }
}

TEST(StringCheckTest, EmailPatterns) {
    // Pins the length of the pattern, so a character lost or added while editing it is noticed
    // even if no sample below depends on it.
    EXPECT_EQ(std::string_view(WDXEmailPattern).size(), 457u);
    struct Case {
        const char* text;
        bool full;
        bool simple;
    };
    // The two checks disagree in both directions. The full pattern looks at address ranges, dots
    // and letter case, while the simple one accepts more but stumbles over an "@" inside quotes.
    // They can't be swapped for each other.
    for (const Case& c : {
             Case{"user@example.com", true, true}, Case{"first.last+tag@sub.example.co", true, true},
             Case{"\"quoted\"@example.com", true, true},
             Case{"\"quo@ted\"@example.com", true, false},       // "@" inside quotes
             Case{"\"quoted name\"@example.com", false, false},  // no blank, even quoted
             Case{"user@[192.168.0.1]", true, true}, Case{"user@[300.1.1.1]", false, true},
             Case{"user@Ex.com", true, true},
             Case{"user@EXAMPLE.com", false, true},  // inner label characters are lower-case only
             Case{"user@example.COM", true, true}, Case{"user@example", false, false}, Case{"a@b@c.d", false, false},
             Case{"user.@example.com", false, true}, Case{"", false, false},
             Case{"user@example.com\n", false, true},  // the simple pattern takes a line feed
         }) {
        EXPECT_EQ(wdx_isEmail(c.text), c.full) << c.text;
        EXPECT_EQ(wdx_isEmail2(c.text), c.simple) << c.text;
    }
    EXPECT_TRUE(isEmailValidWithRegex("abc", "[a-z]+"));
    EXPECT_FALSE(isEmailValidWithRegex("abc1", "[a-z]+"));  // the whole text must match
    // A pattern that can't be compiled is answered with false, so callers don't have to catch
    // anything.
    EXPECT_FALSE(isEmailValidWithRegex("(", "("));          // does not compile: no match
}

TEST(StringCheckTest, DigitsAndAlphanumerics) {
    struct Case {
        const char* text;
        bool numeric;
        bool alphanumeric;
        const char* digits;
    };
    // Numeric and alphanumeric go by Unicode categories, but the extracted digits are ASCII only.
    // Arabic-Indic digits therefore pass as numeric and still yield an empty string. Empty text
    // passes both checks, so emptiness must be tested separately.
    for (const Case& c : {
             Case{"", true, true, ""}, Case{"0123", true, true, "0123"},
             Case{"\xD9\xA1\xD9\xA2", true, true, ""},  // Arabic-Indic digits
             Case{"\xC3\xA9 12-34", false, false, "1234"}, Case{"+91 (98) 765", false, false, "9198765"},
             Case{"abc\xC3\xA9"
                  "e\xCC\x81"
                  "1",
                  false, true, "1"},  // letters, a combining mark, a digit
             Case{"12.5", false, false, "125"},
             Case{"\xE2\x85\xA0", false, true, ""},  // Ⅰ is a number (Nl) but no decimal digit
         }) {
        EXPECT_EQ(orvo_isNumeric(c.text), c.numeric) << c.text;
        EXPECT_EQ(orvo_isAlphaNumeric(c.text), c.alphanumeric) << c.text;
        EXPECT_EQ(orvo_unformattedNumberString(c.text), c.digits) << c.text;
    }
}

TEST(StringCheckTest, PhoneNumbersUseTheLocalisedDigitSet) {
    {
        // The block limits the bundle's life, so its destructor restores the earlier one before
        // the next bundle is set up.
        ScopedMainBundle bundle;  // no translation: the key "0123456789" is the set
        // Exactly ten characters are needed, all from the set. " 987654321" and "98765-4321" do
        // have ten characters but only nine digits, so checking the length alone would let them
        // through.
        for (auto [text, valid] : std::vector<std::pair<std::string, bool>>{
                 {"9876543210", true},
                 {" 987654321", false},
                 {"98765-4321", false},
                 {"987654321", false},
                 {"98765432100", false},
                 {"\xD9\xA9\xD9\xA8\xD9\xA7\xD9\xA6\xD9\xA5\xD9\xA4\xD9\xA3\xD9\xA2\xD9\xA1\xD9\xA0", false}}) {
            EXPECT_EQ(orvo_isValidPhoneNumber(text), valid) << '"' << text << '"';
        }
    }
    {
        // A translation of the digit set to Arabic-Indic digits accepts those instead.
        ScopedMainBundle bundle(
            "\"0123456789\" = \"\xD9\xA0\xD9\xA1\xD9\xA2\xD9\xA3\xD9\xA4\xD9\xA5\xD9\xA6\xD9\xA7\xD9\xA8\xD9\xA9\";");
        EXPECT_TRUE(orvo_isValidPhoneNumber(
            "\xD9\xA9\xD9\xA8\xD9\xA7\xD9\xA6\xD9\xA5\xD9\xA4\xD9\xA3\xD9\xA2\xD9\xA1\xD9\xA0"));
        // The translated set replaces the default instead of adding to it, so ASCII digits are now
        // refused.
        EXPECT_FALSE(orvo_isValidPhoneNumber("9876543210"));
    }
}

// ---------------------------------------------------------------------------
// Rewrites.

TEST(StringRewriteTest, TrimmingAndRemoving) {
    struct Case {
        const char* text;
        const char* whitespaceAndNewlines;
        const char* whitespaceOnly;
        const char* nonAlphanumeric;
    };
    // Trimming works on the ends only, so the blank inside "a b" stays in every column. The line
    // feed case separates the first two functions: orvo_trimmedString stops at it, the wdx_ one
    // removes it.
    for (const Case& c : {
             Case{"  a b \t", "a b", "a b", "a b"},
             Case{"\n a \n", "a", "\n a \n", "a"},
             Case{"\xC2\xA0x\xE3\x80\x80", "x", "x", "x"},  // NBSP and ideographic space
             Case{"--(hi!)--", "--(hi!)--", "--(hi!)--", "hi"},
             Case{"   ", "", "", ""},
             Case{"", "", "", ""},
         }) {
        EXPECT_EQ(wdx_stringByTrimmingWhitespaceAndNewlines(c.text), c.whitespaceAndNewlines) << c.text;
        EXPECT_EQ(orvo_trimmedString(c.text), c.whitespaceOnly) << c.text;
        EXPECT_EQ(wdx_stringByTrimmingNonAlphaNumericCharacters(c.text), c.nonAlphanumeric) << c.text;
    }
    // Removal applies to the whole text, not just to its ends.
    EXPECT_EQ(wdx_stringByRemovingCharacters("a-b c-d", WDXCharacterSet::characters("- ")), "abcd");
    // The digit set covers digits of other scripts, so the Arabic-Indic two goes as well. This is
    // wider than the ASCII digits that orvo_unformattedNumberString keeps.
    EXPECT_EQ(wdx_stringByRemovingCharacters("a1\xD9\xA2"
                                             "b",
                                             WDXCharacterSet::decimalDigits()),
              "ab");
    // Removing everything outside the set leaves just the digits.
    EXPECT_EQ(wdx_stringByRemovingCharacters("a1b2", WDXCharacterSet::decimalDigits().inverted()), "12");
}

TEST(StringRewriteTest, TrimmedComponentsSplitAtWhitespaceOnly) {
    // Runs of blanks and tabs count as one separator, and blanks at the ends give no empty parts.
    EXPECT_EQ(orvo_trimmedComponents("  a \t b  "), (std::vector<std::string>{"a", "b"}));
    // A line feed is not a separator here, so text with several lines can come back as one part.
    EXPECT_EQ(orvo_trimmedComponents("a\nb"), (std::vector<std::string>{"a\nb"}));
    EXPECT_EQ(orvo_trimmedComponents("   "), std::vector<std::string>{});
    EXPECT_EQ(orvo_trimmedComponents("x\xC2\xA0y"), (std::vector<std::string>{"x", "y"}));
}

TEST(StringRewriteTest, LengthsCountUTF16CodeUnits) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 code units
    struct Case {
        std::string text;
        std::size_t n;
        std::string limited;
    };
    // In "a", emoji, "b" the units are 1, 2 and 1. A limit of 2 would cut the emoji in half, so it
    // is left out and the result has just one unit; a limit of 3 takes it whole. The result may
    // thus be shorter than the limit but never longer.
    for (const Case& c :
         {Case{"abc", 5, "abc"}, Case{"abc", 0, ""}, Case{"abc", 2, "ab"}, Case{"\xC3\xA9t\xC3\xA9", 2, "\xC3\xA9t"},
          Case{"a" + emoji + "b", 2, "a"}, Case{"a" + emoji + "b", 3, "a" + emoji}, Case{"", 3, ""}}) {
        EXPECT_EQ(orvo_limitLength(c.text, c.n), c.limited) << c.text << " " << c.n;
    }
}

TEST(StringRewriteTest, Grouping) {
    struct Case {
        std::string text;
        std::string separator;
        std::size_t size;
        std::string grouped;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";
    // Groups are counted from the left, so the short one comes last: ten digits by four give 4, 4
    // and 2. A separator goes only between groups, so an exact multiple ends without one. Size 0
    // returns the text unchanged.
    for (const Case& c :
         {Case{"1234567890", " ", 4, "1234 5678 90"}, Case{"", " ", 4, ""}, Case{"12345678", "-", 4, "1234-5678"},
          Case{"123", "::", 1, "1::2::3"}, Case{"abc", " ", 10, "abc"}, Case{"abc", " ", 0, "abc"},
          Case{"\xC3\xA9\xC3\xA9\xC3\xA9", "|", 2, "\xC3\xA9\xC3\xA9|\xC3\xA9"},
          // A pair never splits: the cut falls after it.
          Case{"a" + emoji + "bc", " ", 2, "a" + emoji + " bc"}}) {
        EXPECT_EQ(orvo_stringByAddingSeparator(c.text, c.separator, c.size), c.grouped) << c.text;
    }
    // The short form with a blank as separator: ten digits by three leave a single digit at the
    // end.
    EXPECT_EQ(orvo_stringByAddingSpaceWithComponentSize("1234567890", 3), "123 456 789 0");
}

TEST(StringRewriteTest, MappingWalksGraphemeClustersWithUTF16Ranges) {
    // "é" as e + U+0301, 👍🏽, the flag 🇫🇷, "a".
    const std::string text =
        "e\xCC\x81\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"
        "a";
    // Records what the block receives, so the pieces and their ranges can be checked apart from
    // the mapped result.
    std::vector<std::pair<std::string, WDXRange>> seen;
    const std::string mapped = orvo_stringByMappingCharactersWithBlock(
        text, [&](std::string_view character, const WDXRange& range) -> std::optional<std::string> {
            seen.emplace_back(std::string(character), range);
            if (character == "a") return std::nullopt;  // yields nothing: nothing is appended
            return "[" + std::string(character) + "]";
        });
    // Four calls for eleven UTF-16 units: the block sees characters as a reader would count them,
    // not code points.
    ASSERT_EQ(seen.size(), 4u);
    // Ranges are start and length in UTF-16 units, and each starts where the last one ended: 0+2,
    // 2+4, 6+4, 10+1. The thumb takes four units because both it and its skin tone are pairs; the
    // flag is two pairs as well.
    EXPECT_EQ(seen[0], std::make_pair(std::string("e\xCC\x81"), WDXRange{0, 2}));
    EXPECT_EQ(seen[1], std::make_pair(std::string("\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD"), WDXRange{2, 4}));
    EXPECT_EQ(seen[2], std::make_pair(std::string("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"), WDXRange{6, 4}));
    EXPECT_EQ(seen[3], std::make_pair(std::string("a"), WDXRange{10, 1}));
    EXPECT_EQ(mapped, "[e\xCC\x81][\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD][\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7]");
    // A missing result must not be written out as a placeholder text.
    EXPECT_EQ(mapped.find("(null)"), std::string::npos);
    // The block would return "x" for any character, so an empty result shows that it adds nothing
    // for empty text.
    EXPECT_EQ(orvo_stringByMappingCharactersWithBlock(
                  "", [](std::string_view, const WDXRange&) { return std::optional<std::string>("x"); }),
              "");
}

TEST(StringRewriteTest, EscapingControlCharacters) {
    // The real tab and line feed each become two characters, a backslash and a letter.
    EXPECT_EQ(orvo_escapeString("a\tb\nc"), "a\\tb\\nc");
    EXPECT_EQ(orvo_escapeString("\b\f\r"), "\\b\\f\\r");
    // Backslashes, quotes and other control characters are left alone. The result is therefore not
    // a complete JSON string, and a backslash followed by "t" in the input can't be told from an
    // escaped tab.
    EXPECT_EQ(orvo_escapeString("back\\slash \"q\" \x01"), "back\\slash \"q\" \x01");
}

TEST(StringRewriteTest, JSONParsingLogsFailures) {
    {
        // Successful parsing must leave the log entirely empty, at every level.
        cstest::LogCapture log;
        EXPECT_EQ(orvo_JSONDictionary("{\"a\":[1,null]}"),
                  Value(platform::Dictionary{{"a", Value(platform::Array{1, Value::null()})}}));
        EXPECT_TRUE(log.lines().empty());
    }
    // Failure lines show sizes and kinds, never the text or what it held
    // (payloads carry tokens).
    const std::string secret = "tok-4111111111111111";
    // The line is compared as a prefix, because the parser's own message follows it in the
    // malformed cases. Its size can be checked by hand: ten bytes up to the value, twenty for the
    // secret and one closing quote make 31.
    struct Case {
        const char* what;
        std::string text;
        bool array;
        const char* line;
    } cases[] = {
        {"an array for a dictionary", "[\"" + secret + "\",1]", false,
         "Expected dictionary but got invalid type: <array> of 2 elements"},
        {"a dictionary for an array", "{\"token\":\"" + secret + "\"}", true,
         "Expected array but got invalid type: <dictionary> of 1 elements"},
        {"malformed text", "{\"token\":\"" + secret + "\"", false, "parsing string: <31 bytes> failed with error "},
        {"a bare number", "3", true,
         "parsing string: <1 bytes> failed with error Error Domain=NSCocoaErrorDomain Code=3840"},
    };
    for (const auto& c : cases) {
        // A new capture on each turn, so the single expected line belongs to the current case.
        cstest::LogCapture log;
        EXPECT_TRUE((c.array ? orvo_JSONArray(c.text) : orvo_JSONDictionary(c.text)).isNil()) << c.what;
        ASSERT_EQ(log.errors().size(), 1u) << c.what;
        EXPECT_EQ(log.errors()[0].rfind(c.line, 0), 0u) << c.what << ": " << log.errors()[0];
        EXPECT_EQ(log.errors()[0].find(secret), std::string::npos) << c.what << ": " << log.errors()[0];
        // Key names are kept out too, not only values: the dictionary case reports just its kind
        // and its number of elements.
        EXPECT_EQ(log.errors()[0].find("token"), std::string::npos) << c.what << ": " << log.errors()[0];
    }
    EXPECT_EQ(orvo_JSONArray("[true]"), Value(platform::Array{Value(true)}));
}

TEST(StringRewriteTest, FirstCapturedSubstring) {
    struct Case {
        const char* text;
        const char* pattern;
        std::optional<std::string> captured;
    };
    // Returns group 1 of the first match, ignoring case, so "ID-" finds "id-42". A pattern without
    // a group gives nil even when it matches, and so does a group that took no part, as with
    // "(a)|b" on "b".
    for (const Case& c :
         {Case{"my id-42", "ID-([0-9]+)", "42"}, Case{"my id-42", "ID-[0-9]+", std::nullopt},
          Case{"nothing", "id-([0-9]+)", std::nullopt}, Case{"b", "(a)|b", std::nullopt},
          Case{"x=\xC3\xA9t\xC3\xA9;", "x=([^;]*)", "\xC3\xA9t\xC3\xA9"}, Case{"a1b2", "([0-9])", "1"}}) {
        EXPECT_EQ(orvo_firstSubstringCapturedByRegexPattern(c.text, c.pattern), c.captured) << c.pattern;
    }
    cstest::LogCapture log;
    // A pattern that can't be compiled also gives nil, so only the log line separates it from a
    // pattern that finds nothing.
    EXPECT_FALSE(orvo_firstSubstringCapturedByRegexPattern("text", "(").has_value());
    ASSERT_EQ(log.errors().size(), 1u);
    const std::string line = log.errors()[0];
    EXPECT_EQ(line.rfind("Error occured: ", 0), 0u) << line;
    // The pattern stands at the very end of the line, which makes the faulty one easy to identify.
    EXPECT_TRUE(line.ends_with(" , while creating regex for pattern: (")) << line;
}

TEST(StringRewriteTest, CopyToPasteboard) {
    orvo_copyToClibboard("copied \xC3\xA9");
    // Read back from the general pasteboard, the one shared across the process, with a non-ASCII
    // letter to show that the text arrives unaltered.
    EXPECT_EQ(platform::Pasteboard::general().string(), "copied \xC3\xA9");
}

}  // namespace string_additions_test
