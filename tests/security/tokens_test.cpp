// Compact JWT and JWE tokens, checked by Node's crypto with an RSA key made by openssl.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOCryptoUtil.h"
#include "security/ORVOJWE.h"
#include "security/ORVOJWT.h"
#include "security/ORVORSA.h"
#include "security/support/CryptoTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace tokens_test {

using cryptotest::quote;
using platform::Bytes;
using platform::Value;

namespace {

// Starts with one part, so n separators give n + 1 parts and empty ones are kept: "a..b" gives
// "a", "" and "b", and an empty text gives one empty part. The segment counts below rely on this.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts(1);
    for (char c : text) {
        if (c == separator) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    return parts;
}

// One RSA key pair serves the whole suite, as making it is slow, while each test gets its own
// folder, keychain, assertion recorder and log capture.
class TokensTest : public ::testing::Test {
protected:
    // A new in-memory keychain for each test keeps the keys that one test imports from reaching
    // the next.
    void SetUp() override { ORVORSA::setKeychain(platform::Keychain::inMemory()); }
    void TearDown() override { ORVORSA::setKeychain(nullptr); }
    static void SetUpTestSuite() {
        keys_ = new cstest::TempDir();
        // Starts at a failing value, so a run that never fills it in cannot pass for success.
        int status = -1;
        // The && makes the one status cover both steps: the public key is extracted only if the
        // pair was made. The size of 2048 bits matters later, as it makes the wrapped key 256
        // bytes long.
        cryptotest::run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " +
                            quote(*keys_ / "rsa.pem") + " 2>&1 && openssl pkey -in " + quote(*keys_ / "rsa.pem") +
                            " -pubout -out " + quote(*keys_ / "rsa.pub.pem") + " 2>&1",
                        &status);
        ASSERT_EQ(status, 0);
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    static std::string publicPEM() {
        auto bytes = cryptotest::readFile(*keys_ / "rsa.pub.pem");
        return std::string(bytes.begin(), bytes.end());
    }
    // The result is already quoted for the shell, so it belongs in commands only; file helpers
    // take dir_ / name instead.
    std::string path(const std::string& name) { return quote(dir_ / name); }
    // Node's reading of the token, or nil when Node refuses it.
    Value nodeRead(const std::string& script, const std::string& token, const std::string& secondFile) {
        // The token travels in a file and not on the command line. Each call overwrites the file,
        // so calls in one test must follow one another.
        cryptotest::writeFile(dir_ / "token", token);
        int status = -1;
        // Standard error is joined to the output, so a refusal by the script shows its reason in
        // the failure message.
        std::string out = cryptotest::runNode(script, path("token") + " " + quote(secondFile) + " 2>&1", &status);
        EXPECT_EQ(status, 0) << out;
        // The nil value makes the caller's comparisons fail as well, without parsing an error text
        // as JSON.
        return status == 0 ? platform::json::parse(out) : Value();
    }

