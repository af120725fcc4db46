// RSA key import and RSA-OAEP (SHA-1), checked against the openssl tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <openssl/evp.h>

#include "platform/storage/Keychain.h"
#include "security/ORVORSA.h"
#include "security/detail/CryptoHelpers.h"
#include "security/support/CryptoTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace rsa_test {

using cryptotest::hex;
using cryptotest::quote;
using platform::Bytes;

namespace {

// Runs ORVORSA against keys the openssl tool made, so its results are compared with an outside
// implementation. The suite hooks generate one key pair in keys_ and derive its other encodings
// once; SetUp then gives each test an empty keychain folder under its own dir_, so an import in
// one test cannot show up in the next. Tests reach the shared files through text() and bytes(),
// and the stored items through item().
class RSATest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::ErrorPtr error;
        keychain_ = platform::Keychain::openFolder(dir_ / "Keychains", &error);
        ASSERT_TRUE(keychain_);
        ORVORSA::setKeychain(keychain_);
    }
    // The keychain is set for ORVORSA as a whole and so outlives the fixture; clearing it keeps a
    // later test from using one whose folder belonged to this dir_.
    void TearDown() override { ORVORSA::setKeychain(nullptr); }
    static void SetUpTestSuite() {
        keys_ = new cstest::TempDir();
        const std::string pem = quote(*keys_ / "rsa.pem");
        const std::string commands[] = {
            "genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + pem,
            "pkey -in " + pem + " -pubout -out " + quote(*keys_ / "pub.pem"),
            "pkey -in " + pem + " -pubout -outform DER -out " + quote(*keys_ / "spki.der"),
            "rsa -in " + pem + " -RSAPublicKey_out -outform DER -out " + quote(*keys_ / "pkcs1pub.der"),
            "pkcs8 -topk8 -nocrypt -in " + pem + " -outform DER -out " + quote(*keys_ / "pkcs8.der"),
            "rsa -in " + pem + " -traditional -outform DER -out " + quote(*keys_ / "pkcs1.der"),
            "rsa -in " + pem + " -traditional -out " + quote(*keys_ / "pkcs1.pem"),
        };
        // Order matters: the first command writes rsa.pem and the other six read it. They all
        // describe one key, which is what allows byte-for-byte comparison between the forms.
        for (const auto& command : commands) {
            int status = -1;
            cryptotest::run("openssl " + command + " 2>&1", &status);
            ASSERT_EQ(status, 0) << command;
        }
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    static std::string text(const std::string& name) {
        auto bytes = cryptotest::readFile(*keys_ / name);
        return std::string(bytes.begin(), bytes.end());
    }
    static Bytes bytes(const std::string& name) { return cryptotest::readFile(*keys_ / name); }
    std::string openssl(const std::string& arguments) {
        int status = -1;
        std::string out = cryptotest::run("openssl " + arguments + " 2>&1", &status);
        EXPECT_EQ(status, 0) << arguments << "\n" << out;
        return out;
    }

    // Any keychain status but Success becomes nullopt, so a missing item differs from an empty
    // one, and comparing the result with expected bytes also fails when there is no item.
    std::optional<Bytes> item(const char* tag) {
        Bytes data;
        if (keychain_->copyData(ORVORSA::kKeychainService, tag, &data) != platform::KeychainStatus::Success)
            return std::nullopt;
        return data;
    }

    static cstest::TempDir* keys_;
    cstest::TempDir dir_;
    cstest::LogCapture log_;
    std::shared_ptr<platform::Keychain> keychain_;
};
cstest::TempDir* RSATest::keys_ = nullptr;

TEST_F(RSATest, HeadersAreStrippedToTheOpenSSLPKCS1Forms) {
    // For a 2048-bit key with the usual exponent 65537 the public wrapper is 24 bytes: a 294-byte
    // spki.der loses them and leaves the 270 bytes of pkcs1pub.der.
    EXPECT_EQ(ORVORSA::stripPublicKeyHeader(bytes("spki.der")), bytes("pkcs1pub.der"));
    EXPECT_EQ(ORVORSA::stripPrivateKeyHeader(bytes("pkcs8.der")), bytes("pkcs1.der"));
    // The unwrapped forms and empty input are not accepted.
    EXPECT_FALSE(ORVORSA::stripPublicKeyHeader(bytes("pkcs1pub.der")));
    EXPECT_FALSE(ORVORSA::stripPublicKeyHeader({}));
    EXPECT_FALSE(ORVORSA::stripPrivateKeyHeader({}));
    // Every cut short form stops at the end of its input: the public header
    // needs its 24 leading bytes, the private body its whole stated length.
    const Bytes spki = bytes("spki.der"), pkcs8 = bytes("pkcs8.der");
    for (std::size_t n = 0; n < 24; ++n) {
        EXPECT_FALSE(ORVORSA::stripPublicKeyHeader(Bytes(spki.begin(), spki.begin() + n))) << n;
    }
    for (std::size_t n = 0; n < pkcs8.size(); ++n) {
        EXPECT_FALSE(ORVORSA::stripPrivateKeyHeader(Bytes(pkcs8.begin(), pkcs8.begin() + n))) << n;
    }
    // A length of more bytes than any key has is refused, not read.
    Bytes huge = pkcs8;
    // In this PKCS#8 layout the private body's OCTET STRING tag 0x04 sits at offset 22 and its
    // length begins at 23. 0x82 there says that two length bytes follow; 0x88 claims eight.
    huge[23] = 0x88;
    EXPECT_FALSE(ORVORSA::stripPrivateKeyHeader(huge));
}

