// Wycheproof vectors through the subsystem's own operations: ECDH through the
// key rebuild, ORVOSignatureUtil and the P-256 agreement of the card
// requests (security::detail::p256SharedSecret), ECDSA through ORVOECDSAVerifier, GCM,
// HMAC and PBKDF2 through the cipher functions, RSA-OAEP through ORVORSA.
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOECDSAVerifier.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVORSA.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "security/detail/KeyHandles.h"
#include "security/support/CryptoTestSupport.h"
#include "support/LogCapture.h"

namespace wycheproof_test {

using cryptotest::hex;
using cryptotest::unhex;
using platform::Value;

namespace {

// Every test case of every group that passes the filter, with its group.
template <class Filter, class Body>
int forEachCase(const Value& file, Filter filter, Body body) {
    int count = 0;
    for (const Value& group : file["testGroups"].arrayRef()) {
        if (!filter(group)) {
            continue;
        }
        for (const Value& test : group["tests"].arrayRef()) {
            body(group, test);
            ++count;
        }
    }
    return count;
}

auto all = [](const Value&) { return true; };

std::string caseName(const Value& test) {
    return "tcId " + std::to_string(test["tcId"].int64Value()) + " (" + test["comment"].stringRef() + ")";
}

class WycheproofTest : public ::testing::Test {
protected:
    void SetUp() override { ORVORSA::setKeychain(platform::Keychain::inMemory()); }
    void TearDown() override { ORVORSA::setKeychain(nullptr); }
    // Refused inputs are reported; the reports are expected here.
    platform::ScopedAssertionRecorder assertions_;
    cstest::LogCapture log_;
};

TEST_F(WycheproofTest, ECDHP256RefusesInvalidPublicKeysAndMatchesValidSecrets) {
    int valid = 0, refused = 0;
    const int count =
        forEachCase(cryptotest::wycheproof("ecdh_secp256r1_test.json"), all, [&](const Value&, const Value& test) {
            const std::string& result = test["result"].stringRef();
            auto privateKey =
                ORVOErasablePrivateKey::withSlicedKeyData(unhex(test["private"].stringRef()), ORVOECCurveP256);
            ASSERT_TRUE(privateKey) << caseName(test);
            const ORVOPublicKey peer(unhex(test["public"].stringRef()));
            auto secret = ORVOSignatureUtil::sharedSecretFromUserPrivateKey(*privateKey, peer);
            // The P-256 agreement checks the peer's point itself (on the curve,
            // not infinity) and must refuse and accept exactly the same.
            auto privateEVP = security::detail::evpKey(*privateKey);
            auto peerEVP = security::detail::evpKey(peer);
            auto p256 = privateEVP && peerEVP ? security::detail::p256SharedSecret(privateEVP.get(), peerEVP.get())
                                              : std::nullopt;
            EXPECT_EQ(p256.has_value(), secret.has_value()) << caseName(test);
            if (p256 && secret) {
                EXPECT_EQ(*p256, *secret) << caseName(test);
            }
            if (result == "valid") {
                ASSERT_TRUE(secret) << caseName(test);
                EXPECT_EQ(hex(*secret), test["shared"].stringRef()) << caseName(test);
                ++valid;
            } else if (result == "invalid") {
                EXPECT_FALSE(secret) << caseName(test);
                ++refused;
            } else if (secret) {  // acceptable: either refused or the right secret
                EXPECT_EQ(hex(*secret), test["shared"].stringRef()) << caseName(test);
            }
        });
    EXPECT_EQ(count, 612);
    EXPECT_EQ(valid, 330);
    EXPECT_EQ(refused, 52);
}

TEST_F(WycheproofTest, ECDSAP256SHA256VerifiesDERSignatures) {
    const int count = forEachCase(cryptotest::wycheproof("ecdsa_secp256r1_sha256_test.json"), all,
                                  [](const Value& group, const Value& test) {
                                      const ORVOPublicKey key(unhex(group["publicKeyDer"].stringRef()));
                                      const bool verified = ORVOECDSAVerifier::verifyDERSignature(
                                          key, unhex(test["msg"].stringRef()), unhex(test["sig"].stringRef()));
                                      EXPECT_EQ(verified, test["result"].stringRef() == "valid") << caseName(test);
                                  });
    EXPECT_EQ(count, 471);
}

TEST_F(WycheproofTest, ECDSAP256SHA256VerifiesRawSignatures) {
    const int count = forEachCase(cryptotest::wycheproof("ecdsa_secp256r1_sha256_p1363_test.json"), all,
                                  [](const Value& group, const Value& test) {
                                      const ORVOPublicKey key(unhex(group["publicKeyDer"].stringRef()));
                                      const bool verified = ORVOECDSAVerifier::verifyRawSignature(
                                          key, unhex(test["msg"].stringRef()), unhex(test["sig"].stringRef()));
                                      EXPECT_EQ(verified, test["result"].stringRef() == "valid") << caseName(test);
                                  });
    EXPECT_EQ(count, 252);
}

// Our GCM only encrypts: a valid case must give exactly its cipher text and
// tag; an invalid case (a forged tag or cipher text) must not.
TEST_F(WycheproofTest, AESGCM128WithTwelveByteIVs) {
    auto filter = [](const Value& group) {
        return group["keySize"].int64Value() == 128 && group["ivSize"].int64Value() == 96 &&
               group["tagSize"].int64Value() == 128;
    };
    const int count =
        forEachCase(cryptotest::wycheproof("aes_gcm_test.json"), filter, [](const Value&, const Value& test) {
            auto sealed =
                ORVOCryptoFunctions::encryptPlainData(unhex(test["msg"].stringRef()), unhex(test["aad"].stringRef()),
                                                      unhex(test["key"].stringRef()), unhex(test["iv"].stringRef()));
            ASSERT_TRUE(sealed) << caseName(test);
            const bool same = hex(sealed->cipherData()) == test["ct"].stringRef() &&
                              hex(sealed->authenticationTag()) == test["tag"].stringRef();
            EXPECT_EQ(same, test["result"].stringRef() == "valid") << caseName(test);
        });
    EXPECT_GT(count, 60);
}

TEST_F(WycheproofTest, HMACSHA256IncludingTruncatedTags) {
    const int count =
        forEachCase(cryptotest::wycheproof("hmac_sha256_test.json"), all, [](const Value& group, const Value& test) {
            auto mac = security::detail::hmacSHA256(unhex(test["key"].stringRef()), unhex(test["msg"].stringRef()));
            mac.resize(static_cast<std::size_t>(group["tagSize"].int64Value() / 8));
            EXPECT_EQ(hex(mac) == test["tag"].stringRef(), test["result"].stringRef() == "valid") << caseName(test);
        });
    EXPECT_EQ(count, 174);
}

TEST_F(WycheproofTest, PBKDF2HMACSHA1) {
    const int count =
        forEachCase(cryptotest::wycheproof("pbkdf2_hmacsha1_test.json"), all, [](const Value&, const Value& test) {
            platform::ErrorPtr error;
            auto key = ORVOCryptoFunctions::PBKDF2WithHMACSHA1(
                unhex(test["password"].stringRef()), unhex(test["salt"].stringRef()),
                static_cast<std::uint32_t>(test["iterationCount"].int64Value()),
                static_cast<std::size_t>(test["dkLen"].int64Value()), &error);
            ASSERT_TRUE(key) << caseName(test);
            EXPECT_EQ(hex(*key), test["dk"].stringRef()) << caseName(test);
        });
    EXPECT_EQ(count, 64);
}

// The key is handed over as the bare base64 of its PKCS#8 DER (the file's
// PEM holds a PKCS#1 body under a PKCS#8 label). The key wrap uses no OAEP
// label, so cases encrypted with a label must not open either.
TEST_F(WycheproofTest, RSAOAEP2048SHA1Decryption) {
    int opened = 0;
    const int count = forEachCase(
        cryptotest::wycheproof("rsa_oaep_2048_sha1_mgf1sha1_test.json"), all,
        [&](const Value& group, const Value& test) {
            const std::string keyText = security::detail::base64Encode(unhex(group["privateKeyPkcs8"].stringRef()));
            auto plain = ORVORSA::decryptDataPrivateKey(unhex(test["ct"].stringRef()), keyText);
            const bool expected = test["result"].stringRef() == "valid" && test["label"].stringRef().empty();
            ASSERT_EQ(plain.has_value(), expected) << caseName(test);
            if (plain) {
                EXPECT_EQ(hex(*plain), test["msg"].stringRef()) << caseName(test);
                ++opened;
            }
        });
    EXPECT_EQ(count, 36);
    EXPECT_EQ(opened, 10);
}

}  // namespace

}  // namespace wycheproof_test
