// AES-128-CTR, PBKDF2, AES-128-GCM, ECIES, the card-value decryption and the
// random and XOR helpers, checked against openssl, Python and Node.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/core/AssertionHandler.h"
#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "security/support/CryptoTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace crypto_functions_test {

using cryptotest::hex;
using cryptotest::quote;
using cryptotest::unhex;
using platform::Bytes;

namespace {

// Expected values come from outside tools run in a folder owned by each test, so a mistake in the
// code under test cannot also hide in the expectation. Assertion reports and log lines are
// captured, letting a test check how a call was refused as well as that it was.
class CryptoFunctionsTest : public ::testing::Test {
protected:
    // Quoted for use inside a shell command. The file helpers take the plain dir_ / name instead.
    std::string path(const std::string& name) { return quote(dir_ / name); }
    // Error output is merged into the result so that a failing command shows its message. A
    // warning would land there too, and callers compare or slice the returned text.
    std::string tool(const std::string& command) {
        // Starts nonzero, so a run that never sets a status fails the check below.
        int status = -1;
        std::string out = cryptotest::run(command + " 2>&1", &status);
        EXPECT_EQ(status, 0) << command << "\n" << out;
        return out;
    }
    // The same bytes through `openssl enc -aes-128-ctr` with the key's first 16 bytes.
    Bytes opensslCTR(const Bytes& key, const Bytes& iv, const Bytes& input) {
        // The names ctr.in and ctr.out are fixed and overwritten by each call, so calls within one
        // test must not overlap.
        cryptotest::writeFile(dir_ / "ctr.in", input);
        // The key needs at least 16 bytes here and the IV exactly 16. Callers with a nil or longer
        // IV convert it first.
        tool("openssl enc -aes-128-ctr -nosalt -K " + hex(Bytes(key.begin(), key.begin() + 16)) + " -iv " + hex(iv) +
             " -in " + path("ctr.in") + " -out " + path("ctr.out"));
        return cryptotest::readFile(dir_ / "ctr.out");
    }
    // Dereferences the result unchecked, so n must be above zero: the generator returns nil for
    // length 0. This is why the tests write `length ? random(length) : Bytes{}`. It must not be
    // called while a failing random source is installed.
    Bytes random(std::size_t n) { return *ORVOCryptoUtil::generateRandomDataOfLength(n); }

    cstest::TempDir dir_;
    platform::ScopedAssertionRecorder assertions_;
    cstest::LogCapture log_;
};

TEST_F(CryptoFunctionsTest, AESCTRMatchesOpenSSLIncludingCounterCarries) {
    // The counter is the whole IV read as one big-endian 128-bit number. An IV ending in 0eff with
    // 48 bytes of input uses counters ending in 0eff, 0f00 and 0f01. With the low 64 bits all
    // ones, the second block's upper half goes from ...0708 to ...0709. From FF..FF the second
    // block uses zero.
    const struct {
        const char* name;
        Bytes key;
        // Nil and empty differ: nil selects the zero IV, while an empty value is refused as too
        // short.
        std::optional<Bytes> iv;
        std::size_t length;
    } cases[] = {
        {"empty input", random(16), random(16), 0},
        {"one byte, nil IV", random(16), std::nullopt, 1},
        {"partial blocks", random(16), random(16), 33},
        {"32-byte key uses its first 16", random(32), random(16), 100},
        {"last byte FF carries into the byte before", random(16), unhex("000102030405060708090a0b0c0d0eff"), 48},
        {"carry across the low 64 bits", random(16), unhex("0102030405060708ffffffffffffffff"), 48},
        {"FF..FF wraps to zero", random(16), Bytes(16, 0xFF), 64},
        {"longer IV uses its first 16", random(16), random(20), 40},
        {"card value size", random(16), random(16), 256},
    };
    for (const auto& c : cases) {
        const Bytes input = c.length ? random(c.length) : Bytes{};
        // Gives openssl the IV the functions are expected to use: sixteen zeros for nil, the first
        // 16 bytes of a 20-byte one.
        const Bytes iv16 = c.iv ? Bytes(c.iv->begin(), c.iv->begin() + 16) : Bytes(16, 0);
        const Bytes expected = opensslCTR(c.key, iv16, input);
        platform::ErrorPtr error;
        auto encrypted = ORVOCryptoFunctions::AES128EncryptWithKey(c.key, c.iv, input, &error);
        ASSERT_TRUE(encrypted) << c.name;
        EXPECT_EQ(hex(*encrypted), hex(expected)) << c.name;
        EXPECT_EQ(encrypted->size(), input.size()) << c.name;
        // Decrypts openssl's output instead of our own, so matching mistakes in both directions
        // could not cancel out.
        EXPECT_EQ(ORVOCryptoFunctions::AES128DecryptWithKey(c.key, c.iv, expected), input) << c.name;
    }
    // A nil IV is sixteen zero bytes.
    const Bytes key = random(16), input = random(70);
    EXPECT_EQ(ORVOCryptoFunctions::AES128EncryptWithKey(key, std::nullopt, input),
              ORVOCryptoFunctions::AES128EncryptWithKey(key, Bytes(16, 0), input));
}

TEST_F(CryptoFunctionsTest, ShortKeysAndIVsAreRefusedWithTheParameterError) {
    // Each row breaks one value only and keeps the other acceptable, so the refusal can be put
    // down to it. Fifteen is one byte below the minimum for both key and IV.
    const struct {
        const char* name;
        Bytes key;
        std::optional<Bytes> iv;
    } cases[] = {
        {"15-byte key", Bytes(15, 1), std::nullopt},
        {"empty key", Bytes{}, Bytes(16, 0)},
        {"15-byte IV", Bytes(16, 1), Bytes(15, 0)},
        {"empty IV", Bytes(32, 1), Bytes{}},
    };
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        EXPECT_FALSE(ORVOCryptoFunctions::AES128DecryptWithKey(c.key, c.iv, Bytes(20, 7), &error)) << c.name;
        // Fatal, because the lines below dereference the error.
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->domain(), ORVOCryptoFunctionsErrorDomain);
        EXPECT_EQ(error->code(), -4300);
        EXPECT_EQ(error->localizedDescription(), "Illegal parameter value.");
    }
}