TEST_F(RSATest, PublicKeyImportsFromEachTextForm) {
    const std::string pem = text("pub.pem");
    std::string crlf, oneLine;
    for (char c : pem) {
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    }
    oneLine = security::detail::base64Encode(bytes("spki.der"));
    auto reference = ORVORSA::addPublicKey(pem);
    ASSERT_TRUE(reference);
    for (const std::string& form : {crlf, oneLine, " " + oneLine.substr(0, 30) + "\t\n" + oneLine.substr(30)}) {
        auto key = ORVORSA::addPublicKey(form);
        ASSERT_TRUE(key);
        // EVP_PKEY_eq returns 1 for equal keys but 0 or a negative value otherwise, so the result
        // is compared with 1 instead of being used as a truth value.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), reference.get()), 1);
    }
    // PKCS#1 bodies are refused whatever surrounds them.
    EXPECT_FALSE(ORVORSA::addPublicKey(security::detail::base64Encode(bytes("pkcs1pub.der"))));
    EXPECT_FALSE(ORVORSA::addPublicKey("-----BEGIN PUBLIC KEY-----\n-----END PUBLIC KEY-----\n"));

    EXPECT_TRUE(ORVORSA::addPrivateKey(text("rsa.pem")));
    const Bytes pkcs1 = bytes("pkcs1.der");
    ASSERT_GT(pkcs1.size(), 22u);
    // Offset 22 is where PKCS#8 has its OCTET STRING tag. In a PKCS#1 file it falls on the
    // eleventh byte of the random modulus, which starts at offset 12, so about one generated key
    // in 256 has 0x04 there by chance. The refusal is not asserted for such a key, or the test
    // could fail at random.
    if (pkcs1[22] != 0x04) {
        EXPECT_FALSE(ORVORSA::addPrivateKey(text("pkcs1.pem")));
    }
    EXPECT_TRUE(log_.lines().empty());  // imports log nothing, least of all key bytes
}

// Each import replaces its kind's keychain item with the PKCS#1 DER (as the
// openssl tool writes it); the private key is not readable in the folder.
TEST_F(RSATest, ImportsKeepTheLastKeyOfEachKindInTheKeychain) {
    EXPECT_FALSE(item(ORVORSA::kPublicKeyTag));
    ASSERT_TRUE(ORVORSA::addPublicKey(text("pub.pem")));
    EXPECT_EQ(item(ORVORSA::kPublicKeyTag), bytes("pkcs1pub.der"));

    // A second import replaces the first.
    const std::string second = quote(dir_ / "second.pem");
    openssl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + second);
    openssl("pkey -in " + second + " -pubout -out " + quote(dir_ / "second.pub.pem"));
    openssl("rsa -in " + second + " -RSAPublicKey_out -outform DER -out " + quote(dir_ / "second.pkcs1pub.der"));
    auto secondPub = cryptotest::readFile(dir_ / "second.pub.pem");
    ASSERT_TRUE(ORVORSA::addPublicKey(std::string(secondPub.begin(), secondPub.end())));
    EXPECT_EQ(item(ORVORSA::kPublicKeyTag), cryptotest::readFile(dir_ / "second.pkcs1pub.der"));
    // The exact list shows that the second import overwrote the item under the same tag, and that
    // no private item exists before a private key is imported.
    EXPECT_EQ(keychain_->accounts(ORVORSA::kKeychainService), std::vector<std::string>{ORVORSA::kPublicKeyTag});

    ASSERT_TRUE(ORVORSA::addPrivateKey(security::detail::base64Encode(bytes("pkcs8.der"))));
    EXPECT_EQ(item(ORVORSA::kPrivateKeyTag), bytes("pkcs1.der"));
    // Encrypted at rest: no file of the keychain folder holds the key's bytes.
    const Bytes pkcs1 = bytes("pkcs1.der");
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "Keychains")) {
        const Bytes file = cryptotest::readFile(entry.path());
        // The needle is 64 bytes, offsets 8 to 71. Skipping the first 8 leaves out the DER opening
        // that keys of this size share; a search result equal to end means no match.
        EXPECT_EQ(std::search(file.begin(), file.end(), pkcs1.begin() + 8, pkcs1.begin() + 72), file.end())
            << entry.path();
    }
}

