// EC key records, generation, rebuild from a scalar, exports and ECDH,
// checked against the openssl command-line tool.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include "platform/core/AssertionHandler.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOKeyErrors.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"
#include "security/support/CryptoTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace keys_test {

using cryptotest::hex;
using cryptotest::quote;
using cryptotest::unhex;
using platform::Bytes;

namespace {

// DER SubjectPublicKeyInfo header of a P-256 key: id-ecPublicKey, prime256v1, BIT STRING of 66 bytes.
const char* const kP256SPKIHeader = "3059301306072a8648ce3d020106082a8648ce3d030107034200";
constexpr int kSecp384r1 = 715;

class KeysTest : public ::testing::Test {
protected:
    // The openssl tool's text for a command that must succeed.
    std::string openssl(const std::string& arguments) {
        int status = -1;
        std::string out = cryptotest::run("openssl " + arguments + " 2>&1", &status);
        EXPECT_EQ(status, 0) << arguments << "\n" << out;
        return out;
    }
    std::string path(const std::string& name) { return quote(dir_ / name); }

    cstest::TempDir dir_;
    platform::ScopedAssertionRecorder assertions_;
    cstest::LogCapture log_;
};

ORVOECKeyPairPtr generate() {
    platform::ErrorPtr error;
    auto pair = ORVOECKeyPair::generateKeyPair(&error);
    EXPECT_TRUE(pair) << (error ? error->description() : "");
    EXPECT_FALSE(error);
    return pair;
}

TEST_F(KeysTest, GeneratedPairIsReadByOpenSSLWithTheNamedCurve) {
    auto pair = generate();
    ASSERT_TRUE(pair);
    const Bytes& spki = pair->publicKey()->publicKeyData();
    ASSERT_EQ(spki.size(), 91u);
    EXPECT_EQ(hex(Bytes(spki.begin(), spki.begin() + 26)), kP256SPKIHeader);
    EXPECT_EQ(spki[26], 0x04);  // uncompressed point

    cryptotest::writeFile(dir_ / "pub.der", spki);
    cryptotest::writeFile(dir_ / "sec1.der", pair->privateKey()->privateKeyData());
    EXPECT_NE(
        openssl("pkey -pubin -inform DER -in " + path("pub.der") + " -noout -text_pub").find("ASN1 OID: prime256v1"),
        std::string::npos);
    // SEC1 ECPrivateKey with the curve named by OID, and its public key is ours.
    std::string text = openssl("ec -inform DER -in " + path("sec1.der") + " -noout -text");
    EXPECT_NE(text.find("ASN1 OID: prime256v1"), std::string::npos);
    openssl("ec -inform DER -in " + path("sec1.der") + " -pubout -outform DER -out " + path("derived.der"));
    EXPECT_EQ(cryptotest::readFile(dir_ / "derived.der"), spki);
    std::string parsed = openssl("asn1parse -inform DER -in " + path("sec1.der"));
    EXPECT_NE(parsed.find("INTEGER           :01"), std::string::npos);  // version 1
    EXPECT_NE(parsed.find("prime256v1"), std::string::npos);

    // The PKCS#8 export is read by openssl as the same key.
    auto pkcs8 = pair->privateKey()->encodedPrivateKeyData();
    ASSERT_TRUE(pkcs8);
    cryptotest::writeFile(dir_ / "p8.der", *pkcs8);
    openssl("pkey -inform DER -in " + path("p8.der") + " -pubout -outform DER -out " + path("derived8.der"));
    EXPECT_EQ(cryptotest::readFile(dir_ / "derived8.der"), spki);
    EXPECT_TRUE(log_.hasMessage("INFO", "Generated Public Key"));
    EXPECT_TRUE(log_.hasMessage("INFO", "Generated Private Key"));
}

TEST_F(KeysTest, OpenSSLKeysAreReadInBothPrivateFormsAndAgreeWithPkeyutlDerive) {
    openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + path("theirs.pem"));
    openssl("pkey -in " + path("theirs.pem") + " -outform DER -out " + path("theirs.p8"));
    openssl("ec -in " + path("theirs.pem") + " -outform DER -out " + path("theirs.sec1"));
    openssl("pkey -in " + path("theirs.pem") + " -pubout -outform DER -out " + path("theirs.pub"));
    const auto pkcs8 = ORVOErasablePrivateKey::make(cryptotest::readFile(dir_ / "theirs.p8"));
    const auto sec1 = ORVOErasablePrivateKey::make(cryptotest::readFile(dir_ / "theirs.sec1"));
    const ORVOPublicKey theirPublic(cryptotest::readFile(dir_ / "theirs.pub"));