TEST_F(CryptoFunctionsTest, ErrorFromStatusFollowsTheTable) {
    // Texts are compared byte for byte, so any change of wording fails. The last row has no text
    // of its own and shows the fallback, which carries the status number.
    const std::pair<std::int32_t, const char*> rows[] = {
        {-4300, "Illegal parameter value."},
        {-4301, "Insufficent buffer provided for specified operation."},
        {-4302, "Memory allocation failure."},
        {-4303, "Input size was not aligned properly."},
        {-4304, "Input data did not decode or decrypt properly."},
        {-4305, "Function not implemented for the current algorithm."},
        {-4306, "Overflow error."},
        {-4307, "RNG failure."},
        {-4310, "Unknown error. [status = -4310]"},
    };
    for (const auto& [status, text] : rows) {
        auto error = ORVOCryptoFunctions::errorFromStatus(status);
        // Spelled out instead of using the constant, which pins the string that callers may see in
        // logs.
        EXPECT_EQ(error->domain(), "ORVOCryptoFunctionsErrorDomain");
        EXPECT_EQ(error->code(), status);
        EXPECT_EQ(error->localizedDescription(), text);
    }
}

TEST_F(CryptoFunctionsTest, PasswordKeyMatchesPythonPBKDF2) {
    const Bytes salt = random(32);
    cryptotest::writeFile(dir_ / "salt", salt);
    // The last password mixes a precomposed letter (C3 A4) with a base letter plus combining mark
    // (6F CC 88). Composing or decomposing the text before derivation would change one of them and
    // so the key.
    for (const std::string password : {"1234", "", "p\xC3\xA4sswo\xCC\x88rd"}) {
        // Passed through a file so that neither shell quoting nor the locale can alter the bytes.
        cryptotest::writeFile(dir_ / "pw", password);
        // PBKDF2 with HMAC-SHA1, 10,000 rounds and 16 bytes out, printed as 32 hex digits. The
        // empty end argument drops the newline, which would break the exact comparison.
        const std::string expected = tool(
            "/usr/bin/python3 -c 'import hashlib,sys; r=lambda p: open(p,\"rb\").read(); "
            "print(hashlib.pbkdf2_hmac(\"sha1\", r(sys.argv[1]), r(sys.argv[2]), 10000, 16).hex(), end=\"\")' " +
            path("pw") + " " + path("salt"));
        auto key = ORVOCryptoFunctions::AES128KeyFromPassword(password, salt);
        ASSERT_TRUE(key);
        EXPECT_EQ(hex(*key), expected) << password;
        EXPECT_EQ(ORVOCryptoFunctions::AES128KeyFromPassword(password, salt), key);
    }
}