// An import whose keychain item cannot be stored gives no key.
TEST_F(RSATest, AnImportTheKeychainRefusesGivesNoKey) {
    // The owner keeps full access, so the files could still be written; the added group read bit
    // alone makes the keychain refuse. Restoring owner-only mode then lets the same key import.
    std::filesystem::permissions(dir_ / "Keychains",
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read);
    EXPECT_FALSE(ORVORSA::addPublicKey(text("pub.pem")));
    std::filesystem::permissions(dir_ / "Keychains", std::filesystem::perms::owner_all);
    EXPECT_TRUE(ORVORSA::addPublicKey(text("pub.pem")));
}

TEST_F(RSATest, EncryptionIsOneOAEPBlockThatOpenSSLOpens) {
    const std::string pem = text("pub.pem");
    // Empty input is a success with empty output, distinct from the missing value that signals
    // failure; decryption, in contrast, treats empty input as an error.
    EXPECT_EQ(ORVORSA::encryptDataWithKeyRef({}, ORVORSA::addPublicKey(pem)), Bytes{});
    // OAEP with SHA-1 costs 2 * 20 + 2 = 42 bytes, so a 256-byte block holds at most 256 - 42 =
    // 214. The loop covers that upper limit, and 215 further down must fail.
    for (std::size_t length : {std::size_t(16), std::size_t(214)}) {
        const Bytes plain(length, static_cast<std::uint8_t>(length));
        auto cipher = ORVORSA::encryptDataPublicKey(plain, pem);
        ASSERT_TRUE(cipher);
        ASSERT_EQ(cipher->size(), 256u);
        cryptotest::writeFile(dir_ / "c", *cipher);
        openssl("pkeyutl -decrypt -inkey " + quote(*keys_ / "rsa.pem") + " -pkeyopt rsa_padding_mode:oaep -in " +
                quote(dir_ / "c") + " -out " + quote(dir_ / "p"));
        EXPECT_EQ(cryptotest::readFile(dir_ / "p"), plain);
    }
    // Has to precede the 215-byte call, which logs an error; the exact list after it then shows
    // that this one failure logged one line.
    EXPECT_TRUE(log_.errors().empty());
    EXPECT_FALSE(ORVORSA::encryptDataPublicKey(Bytes(215, 1), pem));
    EXPECT_EQ(log_.errors(), std::vector<std::string>{"SecKeyEncrypt fail. Error Code: -50"});
}

TEST_F(RSATest, DecryptionMirrorsTheEncryption) {
    // Two blocks made by openssl, opened block by block.
    const Bytes first(100, 0xA1), second = cryptotest::bytesOf("second block");
    cryptotest::writeFile(dir_ / "p1", first);
    cryptotest::writeFile(dir_ / "p2", second);
    for (const char* n : {"1", "2"}) {
        openssl("pkeyutl -encrypt -pubin -inkey " + quote(*keys_ / "pub.pem") + " -pkeyopt rsa_padding_mode:oaep -in " +
                quote(dir_ / (std::string("p") + n)) + " -out " + quote(dir_ / (std::string("c") + n)));
    }
    // The joined input is 2 * 256 = 512 bytes and opens to 100 + 12 = 112. The blocks carry
    // different plaintext lengths, so the output must be appended by what each block yields and
    // not by a fixed stride.
    Bytes both = cryptotest::readFile(dir_ / "c1");
    const Bytes c2 = cryptotest::readFile(dir_ / "c2");
    both.insert(both.end(), c2.begin(), c2.end());
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(ORVORSA::decryptDataPrivateKey(both, text("rsa.pem")), expected);

    // Our own encryption comes back through the text forms.
    auto encrypted = ORVORSA::encryptStringPublicKey("k\xC3\xB6nig", text("pub.pem"));
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(encrypted->find('\n'), std::string::npos);
    std::string wrapped = *encrypted;
    wrapped.insert(64, "\n");
    EXPECT_EQ(ORVORSA::decryptStringPrivateKey(wrapped, text("rsa.pem")), "k\xC3\xB6nig");

    // Wrong sizes, a public key, or bytes that are not UTF-8 give nil.
    both.pop_back();
    EXPECT_FALSE(ORVORSA::decryptDataPrivateKey(both, text("rsa.pem")));
    EXPECT_FALSE(ORVORSA::decryptDataPrivateKey({}, text("rsa.pem")));
    EXPECT_FALSE(ORVORSA::decryptDataPublicKey(c2, text("pub.pem")));
    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it. Encryption takes plain
    // bytes and succeeds, so the refusal comes from the text conversion after decryption.
    auto notText = ORVORSA::encryptDataPublicKey(Bytes{0xC3, 0x28}, text("pub.pem"));
    ASSERT_TRUE(notText);
    EXPECT_FALSE(ORVORSA::decryptStringPrivateKey(security::detail::base64Encode(*notText), text("rsa.pem")));
}

}  // namespace

}  // namespace rsa_test