    auto ours = generate();
    ASSERT_TRUE(ours);
    cryptotest::writeFile(dir_ / "ours.pub", ours->publicKey()->publicKeyData());
    cryptotest::writeFile(dir_ / "ours.sec1", ours->privateKey()->privateKeyData());

    // Their key with our public key, in both encodings, equals openssl's derivation.
    openssl("pkeyutl -derive -inkey " + path("theirs.pem") + " -peerkey " + path("ours.pub") + " -peerform DER -out " +
            path("z1"));
    const Bytes expected = cryptotest::readFile(dir_ / "z1");
    ASSERT_EQ(expected.size(), 32u);
    for (const auto& key : {pkcs8, sec1}) {
        auto secret = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*key, *ours->publicKey());
        ASSERT_TRUE(secret);
        EXPECT_EQ(hex(*secret), hex(expected));
    }
    // Our key with their public key, in the other direction.
    openssl("pkeyutl -derive -inkey " + path("ours.sec1") + " -keyform DER -peerkey " + path("theirs.pub") +
            " -peerform DER -out " + path("z2"));
    auto secret = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*ours->privateKey(), theirPublic);
    ASSERT_TRUE(secret);
    EXPECT_EQ(*secret, cryptotest::readFile(dir_ / "z2"));
    EXPECT_EQ(*secret, expected);

    // Both forms export the scalar openssl prints.
    std::string text = openssl("ec -in " + path("theirs.pem") + " -noout -text");
    std::string scalarHex;
    auto at = text.find("priv:");
    for (auto i = text.find('\n', at) + 1; i < text.size() && text.compare(i, 4, "pub:") != 0; ++i) {
        if (std::isxdigit(static_cast<unsigned char>(text[i]))) {
            scalarHex.push_back(text[i]);
        }
    }
    Bytes scalar = unhex(scalarHex);
    while (!scalar.empty() && scalar.front() == 0) {
        scalar.erase(scalar.begin());  // openssl may print a leading zero byte
    }
    EXPECT_EQ(pkcs8->slicedPrivateKeyData(), scalar);
    EXPECT_EQ(sec1->slicedPrivateKeyData(), scalar);
    EXPECT_EQ(sec1->isPrivateKeyNegative(), false);
    EXPECT_EQ(log_.messages("INFO").back(), "Successfully generated shared secret");
}

TEST_F(KeysTest, SharedSecretIsSymmetricAndKeepsLeadingZeroBytes) {
    auto a = generate();
    ASSERT_TRUE(a);
    // About one peer in 256 gives an X coordinate that begins with a zero byte.
    bool sawLeadingZero = false;
    for (int i = 0; i < 4000 && !sawLeadingZero; ++i) {
        auto b = generate();
        ASSERT_TRUE(b);
        auto ab = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*a->privateKey(), *b->publicKey());
        auto ba = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*b->privateKey(), *a->publicKey());
        ASSERT_TRUE(ab && ba);
        ASSERT_EQ(*ab, *ba);
        ASSERT_EQ(ab->size(), 32u);
        sawLeadingZero = (*ab)[0] == 0;
    }
    EXPECT_TRUE(sawLeadingZero);
}