TEST_F(CryptoFunctionsTest, GCMSizesItsOutputToTheInputAndNodeOpensIt) {
    const Bytes key = random(16), iv = random(12);
    // 5,000 bytes: past the size of a fixed 2,000-byte buffer.
    for (std::size_t length : {std::size_t(0), std::size_t(17), std::size_t(5000)}) {
        for (const Bytes& aad : {Bytes{}, cryptotest::bytesOf("eyJhbGciOiJSU0EtT0FFUCJ9")}) {
            const Bytes plain = length ? random(length) : Bytes{};
            auto sealed = ORVOCryptoFunctions::encryptPlainData(plain, aad, key, iv);
            ASSERT_TRUE(sealed);
            // Cipher text is as long as the input, with no padding: 17 bytes stay 17. The tag is
            // returned separately.
            EXPECT_EQ(sealed->cipherData().size(), plain.size());
            EXPECT_EQ(sealed->authenticationTag().size(), 16u);
            cryptotest::writeFile(dir_ / "gcm.ct", sealed->cipherData());
            int status = -1;
            // The hex of the additional data is wrapped in quotes so that an empty value still
            // counts as an argument and the ones after it keep their places.
            std::string opened = cryptotest::runNode("gcm_open.js",
                                                     hex(key) + " " + hex(iv) + " '" + hex(aad) + "' " +
                                                         hex(sealed->authenticationTag()) + " " + path("gcm.ct"),
                                                     &status);
            // Needed besides the text comparison: for empty input the expected text is empty too,
            // which a run that printed nothing would match.
            EXPECT_EQ(status, 0);
            EXPECT_EQ(opened, hex(plain)) << length;
        }
    }
    EXPECT_TRUE(log_.hasMessage("INFO", "[ORVOCryptoFunctions][AESGCM] Cipher data Length : 5000"));
}

TEST_F(CryptoFunctionsTest, GCMRefusesWrongIVAndShortKeyAfterAReport) {
    const Bytes plain = random(10), aad = random(3);
    // Lengths 11 and 13 sit on either side of the only accepted IV length, and the third call has
    // a good IV with a key one byte short. The reports are checked in this call order.
    EXPECT_FALSE(ORVOCryptoFunctions::encryptPlainData(plain, aad, random(16), random(11)));
    EXPECT_FALSE(ORVOCryptoFunctions::encryptPlainData(plain, aad, random(16), random(13)));
    EXPECT_FALSE(ORVOCryptoFunctions::encryptPlainData(plain, aad, random(15), random(12)));
    const auto reports = assertions_.descriptions();
    // Fatal, since the indexing below needs all three reports.
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0], "[ORVOCryptoFunctions][AESGCM] IV length must be 12");
    EXPECT_EQ(reports[1], "[ORVOCryptoFunctions][AESGCM] IV length must be 12");
    EXPECT_EQ(reports[2], "[ORVOCryptoFunctions][AESGCM] Key length must be at least 16");
    EXPECT_TRUE(log_.hasMessage("ERROR", "[ORVOCryptoFunctions][AESGCM] IV length must be 12"));
}

