// Byte-buffer operations: encodings, digests and HMACs checked against
// Python's hashlib/hmac/base64/codecs, AES-128-CBC against the openssl
// command line, and the edge cases of big-endian integers and HMAC lengths.
#include "foundation/DataAdditions.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace data_additions_test {

using platform::Bytes;
using platform::Value;

namespace {

// Reads two hex digits per byte, so "0aff" gives 0A FF. The bound i + 1 < size drops an unpaired
// last digit and returns no bytes for empty text; std::stoi throws on a pair that does not start
// with a hex digit.
Bytes fromHex(std::string_view hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// A literal passed here ends at its first NUL when it becomes a string_view, so data with embedded
// zero bytes has to go through fromHex.
Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Runs a Python script and parses what it prints as JSON.
Value runPython(const std::string& script) {
    // The directory has to outlive the command, because the interpreter reads the script from it.
    cstest::TempDir dir;
    // The stream is a temporary that closes at the end of this statement, which flushes the script
    // to disk before Python opens it.
    std::ofstream(dir / "check.py") << script;
    int status = -1;
    const std::string out = cstest::runCommand("/usr/bin/python3 " + (dir / "check.py").string(), &status);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and do not
    // compile in a function that returns one. After a failed run the output therefore still goes
    // to the parser.
    EXPECT_EQ(status, 0) << out;
    return platform::json::parse(out);
}

}  // namespace

// Python computes the expected values and returns the binary fields as hex, since JSON strings
// cannot carry raw bytes. Four keys times four algorithms give 16 HMACs per message. The 64-byte
// key exactly fills a SHA-1, MD5 or SHA-256 block, and the 100-byte key exceeds it, so HMAC hashes
// that key first; both fit within SHA-512's 128-byte block.
TEST(DataDigestTest, DigestsBase64AndHMACMatchPython) {
    const Value cases = runPython(R"py(
import base64, hashlib, hmac, json
messages = [b'', b'abc', b'ab\x00cd', bytes(range(256)), 'h\u00e9llo w\u00f6rld \u2713'.encode(),
            b'a' * 1000, b'\xff\xfe']
keys = [b'', b'key', bytes(range(64)), bytes(range(100, 200))]
algorithms = {0: 'sha1', 1: 'md5', 2: 'sha256', 4: 'sha512'}
out = []
for m in messages:
    out.append({
        'message': m.hex(),
        'sha1': hashlib.sha1(m).hexdigest(),
        'sha256': hashlib.sha256(m).hexdigest(),
        'base64': base64.b64encode(m).decode(),
        'base64url': base64.urlsafe_b64encode(m).decode().rstrip('='),
        'hmac': [{'key': k.hex(), 'algorithm': a, 'mac': hmac.new(k, m, n).hexdigest()}
                 for k in keys for a, n in algorithms.items()],
    })
print(json.dumps(out))
)py");
    ASSERT_TRUE(cases.isArray());
    // Has to equal the number of entries in the script's messages list; it also keeps the loop
    // below from passing on an empty array.
    ASSERT_EQ(cases.count(), 7u);
    for (const Value& c : cases.arrayRef()) {
        const Bytes message = fromHex(c["message"].stringRef());
        // Forty hex digits are the first 20 bytes, enough to recognise a message without printing
        // the 2000 digits of the 1000-byte one.
        SCOPED_TRACE(c["message"].stringRef().substr(0, 40));
        EXPECT_EQ(wdx_hexRepresentation(orvo_SHA1(message)), c["sha1"].stringRef());
        EXPECT_EQ(wdx_hexRepresentation(orvo_SHA256(message)), c["sha256"].stringRef());
        EXPECT_EQ(orvo_base64EncodedString(message), c["base64"].stringRef());
        EXPECT_EQ(orvo_base64URLEncodedString(message), c["base64url"].stringRef());
        for (const Value& h : c["hmac"].arrayRef()) {
            // The number comes from the script's algorithms dictionary, so its keys have to agree
            // with the values the C++ functions accept.
            const auto algorithm = static_cast<std::uint32_t>(h["algorithm"].int64Value());
            const Bytes key = fromHex(h["key"].stringRef());
            const Bytes mac = orvo_HMACWithSecret(message, key, algorithm);
            EXPECT_EQ(wdx_hexRepresentation(mac), h["mac"].stringRef()) << "algorithm " << algorithm;
            EXPECT_EQ(mac.size(), orvo_HMACLengthForAlgorithm(algorithm));
            if (algorithm == ORVOHMACAlgorithmSHA256) {
                EXPECT_EQ(orvo_HMACUsingSHA256WithSecret(message, key), mac);
            }
        }
    }
}

// The known numbers are not contiguous: 3 lies between two valid algorithms and still has no
// length. For such a number the HMAC comes back empty instead of failing, and a warning is logged.
TEST(DataDigestTest, AlgorithmsWithoutALengthWarnAndGiveNothing) {
    struct Case {
        std::uint32_t algorithm;
        std::size_t length;
    };
    for (const Case& c : {Case{0, 20}, Case{1, 16}, Case{2, 32}, Case{3, 0}, Case{4, 64}, Case{5, 0}, Case{99, 0}}) {
        // A new capture per case keeps a warning from one algorithm from satisfying, or spoiling,
        // the check of the next.
        cstest::LogCapture log;
        EXPECT_EQ(orvo_HMACLengthForAlgorithm(c.algorithm), c.length) << c.algorithm;
        EXPECT_EQ(orvo_HMACWithSecret(bytesOf("message"), bytesOf("key"), c.algorithm).size(), c.length);
        // Both calls above ran under the same capture, so this does not tell which of them logged
        // the line.
        if (c.length == 0) {
            const std::string line = "No known algorithm found for CC algorithm " + std::to_string(c.algorithm) +
                                     ", so setting the length as 0";
            EXPECT_TRUE(log.hasMessage("WARN", line)) << c.algorithm;
        } else {
            EXPECT_TRUE(log.lines().empty());
        }
    }
}

TEST(DataEncodingTest, BigEndianIntegersAndHex) {
    EXPECT_EQ(orvo_dataWithUint8(0xAB), (Bytes{0xAB}));
    EXPECT_EQ(orvo_dataWithBigEndianEncodingOfUint16(0x0102), (Bytes{0x01, 0x02}));
    EXPECT_EQ(orvo_dataWithBigEndianEncodingOfUint32(1), (Bytes{0, 0, 0, 1}));
    EXPECT_EQ(orvo_dataWithBigEndianEncodingOfUint64(0x0102030405060708ull), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    // With every bit set, a shift or cast that loses high bits would show up as a byte other than
    // FF.
    EXPECT_EQ(orvo_dataWithBigEndianEncodingOfUint64(UINT64_MAX), Bytes(8, 0xFF));
    // Digits are lower case and a byte below 0x10 keeps its leading zero. The openssl key argument
    // built further down relies on that fixed width.
    EXPECT_EQ(wdx_hexRepresentation(Bytes{0x0A, 0xFF}), "0aff");
    EXPECT_EQ(wdx_hexRepresentation(Bytes{}), "");
}

TEST(DataEncodingTest, Base64URLEdgeCases) {
    // The 24 bits split into 24, 19, 61 and 62, which are Y, T, 9 and the character that is "+" in
    // plain base64 and "-" here.
    EXPECT_EQ(orvo_base64URLEncodedString(bytesOf("a?~")), "YT9-");  // 61 3F 7E
    EXPECT_EQ(orvo_base64URLEncodedString(bytesOf("ab")), "YWI");    // no "="
    // The bits split into 62, 63 and 60 (the last filled with two zero bits), covering both
    // characters that differ from plain base64 in one value.
    EXPECT_EQ(orvo_base64URLEncodedString(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(orvo_base64EncodedString(Bytes{}), "");
}

// Python's strict decoders decide what counts as malformed: a decoding error becomes null in the
// JSON and has to match an empty optional here. The "-le" and "-be" names fix the byte order
// themselves, so those cases carry no mark.
TEST(DataEncodingTest, DecodingTextAgreesWithPythonCodecs) {
    // Encodings Python names the same way; UTF-16/32 only with a byte-order
    // mark, since Python reads unmarked text in the machine's order.
    struct Case {
        WDXStringEncoding encoding;
        const char* python;
        const char* hex;
    };
    // Some values worked out: 3dd8 00de is the surrogate pair D83D DE00, U+1F600, the same
    // character as 00f60100 in UTF-32. Both f4908080 and 00110000 stand for 0x110000, one past the
    // last code point. The Latin-1 case ends in a zero byte, which has to survive as a character
    // of the result.
    const std::vector<Case> cases = {
        {WDXUTF8StringEncoding, "utf-8", "68c3a96c6c6f"},
        {WDXUTF8StringEncoding, "utf-8", "eda080"},    // an encoded surrogate
        {WDXUTF8StringEncoding, "utf-8", "c0af"},      // overlong "/"
        {WDXUTF8StringEncoding, "utf-8", "f4908080"},  // above U+10FFFF
        {WDXUTF8StringEncoding, "utf-8", "e282"},      // cut short
        {WDXASCIIStringEncoding, "ascii", "414243"},
        {WDXASCIIStringEncoding, "ascii", "4180"},
        {WDXISOLatin1StringEncoding, "latin-1", "e9ff00"},
        {WDXWindowsCP1252StringEncoding, "cp1252", "80e9"},
        {WDXUTF16LittleEndianStringEncoding, "utf-16-le", "680069003dd800de"},
        {WDXUTF16LittleEndianStringEncoding, "utf-16-le", "00d8"},    // lone surrogate
        {WDXUTF16LittleEndianStringEncoding, "utf-16-le", "6800ff"},  // odd length
        {WDXUTF16BigEndianStringEncoding, "utf-16-be", "00680069"},
        {WDXUnicodeStringEncoding, "utf-16", "fffe68006900"},
        {WDXUnicodeStringEncoding, "utf-16", "feff00680069"},
        {WDXUTF32LittleEndianStringEncoding, "utf-32-le", "00f60100"},
        {WDXUTF32BigEndianStringEncoding, "utf-32-be", "00110000"},  // beyond Unicode
        {WDXShiftJISStringEncoding, "shift_jis", "82a0"},
        {WDXMacOSRomanStringEncoding, "mac-roman", "8e"},
    };
    // The table is pasted into the script as Python tuples such as ('utf-8', 'c0af'), so names and
    // hex texts must not contain a quote or backslash. Python accepts the trailing comma, and the
    // next piece closes the list.
    std::string script = "import json\ncases = [";
    for (const Case& c : cases) script += std::string("('") + c.python + "', '" + c.hex + "'),";
    script += R"py(]
out = []
for name, hexed in cases:
    try:
        out.append(bytes.fromhex(hexed).decode(name))
    except (UnicodeDecodeError, ValueError):
        out.append(None)
print(json.dumps(out))
)py";
    const Value expected = runPython(script);
    // Results are matched to cases by index, so a differing count has to stop the test before the
    // loop.
    ASSERT_EQ(expected.count(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto got = wdx_stringUsingEncoding(fromHex(cases[i].hex), cases[i].encoding);
        const Value want = expected[i];
        if (want.isNull()) {
            // The streamed *got is evaluated just when the expectation fails, which is exactly
            // when got holds a value.
            EXPECT_FALSE(got.has_value()) << cases[i].python << " " << cases[i].hex << " gave " << *got;
        } else {
            // ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(got.has_value()) << cases[i].python << " " << cases[i].hex;
            EXPECT_EQ(*got, want.stringRef()) << cases[i].python << " " << cases[i].hex;
        }
    }
    // Without a byte-order mark, UTF-16 reads big-endian; unknown encodings decode nothing.
    EXPECT_EQ(wdx_stringUsingEncoding(fromHex("00680069"), WDXUnicodeStringEncoding), "hi");
    EXPECT_FALSE(wdx_stringUsingEncoding(fromHex("41"), static_cast<WDXStringEncoding>(0x1234)).has_value());
    EXPECT_EQ(wdx_stringUsingUTF8Encoding(bytesOf("caf\xC3\xA9")), "caf\xC3\xA9");
}

class AESDecryptionTest : public ::testing::Test {
protected:
    // Encrypts with the openssl command line: AES-128-CBC, zero IV, PKCS#7.
    Bytes opensslEncrypt(const Bytes& plain, const Bytes& key16) {
        {
            // The inner block closes the stream, so the plaintext is on disk before openssl reads
            // it.
            std::ofstream out(dir_ / "plain.bin", std::ios::binary);
            out.write(reinterpret_cast<const char*>(plain.data()), static_cast<std::streamsize>(plain.size()));
        }
        int status = -1;
        // The -K and -iv options take hex, here 32 digits for 16 bytes. The caller has to pass a
        // full 16-byte key.
        cstest::runCommand("openssl enc -aes-128-cbc -nosalt -K " + wdx_hexRepresentation(key16) +
                               " -iv 00000000000000000000000000000000 -in " + (dir_ / "plain.bin").string() + " -out " +
                               (dir_ / "cipher.bin").string(),
                           &status);
        EXPECT_EQ(status, 0);
        std::ifstream in(dir_ / "cipher.bin", std::ios::binary);
        // The empty braces become the end-of-stream iterator, so this reads the whole file.
        return Bytes(std::istreambuf_iterator<char>(in), {});
    }

    cstest::TempDir dir_;
};

// Padding adds 1 to 16 bytes, so lengths 0, 1, 15, 16 and 33 encrypt to 16, 16, 16, 32 and 48
// bytes. The empty plaintext has to come back as a present but empty value, distinct from a
// refusal.
TEST_F(AESDecryptionTest, DecryptsWhatOpensslEncryptsWithShortKeysZeroFilled) {
    struct Case {
        const char* name;
        Bytes key;         // as given to the operation
        Bytes opensslKey;  // what openssl uses, completed with zeros to 16 bytes
    };
    const Bytes full = fromHex("000102030405060708090a0b0c0d0e0f");
    const std::vector<Case> cases = {
        {"16-byte key", full, full},
        {"5-byte key", bytesOf("k3y!5"), fromHex("6b33792135")},
        {"empty key", Bytes{}, Bytes(16, 0)},
        {"longer key uses its first 16 bytes", fromHex("000102030405060708090a0b0c0d0e0fffff"), full},
    };
    for (const Case& c : cases) {
        Bytes opensslKey = c.opensslKey;
        // The 5-byte key gains eleven zero bytes for openssl, while the operation below still
        // receives the short key and has to fill it itself.
        opensslKey.resize(16, 0);
        for (std::size_t length : {0u, 1u, 15u, 16u, 33u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
            Bytes plain(length);
            // Gives 1, 8, 15 and so on up to 225 for 33 bytes, with no repeats, so misplaced bytes
            // or blocks are noticed.
            for (std::size_t i = 0; i < length; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
            const auto decrypted = wdx_dataByReversingAES128CBCWithKey(opensslEncrypt(plain, opensslKey), c.key);
            ASSERT_TRUE(decrypted.has_value());
            EXPECT_EQ(*decrypted, plain);
        }
    }
}

TEST_F(AESDecryptionTest, RefusalsGoToTheAssertionHandler) {
    const Bytes key = bytesOf("0123456789abcdef");
    struct Case {
        const char* name;
        Bytes data;
        const char* report;
    };
    // Sixteen bytes of text fill one block, so openssl appends a second block of sixteen 0x10
    // bytes. In CBC a flipped bit in one ciphertext block flips the same bit in the next plaintext
    // block, so changing byte 15 of the first block turns the final 0x10 into 0x11, more than a
    // block can hold.
    Bytes badPadding = opensslEncrypt(bytesOf("sixteen bytes!!!"), key);
    // The padding block's last byte becomes 0x11: not valid PKCS#7 padding.
    badPadding[15] ^= 0x01;
    // Fifteen bytes and none fail the size check and share its message. Seventeen bytes pass that
    // check and fail in the decryption itself, with a different status from bad padding.
    const std::vector<Case> cases = {
        {"shorter than a block", Bytes(15, 0x41), "cannot decrypt data smaller than an AES block"},
        {"empty", Bytes{}, "cannot decrypt data smaller than an AES block"},
        {"not whole blocks", Bytes(17, 0x41), "decryption failed with status code -4303"},
        {"bad padding", badPadding, "decryption failed with status code -4304"},
    };
    for (const Case& c : cases) {
        platform::ScopedAssertionRecorder recorder;
        EXPECT_FALSE(wdx_dataByReversingAES128CBCWithKey(c.data, key).has_value()) << c.name;
        // Comparing the whole list demands exactly one report per refusal, which is why the
        // recorder is created anew inside the loop.
        EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{c.report}) << c.name;
    }
}

}  // namespace data_additions_test