TEST_F(KeysTest, ScalarWithTopZeroByteSlicesTo31BytesAndRebuildsTheSameKey) {
    ORVOECKeyPairPtr pair;
    std::optional<Bytes> scalar;
    for (int i = 0; i < 4000; ++i) {
        pair = generate();
        ASSERT_TRUE(pair);
        scalar = pair->privateKey()->slicedPrivateKeyData();
        ASSERT_TRUE(scalar);
        // One scalar in 256 has a top zero byte; one in 65,536 has two, and
        // slices to 30 bytes: this case wants exactly one.
        if (scalar->size() == 31) break;
    }
    ASSERT_EQ(scalar->size(), 31u);
    platform::ErrorPtr error;
    auto rebuilt = ORVOErasablePrivateKey::withSlicedKeyData(*scalar, ORVOECCurveP256, &error);
    ASSERT_TRUE(rebuilt) << error->description();
    // The rebuilt SEC1 names the curve and carries the same public point.
    cryptotest::writeFile(dir_ / "rebuilt.der", rebuilt->privateKeyData());
    openssl("ec -inform DER -in " + path("rebuilt.der") + " -pubout -outform DER -out " + path("pub.der"));
    EXPECT_EQ(cryptotest::readFile(dir_ / "pub.der"), pair->publicKey()->publicKeyData());
    EXPECT_EQ(rebuilt->slicedPrivateKeyData(), scalar);
}

TEST_F(KeysTest, RebuildRefusesScalarsOutsideTheGroupOrder) {
    const std::string order = "ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551";
    const struct {
        const char* name;
        Bytes scalar;
        bool accepted;
    } cases[] = {
        {"empty", {}, false},
        {"zero", Bytes(32, 0), false},
        {"one", Bytes{1}, true},
        {"order - 1", unhex(order.substr(0, 62) + "50"), true},
        {"order", unhex(order), false},
        {"order + 1", unhex(order.substr(0, 62) + "52"), false},
        {"all ones", Bytes(33, 0xFF), false},
    };
    for (const auto& c : cases) {
        platform::ErrorPtr error;
        auto key = ORVOErasablePrivateKey::withSlicedKeyData(c.scalar, ORVOECCurveP256, &error);
        EXPECT_EQ(static_cast<bool>(key), c.accepted) << c.name;
        if (!c.accepted) {
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain(), ORVOKeyErrorDomain);
            EXPECT_EQ(error->code(), static_cast<long>(ORVOKeyErrorCode::InvalidScalar)) << c.name;
        }
    }
    EXPECT_TRUE(log_.hasMessage("ERROR", "Key generation from sliced private key failed"));
}

TEST_F(KeysTest, UnparsableKeysFailWithReportsThatNeverCarryPrivateBytes) {
    auto pair = generate();
    ASSERT_TRUE(pair);
    // A private key whose DER is cut short, and a public key of text that is not DER.
    Bytes cut = pair->privateKey()->privateKeyData();
    cut.resize(cut.size() - 10);
    const std::string cutHex = hex(cut);
    const std::string cutBase64 = security::detail::base64Encode(cut);
    auto broken = ORVOErasablePrivateKey::make(Bytes(cut));
    const ORVOPublicKey notDER(cryptotest::bytesOf("not a key at all"));

    EXPECT_FALSE(ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*broken, *pair->publicKey()));
    EXPECT_TRUE(log_.hasMessage("ERROR", "userKey EVP_PKEY generation failed. privateKeyData: (111 bytes)"));

    ASSERT_TRUE(notDER.base64EncodedString());
    EXPECT_EQ(notDER.publicKeyIdentifier()->size(), 3u);
    EXPECT_FALSE(ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*pair->privateKey(), notDER));
    EXPECT_TRUE(log_.hasMessage("ERROR",
                                "userKey EVP_PKEY generation failed. publicKeyData: " + *notDER.base64EncodedString()));

    platform::ErrorPtr error;
    EXPECT_FALSE(broken->slicedPrivateKeyData(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<long>(ORVOKeyErrorCode::ParseFailed));
    error.reset();
    EXPECT_FALSE(broken->encodedPrivateKeyData(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), ORVOKeyErrorDomain);
    EXPECT_FALSE(broken->isPrivateKeyNegative());

    // A peer on another curve fails at the derivation.
    auto p384 = ORVOECKeyPair::generateKeyPairForCurveName(kSecp384r1);
    ASSERT_TRUE(p384);
    EXPECT_FALSE(ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*pair->privateKey(), *p384->publicKey()));
    EXPECT_TRUE(log_.hasMessage("ERROR", "shared secret generation failed"));

    // No line and no report shows the private bytes, whole or cut.
    for (const std::string& secret : {cutHex, cutBase64, hex(pair->privateKey()->privateKeyData()),
                                      security::detail::base64Encode(pair->privateKey()->privateKeyData())}) {
        EXPECT_FALSE(log_.anyLineContains(secret.substr(0, 40)));
        for (const auto& report : assertions_.descriptions()) {
            EXPECT_EQ(report.find(secret.substr(0, 40)), std::string::npos);
        }
    }
    EXPECT_EQ(broken->description(), "<ORVOErasablePrivateKey: 111 bytes>");
}