TEST_F(CryptoFunctionsTest, ECIESEnvelopeIsOpenedByNode) {
    tool("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + path("server.pem"));
    tool("openssl pkey -in " + path("server.pem") + " -pubout -outform DER -out " + path("server.der"));
    const Bytes serverKey = cryptotest::readFile(dir_ / "server.der");
    for (std::size_t length : {std::size_t(0), std::size_t(1), std::size_t(300)}) {
        const Bytes plain = length ? random(length) : Bytes{};
        platform::ErrorPtr error;
        auto envelope = ORVOCryptoFunctions::ECIESEncryptData(plain, serverKey, &error);
        ASSERT_TRUE(envelope) << (error ? error->description() : "");
        // The overhead is fixed, so 300 bytes of input give 414. The fields checked below take 2 +
        // 3 + 2 bytes, and 0x005b is 91, the size of a DER-encoded uncompressed P-256 public key.
        // That leaves 16 of the 114.
        ASSERT_EQ(envelope->size(), 114 + length);
        EXPECT_EQ(hex(Bytes(envelope->begin(), envelope->begin() + 2)), "0001");
        // The three bytes after the first field identify the recipient's key, computed here from
        // the same DER bytes.
        EXPECT_EQ(Bytes(envelope->begin() + 2, envelope->begin() + 5), *ORVOPublicKey(serverKey).publicKeyIdentifier());
        EXPECT_EQ(hex(Bytes(envelope->begin() + 5, envelope->begin() + 7)), "005b");
        cryptotest::writeFile(dir_ / "envelope", *envelope);
        int status = -1;
        // Node gets only the server's private key and the envelope, so everything else needed to
        // open it must be in the envelope.
        EXPECT_EQ(cryptotest::runNode("ecies_open.js", path("server.pem") + " " + path("envelope"), &status),
                  hex(plain));
        EXPECT_EQ(status, 0);
    }
    // A fresh sender key each time.
    EXPECT_NE(ORVOCryptoFunctions::ECIESEncryptData(Bytes(8, 1), serverKey),
              ORVOCryptoFunctions::ECIESEncryptData(Bytes(8, 1), serverKey));
    // A recipient key that does not parse gives no envelope.
    platform::ErrorPtr error;
    // Has the length of a real P-256 key in DER form but no valid structure, so a length check
    // alone would not refuse it.
    EXPECT_FALSE(ORVOCryptoFunctions::ECIESEncryptData(Bytes(8, 1), Bytes(91, 4), &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -4300);
}

TEST_F(CryptoFunctionsTest, CardValueDecryptionMatchesOpenSSLDerivation) {
    // The server's key and cipher text are made with openssl alone.
    auto device = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(device);
    // Only the device's public half leaves the process, as the server side needs no more.
    cryptotest::writeFile(dir_ / "device.der", device->publicKey()->publicKeyData());
    tool("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + path("server.pem"));
    tool("openssl pkey -in " + path("server.pem") + " -pubout -outform DER -out " + path("server.der"));
    // ECDH from the server's side: its private key with the device's public key. decryptData must
    // reach the same value from the opposite halves.
    tool("openssl pkeyutl -derive -inkey " + path("server.pem") + " -peerkey " + path("device.der") +
         " -peerform DER -out " + path("z"));
    // The SHA-256 digest of the shared value as one unbroken hex string; tr strips the spaces and
    // line ends that od adds.
    const std::string digest = tool("openssl dgst -sha256 -binary " + path("z") + " | od -An -tx1 | tr -d ' \\n'");
    const Bytes plain = random(256), iv = random(16);
    cryptotest::writeFile(dir_ / "plain", plain);
    // The first 32 hex digits are the first 16 digest bytes, used as the AES-128 key.
    tool("openssl enc -aes-128-ctr -nosalt -K " + digest.substr(0, 32) + " -iv " + hex(iv) + " -in " + path("plain") +
         " -out " + path("cipher"));
    const ORVOPublicKey server(cryptotest::readFile(dir_ / "server.der"));
    EXPECT_EQ(
        ORVOCryptoFunctions::decryptData(cryptotest::readFile(dir_ / "cipher"), *device->privateKey(), server, iv),
        plain);
    // A peer key that does not parse, or an IV that is too short, gives nil.
    EXPECT_FALSE(ORVOCryptoFunctions::decryptData(plain, *device->privateKey(), ORVOPublicKey(Bytes(5, 1)), iv));
    EXPECT_FALSE(ORVOCryptoFunctions::decryptData(plain, *device->privateKey(), server, Bytes(8, 0)));
    const auto errors = log_.errors();
    // Matches only the start of the line, leaving the rest of the error's description free to
    // change.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const std::string& line) {
        return line.rfind(
                   "ORVOCryptoFunctions: Decryption failed with error Error "
                   "Domain=ORVOCryptoFunctionsErrorDomain Code=-4300",
                   0) == 0;
    }));
}