    static cstest::TempDir* keys_;
    cstest::TempDir dir_;
    platform::ScopedAssertionRecorder assertions_;
    cstest::LogCapture log_;
};
cstest::TempDir* TokensTest::keys_ = nullptr;

// The signature is checked by a second implementation, over the token text as it was sent, so
// claims that would be written differently when encoded again must still verify.
TEST_F(TokensTest, JWTIsVerifiedByNodeOverTheSegmentsAsSent) {
    const Bytes secret = *ORVOCryptoUtil::generateRandomDataOfLength(32);
    cryptotest::writeFile(dir_ / "secret", secret);
    // Claims whose JSON holds escapes ("\/") and non-ASCII text.
    for (const Value& claims : {Value(platform::Dictionary{{"jid", "alice@example.com/phone"}}),
                                Value(platform::Dictionary{{"jid", "z\xC3\xBC@d/r"}, {"n", 3}})}) {
        auto token = ORVOJWT(ORVOJWT::kAlgorithmHS256, claims).encodedJWTTokenWithSecret(secret);
        ASSERT_TRUE(token);
        // Header, claims and signature, joined by two dots.
        EXPECT_EQ(split(*token, '.').size(), 3u);
        // Segments are base64url without padding, so neither the two characters that base64url
        // replaces nor "=" may appear.
        EXPECT_EQ(token->find_first_of("=+/"), std::string::npos);
        Value read = nodeRead("jwt_verify.js", *token, (dir_ / "secret").string());
        EXPECT_EQ(read["header"], Value(platform::Dictionary{{"alg", "HS256"}, {"typ", "JWT"}}));
        EXPECT_EQ(read["claims"], claims);
    }
    EXPECT_EQ(assertions_.count(), 0u);
}

TEST_F(TokensTest, JWTCallerErrorsAndUnnamedAlgorithms) {
    // Thirty-two bytes of value 7, not a list of two bytes.
    const Bytes secret(32, 7);
    const Value claims = platform::Dictionary{{"jid", "a@b/c"}};
    // Code 0 and a nil payload are caller errors: each gives no token and also reports an
    // assertion and an error in the log. The descriptions are compared in order, so these two
    // calls must keep theirs.
    EXPECT_FALSE(ORVOJWT(0, claims).encodedJWTTokenWithSecret(secret));
    EXPECT_FALSE(ORVOJWT(1, Value()).encodedJWTTokenWithSecret(secret));
    EXPECT_EQ(assertions_.descriptions(),
              (std::vector<std::string>{"Alogrithm must be defined", "Payloads must not be nil"}));
    EXPECT_TRUE(log_.hasMessage("ERROR", "Alogrithm must be defined"));
    EXPECT_TRUE(log_.hasMessage("ERROR", "Payloads must not be nil"));
    // An unnamed code gives nil without a report.
    assertions_.clear();
    // Code 2 is not 0, so it passes as defined, but it has no name; headers and token are
    // therefore nil, and nothing is reported.
    EXPECT_FALSE(ORVOJWT(2, claims).encodedJWTTokenWithSecret(secret));
    EXPECT_TRUE(ORVOJWT(2, claims).headers().isNil());
    EXPECT_EQ(assertions_.count(), 0u);
    EXPECT_EQ(ORVOJWT::algorithmNameString(1), "HS256");
    EXPECT_FALSE(ORVOJWT::algorithmNameString(0));
}

// Encrypts the same JWT to one key written in three ways, and has Node open each token with the
// private key. Only the kid in the header depends on how the key was written.
TEST_F(TokensTest, JWEIsDecryptedByNodeForEachKeyTextForm) {
    const std::string pem = publicPEM();
    std::string crlf, oneLine;
    for (char c : pem) {
        if (c == '\n') {
            crlf += "\r\n";
        } else {
            crlf.push_back(c);
        }
    }
    for (const auto& line : split(pem, '\n')) {
        // Drops the BEGIN and END lines, which start with a dash. The empty check comes first
        // because the newline at the end of the PEM gives an empty last part, which has no first
        // character.
        if (!line.empty() && line[0] != '-') {
            oneLine += line;
        }
    }
    // The content is itself a JWT, which is what cty in the expected header says.
    const std::string jwt =
        *ORVOJWT(1, platform::Dictionary{{"jid", "alice@example.com/phone"}}).encodedJWTTokenWithSecret(Bytes(32, 1));
    // The expected kid is the first six characters of the key text as given: "-----B" from
    // "-----BEGIN" in both PEM forms, and the first six base64 characters in the bare form.
    const struct {
        const char* name;
        std::string key;
        std::string kid;
    } cases[] = {
        {"PEM with LF", pem, "-----B"},
        {"PEM with CRLF", crlf, "-----B"},
        {"one line of base64", oneLine, oneLine.substr(0, 6)},
    };
    for (const auto& c : cases) {
        auto token = ORVOJWE(jwt).encodedJWETokenWithPublicKey(c.key);
        ASSERT_TRUE(token) << c.name;
        const auto segments = split(*token, '.');
        // Header, wrapped key, IV, cipher text and tag.
        ASSERT_EQ(segments.size(), 5u);
        for (const auto& segment : segments) {
            EXPECT_FALSE(segment.empty()) << c.name;
        }
        Value read = nodeRead("jwe_decrypt.js", *token, (*keys_ / "rsa.pem").string());
        EXPECT_EQ(read["plainText"].stringRef(), jwt) << c.name;
        EXPECT_EQ(read["header"],
                  Value(platform::Dictionary{{"alg", "RSA-OAEP"}, {"enc", "A128GCM"}, {"cty", "JWT"}, {"kid", c.kid}}))
            << c.name;
        // Wrapped key, IV, cipher text, tag and unwrapped content key.
        EXPECT_EQ(read["sizes"], Value(platform::Array{256, 12, static_cast<int>(jwt.size()), 16, 16})) << c.name;
    }
    // The content key and IV are random, so equal input must not give equal tokens. Two nil
    // results would compare equal, so this also fails if neither token could be made.
    EXPECT_NE(ORVOJWE(jwt).encodedJWETokenWithPublicKey(pem), ORVOJWE(jwt).encodedJWETokenWithPublicKey(pem));
}

TEST_F(TokensTest, JWEIsNilWhenAPieceCannotBeMade) {
    const ORVOJWE jwe("a.b.c");
    // A key that does not import (PKCS#1 without the SubjectPublicKeyInfo wrapper), and too short a text.
    cryptotest::run("openssl rsa -pubin -in " + quote(*keys_ / "rsa.pub.pem") + " -RSAPublicKey_out -out " +
                    path("pkcs1.pem") + " 2>&1");
    const Bytes pkcs1 = cryptotest::readFile(dir_ / "pkcs1.pem");
    // Makes sure that openssl wrote the key; otherwise the next check would pass for an empty text
    // and prove nothing about PKCS#1.
    ASSERT_FALSE(pkcs1.empty());
    EXPECT_FALSE(jwe.encodedJWETokenWithPublicKey(std::string(pkcs1.begin(), pkcs1.end())));
    EXPECT_FALSE(jwe.encodedJWETokenWithPublicKey("MIIBIj"));
    // Has three characters, fewer than the six that a kid takes.
    EXPECT_FALSE(jwe.encodedJWETokenWithPublicKey("abc"));
    // No random bytes for the content key or IV.
    ORVOCryptoUtil::setRandomSource([](unsigned char*, int) { return 0; });
    // The source set above answers 0, as OpenSSL's RAND_bytes does when it fails.
    auto withoutRandom = jwe.encodedJWETokenWithPublicKey(publicPEM());
    // Null brings back the usual source. The same call then succeeds on the last line, which shows
    // that the missing random bytes were the cause of the nil.
    ORVOCryptoUtil::setRandomSource(nullptr);
    EXPECT_FALSE(withoutRandom);
    EXPECT_TRUE(jwe.encodedJWETokenWithPublicKey(publicPEM()));
}

}  // namespace

}  // namespace tokens_test