TEST_F(KeysTest, AKeyWhoseBytesAreReplacedWorksWithTheNewBytesOnly) {
    // The bytes are parsed once and the parsed key kept: replacing them must
    // drop it, whether the new bytes are another key or none that parse.
    auto a = generate();
    auto b = generate();
    auto peer = generate();
    ASSERT_TRUE(a && b && peer);
    auto key = ORVOErasablePrivateKey::make(Bytes(a->privateKey()->privateKeyData()));
    auto expectKeyOf = [&](const ORVOECKeyPair& pair) {
        EXPECT_EQ(key->slicedPrivateKeyData(), pair.privateKey()->slicedPrivateKeyData());
        EXPECT_EQ(ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*key, *peer->publicKey()),
                  ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*peer->privateKey(), *pair.publicKey()));
    };
    expectKeyOf(*a);
    expectKeyOf(*a);  // the kept key
    key->setPrivateKeyData(Bytes(b->privateKey()->privateKeyData()));
    expectKeyOf(*b);
    key->setPrivateKeyData(Bytes{0x30, 0x03, 0x02, 0x01, 0x01});
    EXPECT_FALSE(key->slicedPrivateKeyData());
    EXPECT_FALSE(ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*key, *peer->publicKey()));
    key->setPrivateKeyData(Bytes{});
    EXPECT_FALSE(key->encodedPrivateKeyData());
}

TEST_F(KeysTest, PublicKeyRecordEncodingsAndIdentifier) {
    auto pair = generate();
    ASSERT_TRUE(pair);
    const std::string base64 = *pair->publicKey()->base64EncodedString();
    // Strict base64: the same text with a line break gives a record with no bytes.
    EXPECT_EQ(ORVOPublicKey::fromBase64String(base64)->publicKeyData(), pair->publicKey()->publicKeyData());
    auto withBreak = ORVOPublicKey::fromBase64String(base64.substr(0, 64) + "\n" + base64.substr(64));
    EXPECT_TRUE(withBreak->publicKeyData().empty());
    EXPECT_FALSE(withBreak->base64EncodedString());
    EXPECT_FALSE(withBreak->publicKeyIdentifier());
    EXPECT_FALSE(security::detail::evpKey(*withBreak));

    // The identifier hashes the base64 text, not the DER (checked with Python's hashlib).
    cryptotest::writeFile(dir_ / "b64.txt", base64);
    const std::string digest = cryptotest::run(
        "/usr/bin/python3 -c 'import hashlib,sys; "
        "print(hashlib.sha256(open(sys.argv[1],\"rb\").read()).hexdigest())' " +
        path("b64.txt"));
    EXPECT_EQ(hex(*pair->publicKey()->publicKeyIdentifier()), digest.substr(0, 6));

    // Trailing bytes behind the structure do not parse as a key.
    Bytes trailing = pair->publicKey()->publicKeyData();
    trailing.push_back(0);
    EXPECT_FALSE(security::detail::evpKey(ORVOPublicKey(trailing)));
    EXPECT_TRUE(security::detail::evpKey(*pair->publicKey()));
}

}  // namespace

}  // namespace keys_test