TEST_F(CryptoFunctionsTest, RandomBytesFailWhenTheSourceFails) {
    auto a = ORVOCryptoUtil::generateRandomDataOfLength(32);
    auto b = ORVOCryptoUtil::generateRandomDataOfLength(32);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    EXPECT_TRUE(log_.hasMessage("INFO", "Result for generating random data : 0"));

    EXPECT_FALSE(ORVOCryptoUtil::generateRandomDataOfLength(0));
    // Length zero is a caller error and is reported as an assertion, unlike the source failure
    // below, which comes back through the error.
    EXPECT_EQ(assertions_.descriptions().back(), "Length must be greater than 0");

    // A source that fails after writing nothing must not yield the zeroed buffer.
    ORVOCryptoUtil::setRandomSource([](unsigned char*, int) { return 0; });
    platform::ErrorPtr error;
    auto failed = ORVOCryptoUtil::generateRandomDataOfLength(16, &error);
    auto pair = ORVOCryptoUtil::generateSecureXORPairForData(Bytes(4, 9));
    // Restored before any check, because the source is shared by the whole process and a fatal
    // check in between would leave later tests with a failing one.
    ORVOCryptoUtil::setRandomSource(nullptr);
    EXPECT_FALSE(failed);
    // The pair is built from random bytes, so it must fail with the source instead of returning
    // the data masked by zeros.
    EXPECT_FALSE(pair);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), -4307);
    EXPECT_EQ(error->localizedDescription(), "RNG failure.");
    EXPECT_TRUE(log_.hasMessage("ERROR", "Unable to generate random bytes: -4307"));
    EXPECT_TRUE(ORVOCryptoUtil::generateRandomDataOfLength(16));
}

TEST_F(CryptoFunctionsTest, XORHelpers) {
    const Bytes data = random(40);
    EXPECT_EQ(ORVOCryptoUtil::XORData1(data, data), Bytes(40, 0));
    EXPECT_EQ(ORVOCryptoUtil::XORData1(unhex("0ff0"), unhex("ffff")), unhex("f00f"));
    EXPECT_FALSE(ORVOCryptoUtil::XORData1(data, Bytes(39, 0)));
    EXPECT_EQ(assertions_.descriptions().back(), "Length of both data segment must be equal for XOR");
    auto pair = ORVOCryptoUtil::generateSecureXORPairForData(data);
    ASSERT_TRUE(pair);
    // Equality would need the other half to be all zeros, which for 40 random bytes has no
    // practical chance.
    EXPECT_NE(pair->first, data);
    EXPECT_EQ(ORVOCryptoUtil::XORData1(pair->first, pair->second), data);
    EXPECT_TRUE(ORVOCryptoUtil::emptyDataWithNumberOfBytes(0).empty());
    EXPECT_EQ(ORVOCryptoUtil::emptyDataWithNumberOfBytes(3), Bytes(3, 0));
    // Empty input is expected to hash as 32 zero bytes put through SHA-256 twice, not as the hash
    // of an empty string.
    EXPECT_EQ(hex(ORVOCryptoFunctions::generateBetterHashForInputData(Bytes{})),
              hex(security::detail::sha256(security::detail::sha256(Bytes(32, 0)))));
}

// No operation keeps state: key pairs, ECDH, both ciphers and ECIES run on
// several threads at once with the same results as on one.
TEST_F(CryptoFunctionsTest, OperationsRunOnManyThreadsAtOnce) {
    auto server = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(server);
    const Bytes key = random(16), iv = random(16), plain = random(256);
    const Bytes expected = *ORVOCryptoFunctions::AES128EncryptWithKey(key, iv, plain);
    std::vector<std::thread> threads;
    // One slot per thread, so no lock is needed. The slots are read only after every thread has
    // been joined.
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        // Everything but t is captured by reference, which holds because the threads are joined
        // before these locals go away. t is copied since the loop keeps changing it.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                auto device = ORVOECKeyPair::generateKeyPair();
                // Both sides of one ECDH exchange: device private with server public here, the
                // reverse below. The two results must be equal.
                auto z1 = device ? ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*device->privateKey(),
                                                                                     *server->publicKey())
                                 : std::nullopt;
                auto z2 = device ? ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*server->privateKey(),
                                                                                     *device->publicKey())
                                 : std::nullopt;
                auto ctr = ORVOCryptoFunctions::AES128EncryptWithKey(key, iv, plain);
                auto gcm = ORVOCryptoFunctions::encryptPlainData(plain, key, key, Bytes(12, 1));
                auto envelope = ORVOCryptoFunctions::ECIESEncryptData(plain, server->publicKey()->publicKeyData());
                // z1 is tested for nil first, as two nil results would compare equal. The envelope
                // is checked only for presence because its fresh sender key makes each one
                // different.
                if (!z1 || z1 != z2 || ctr != expected || !gcm || !envelope) {
                    ++failures[t];
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Compared on the main thread; a slot shows how many of that thread's 20 rounds failed.
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace

}  // namespace crypto_functions_test
