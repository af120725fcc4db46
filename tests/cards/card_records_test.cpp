// The card SDK's building blocks checked against independent code where it
// exists: the card JWS claims against Python's json, the authentication data
// against Python's hmac, the sensitive-value decryption against the openssl
// command line; and the session record, the card keychain store, the card
// answer's mapping, the card end point and the write-behind session store on
// their own; the request key pair's agreement against OpenSSL's.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>

#include "cards/ErrorUtil.h"
#include "cards/GetCardResponse.h"
#include "cards/detail/AuthUtil.h"
#include "cards/detail/CardClient.h"
#include "cards/detail/CardJWTGenerator.h"
#include "cards/detail/CardUtil.h"
#include "cards/detail/ES256Nonce.h"
#include "cards/detail/RequestKeyPair.h"
#include "cards/detail/SdkAuthSession.h"
#include "cards/detail/VantorCardAuthStore.h"
#include "cards/detail/WriteBehindAuthStore.h"
#include "foundation/DataAdditions.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/core/OpenSSLHandles.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOECDSAVerifier.h"
#include "security/ORVOECKeyPair.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace card_records_test {

using namespace cards::detail;

using platform::Bytes;
using platform::Value;

namespace {

// The script goes to the shell between single quotes, so it must not contain one itself. Trailing
// line ends are cut so that the output can be compared as it stands; a failing script is reported
// with its text, but the test goes on.
std::string python(const std::string& script) {
    int status = -1;
    std::string out = cstest::runCommand("/usr/bin/python3 -c '" + script + "'", &status);
    EXPECT_EQ(status, 0) << script;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Hex carries any bytes, quotes and line ends included, through the shell command line unchanged.
std::string hex(std::string_view text) { return wdx_hexRepresentation(Bytes(text.begin(), text.end())); }

}  // namespace

// Two pairs take part: the device pair signs, while the request pair's public key is only carried
// as a claim. Each token is split into its three parts, and each part is checked on its own.
TEST(CardJWTGeneratorTest, ClaimsAreWrittenAsTheCardServiceWritesThemAndSignedWithTheDeviceKey) {
    auto device = ORVOECKeyPair::generateKeyPair();
    auto request = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(device && request);
    const std::string clientKey = *request->publicKey()->base64EncodedString();
    // The DER SubjectPublicKeyInfo of an uncompressed P-256 point has 91 bytes, which base64 turns
    // into 31 groups of 4, so 124 characters.
    ASSERT_EQ(clientKey.size(), 124u);
    // The second ID gathers characters on which JSON writers differ: slash, quote, backslash, line
    // end, DEL, a two-byte UTF-8 letter and a tab.
    for (std::string cardID : {std::string("c1"), std::string("a/b\"c\\d\ne\x7f \xc3\xa9/\t")}) {
        SCOPED_TRACE(cardID);
        // The clock stands at a fraction of a second: 1700000000.75 plus 300 must be written as
        // 1700000300, so the fraction is dropped and not rounded up.
        auto jws = CardJWTGenerator::generateJWTUsingCardID(cardID, clientKey, *device->privateKey(), 300,
                                                            platform::Date{1700000000.75});
        ASSERT_TRUE(jws);
        auto first = jws->find('.');
        // With no dot at all, first is npos and first + 1 wraps to 0, so this search fails too and
        // the one check on second covers both dots.
        auto second = jws->find('.', first + 1);
        ASSERT_NE(second, std::string::npos);
        auto header = platform::base64UrlDecode(jws->substr(0, first));
        auto claims = platform::base64UrlDecode(jws->substr(first + 1, second - first - 1));
        auto signature = platform::base64UrlDecode(jws->substr(second + 1));
        ASSERT_TRUE(header && claims && signature);
        EXPECT_EQ(std::string(header->begin(), header->end()), "{\"alg\":\"ES256\"}");
        // The card ID goes in as hex and the JSON comes back as hex, so neither the shell nor the
        // trimming of line ends can alter a byte. The comparison therefore covers the order of the
        // claims, the absence of spaces and the escaping, with non-ASCII text left as UTF-8.
        std::string expected = python("import json,sys; print(json.dumps({\"cardID\": bytes.fromhex(\"" + hex(cardID) +
                                      "\").decode(), \"exp\": 1700000300, \"clientPublicKey\": \"" + clientKey +
                                      "\"}, separators=(\",\",\":\"), ensure_ascii=False).encode().hex())");
        EXPECT_EQ(wdx_hexRepresentation(*claims), expected);
        // ES256 in a JWS is the two 32-byte numbers r and s side by side, not the DER form that
        // OpenSSL gives by default.
        ASSERT_EQ(signature->size(), 64u);
        // The signature covers the encoded header and claims with the dot between them, not the
        // decoded JSON and not the second dot.
        std::string signingInput = jws->substr(0, second);
        EXPECT_TRUE(ORVOECDSAVerifier::verifyRawSignature(*device->publicKey(),
                                                          Bytes(signingInput.begin(), signingInput.end()), *signature));
        // The key named in the claims must not verify the token; otherwise the wrong pair would
        // have signed.
        EXPECT_FALSE(ORVOECDSAVerifier::verifyRawSignature(
            *request->publicKey(), Bytes(signingInput.begin(), signingInput.end()), *signature));
    }
    // Text that is not UTF-8 and a key that is not a P-256 key give no token.
    EXPECT_FALSE(
        CardJWTGenerator::generateJWTUsingCardID("\xff", clientKey, *device->privateKey(), 300, platform::Date{0}));
    ORVOErasablePrivateKey empty;
    EXPECT_FALSE(CardJWTGenerator::generateJWTUsingCardID("c1", clientKey, empty, 300, platform::Date{0}));
}

// Node's verdict on a JWS's ES256 signature with the public key (standard
// base64 of its DER SubjectPublicKeyInfo).
bool nodeVerifies(const std::string& jws, const std::string& publicKey) {
    // Everything before the last dot is the signed text and the rest is the signature. Base64,
    // base64url and dots contain no single quote, so the three values can stand between quotes in
    // the command. With -e, node has no script path in argv, hence slice(1).
    const auto last = jws.rfind('.');
    int status = -1;
    std::string out = cstest::runCommand(
        "node -e 'const c = require(\"crypto\"); const [k, i, s] = process.argv.slice(1);"
        " const key = c.createPublicKey({key: Buffer.from(k, \"base64\"), format: \"der\", type: \"spki\"});"
        " console.log(c.verify(\"sha256\", Buffer.from(i), {key, dsaEncoding: \"ieee-p1363\"},"
        " Buffer.from(s, \"base64url\")) ? \"ok\" : \"bad\")' '" +
            publicKey + "' '" + jws.substr(0, last) + "' '" + jws.substr(last + 1) + "'",
        &status);
    EXPECT_EQ(status, 0);
    // The output is not trimmed here, so the line end that console.log adds is part of the
    // comparison.
    return out == "ok\n";
}

// Three tokens are made over the same claims and the same time: one with the pair's own nonce, one
// with another pair's, and one with none passed in. They may differ only in their signatures.
TEST(CardJWTGeneratorTest, ANonceMadeAheadSignsOnceAndNodeVerifiesTheSignature) {
    auto device = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(device);
    const std::string devicePublicKey = *device->publicKey()->base64EncodedString();
    auto first = RequestKeyPair::generate();
    auto second = RequestKeyPair::generate();
    ASSERT_TRUE(first && second);
    auto nonce = first->takeSigningNonce();
    ASSERT_TRUE(nonce);
    EXPECT_FALSE(first->takeSigningNonce()) << "a pair's nonce is handed out once";

    const platform::Date now{1700000000};
    auto signedAhead = CardJWTGenerator::generateJWTUsingCardID("c1", first->base64PublicKey(), *device->privateKey(),
                                                                300, now, std::move(nonce));
    // The same claims with another pair's nonce: another signature.
    auto again = CardJWTGenerator::generateJWTUsingCardID("c1", first->base64PublicKey(), *device->privateKey(), 300,
                                                          now, second->takeSigningNonce());
    // Passing no nonce is allowed: the token is still made and must verify like the others.
    auto drawn = CardJWTGenerator::generateJWTUsingCardID("c1", first->base64PublicKey(), *device->privateKey(), 300,
                                                          now, nullptr);
    ASSERT_TRUE(signedAhead && again && drawn);
    // The ES256 signature part has no dot in it, so cutting at the last dot leaves exactly the
    // signed text. Its length then marks where the signature begins in the other tokens, whose
    // signed text is checked to be equal.
    const std::string input = signedAhead->substr(0, signedAhead->rfind('.'));
    EXPECT_EQ(again->substr(0, again->rfind('.')), input);
    EXPECT_EQ(drawn->substr(0, drawn->rfind('.')), input);
    // An ECDSA signature depends on its nonce, so equal signatures here would mean that the nonce
    // passed in was not the one used.
    EXPECT_NE(signedAhead->substr(input.size()), again->substr(input.size()));
    for (const auto* jws : {&*signedAhead, &*again, &*drawn}) EXPECT_TRUE(nodeVerifies(*jws, devicePublicKey));
    EXPECT_FALSE(nodeVerifies(*signedAhead, first->base64PublicKey())) << "signed with the device key, not the pair";

    // A key that is not a P-256 private key signs nothing; the nonce is gone all the same.
    ORVOErasablePrivateKey empty;
    EXPECT_FALSE(
        CardJWTGenerator::generateJWTUsingCardID("c1", first->base64PublicKey(), empty, 300, now, ES256Nonce::make()));
    // Nor does an EC key of another curve, of the same size or not.
    for (const char* curve : {"secp256k1", "P-384"}) {
        // A secp256k1 private key is 32 bytes long like a P-256 one, so a check of the length
        // alone would let it through; P-384 has 48 bytes. Both are valid EC keys, and only the
        // curve is wrong.
        platform::EvpPkeyPtr other(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", curve));
        ASSERT_TRUE(other) << curve;
        unsigned char* der = nullptr;
        // Given a null pointer, i2d_PrivateKey allocates the buffer itself, and the caller has to
        // free it.
        const int length = i2d_PrivateKey(other.get(), &der);
        ASSERT_GT(length, 0) << curve;
        ORVOErasablePrivateKey key(Bytes(der, der + length));
        // The bytes are private key material, so the buffer is wiped before it is released. The
        // key object above already has its own copy.
        OPENSSL_clear_free(der, static_cast<std::size_t>(length));
        EXPECT_FALSE(
            CardJWTGenerator::generateJWTUsingCardID("c1", first->base64PublicKey(), key, 300, now, ES256Nonce::make()))
            << curve;
    }
}

// The layout under test is one version byte, the first 8 bytes of an HMAC-SHA256, then the text
// that was authenticated, all in base64. The text is the JID, a colon and the number passed in.
TEST(AuthUtilTest, AuthDataIsVersionMacAndTextAsPythonComputesIt) {
    Bytes secret(32);
    // The values run 1, 8, 15 up to 31 * 7 + 1 = 218, so no two bytes are equal and a swapped or
    // dropped byte would change the MAC.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7 + 1);
    std::string authData = AuthUtil::generateAuthDataUsingUserSessionJID("0123456789", 1, secret);
    auto decoded = platform::base64Decode(authData);
    ASSERT_TRUE(decoded);
    // That is 1 + 8 + 12 bytes.
    EXPECT_EQ(decoded->size(), 21u);  // 0x01, 8 MAC bytes, "0123456789:1"
    std::string expected =
        python("import hmac,hashlib,base64; s=bytes.fromhex(\"" + wdx_hexRepresentation(secret) +
               "\"); t=b\"0123456789:1\"; "
               "print(base64.b64encode(b\"\\x01\"+hmac.new(s,t,hashlib.sha256).digest()[:8]+t).decode())");
    EXPECT_EQ(authData, expected);

    // Another secret changes only the MAC bytes.
    Bytes other = secret;
    // A single flipped bit is enough: the first byte goes from 1 to 0.
    other[0] ^= 1;
    auto changed = platform::base64Decode(AuthUtil::generateAuthDataUsingUserSessionJID("0123456789", 1, other));
    ASSERT_TRUE(changed);
    EXPECT_EQ((*changed)[0], 1);
    // Bytes 1 to 8 are the MAC and the text starts at offset 9, so the two ranges compared here
    // and below meet without a gap.
    EXPECT_NE(Bytes(changed->begin() + 1, changed->begin() + 9), Bytes(decoded->begin() + 1, decoded->begin() + 9));
    EXPECT_EQ(Bytes(changed->begin() + 9, changed->end()), Bytes(decoded->begin() + 9, decoded->end()));

    // Keys that give no secret give no authentication data (never a MAC under an empty key).
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    // One key has no data and the other has bytes that are no key encoding. Both must stop the
    // call before a MAC is computed.
    for (auto bad : {ORVOPublicKey::make({}), ORVOPublicKey::make({1, 2, 3})}) {
        EXPECT_FALSE(AuthUtil::generateAuthDataUsingUserSessionJID("jid", 1, *pair->privateKey(), *bad));
    }
    // An empty text and a missing one are treated alike: neither gives a key.
    EXPECT_FALSE(AuthUtil::parsedBase64EncodedPublicKey(std::string()));
    EXPECT_FALSE(AuthUtil::parsedBase64EncodedPublicKey(std::nullopt));
}

TEST(ErrorUtilTest, TheErrorBodyDecidesTheClass) {
    // The HTTP status is 401 and the error code 0 in every case, so only the body can account for
    // a different class.
    auto withBody = [](const std::string& body) {
        return platform::Error::make("ORVOBaseHTTPSessionClientErrorDomain", 0,
                                     Value(platform::Dictionary{{"body", Value(body)}, {"statusCode", Value(401)}}));
    };
    // Each known code sets exactly one of the three flags. A code in lower case, a body without a
    // code and a body that is not JSON set none, which shows that the comparison minds the case
    // and that a parse failure is no match.
    struct Case {
        std::string body;
        bool resource, notFound, tenant;
    } cases[] = {{R"({"errorCode":"ER006"})", true, false, false},
                 {R"({"errorCode":"ER008","errorMessage":"gone"})", false, true, false},
                 {R"({"errorCode":"ER007"})", false, false, true},
                 {R"({"errorCode":"er007"})", false, false, false},
                 {R"({"errorMessage":"no code"})", false, false, false},
                 {"not json", false, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto e = withBody(c.body);
        EXPECT_EQ(ErrorUtil::isInvalidResourceError(e), c.resource);
        EXPECT_EQ(ErrorUtil::isResourceNotFoundError(e), c.notFound);
        EXPECT_EQ(ErrorUtil::isTenantAuthFailureError(e), c.tenant);
    }
    // A missing error belongs to no class; it has to be answered and not dereferenced.
    EXPECT_FALSE(ErrorUtil::isTenantAuthFailureError(nullptr));
    // AuthUtil has a check of the same name that accepts ER009, a code the table above does not
    // have.
    EXPECT_TRUE(AuthUtil::isInvalidResourceError(withBody(R"({"errorCode":"ER009"})")));
}

TEST(CardUtilTest, DecryptsWhatOpenSSLEncryptedInCounterMode) {
    cstest::TempDir dir;
    Bytes secret(32, 0x5a);
    secret[3] = 1;
    // The AES-128 key is the first 16 bytes of the secret's SHA-256 digest, not the secret itself.
    Bytes key = orvo_SHA256(secret);
    key.resize(16);
    // The text takes 52 bytes, so four blocks. Their counters end in fffffffe, ffffffff, 00000000
    // and 00000001, and from the third block on byte 11 has to go from 0b to 0c. A counter that
    // wrapped within its last 32 bits would garble the text from byte 32 on.
    Bytes iv = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0xff, 0xff, 0xff, 0xfe};  // the counter carries over
    const std::string plain = R"({"pan":"4111111111111111","cvv":"123","name":"Zoë"})";
    { std::ofstream(dir / "plain") << plain; }
    int status = -1;
    // The -K option takes the key as it is, in hex, so openssl derives nothing from a password and
    // writes no salt in front of the output.
    cstest::runCommand("openssl enc -aes-128-ctr -K " + wdx_hexRepresentation(key) + " -iv " +
                           wdx_hexRepresentation(iv) + " -in " + (dir / "plain").string() + " -out " +
                           (dir / "cipher").string(),
                       &status);
    ASSERT_EQ(status, 0);
    std::ifstream in(dir / "cipher", std::ios::binary);
    Bytes cipher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Counter mode adds no padding, so any other length means that the file is not what the test
    // expects.
    ASSERT_EQ(cipher.size(), plain.size());

    EXPECT_EQ(CardUtil::decryptedDataUsingSecret(secret, cipher, iv).value_or(""), plain);
    // Empty input is a success with empty text, not a failure; the fallback "x" tells the two
    // apart.
    EXPECT_EQ(CardUtil::decryptedDataUsingSecret(secret, {}, iv).value_or("x"), "");
    EXPECT_FALSE(CardUtil::decryptedDataUsingSecret(std::nullopt, cipher, iv));
    // Capturing starts only now, so the single error expected below belongs to the short IV and
    // not to the missing secret above.
    cstest::LogCapture log;
    EXPECT_FALSE(CardUtil::decryptedDataUsingSecret(secret, cipher, Bytes(8, 0)));  // an IV shorter than 16 bytes
    ASSERT_EQ(log.errors().size(), 1u);
    // Searching backwards from position 0 can match only there, which makes this a test for the
    // prefix; the rest of the message is left open.
    EXPECT_EQ(log.errors()[0].rfind("Failed to decrypt data with error [ ", 0), 0u);
}

TEST(GetCardResponseTest, TextFieldsTakeNumbersAndRefuseObjects) {
    // A value of the wrong shape refuses the whole model, also when it sits inside a nested object
    // such as the iv in sensitiveView. A key the model does not know is ignored, and null counts
    // as absent.
    struct Case {
        const char* json;
        bool maps;
    } cases[] = {
        {R"({"cardID":"c1","cardStatus":2,"vectors":["NFC",{"a":1}],"binRange":{"bin":"411111","range":"x"}})", true},
        {R"({"cardID":"c1","orderDetails":{"id":1}})", false},
        {R"({"cardID":"c1","vectors":"NFC"})", false},
        {R"({"cardID":"c1","binRange":[1]})", false},
        {R"({"cardID":"c1","sensitiveView":{"value":"text"}})", false},
        {R"({"cardID":"c1","sensitiveView":{"value":{"iv":[]}}})", false},
        {R"({"cardID":"c1","unknown":{"x":1},"cardStatus":null})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        platform::ErrorPtr error;
        auto r = ORVOJSONAdapter::modelOfClass<GetCardResponse>(platform::json::parse(c.json), &error);
        EXPECT_EQ(r != nullptr, c.maps);
    }
    // The first case is mapped again to look at its fields, this time without a place for the
    // error, which the adapter must accept.
    auto r = ORVOJSONAdapter::modelOfClass<GetCardResponse>(platform::json::parse(cases[0].json), nullptr);
    ASSERT_TRUE(r);
    // The number 2 in the JSON arrives as the text "2".
    EXPECT_EQ(r->cardStatus.value_or(""), "2");
    // Items of the array are not checked: the object next to "NFC" is kept and counted.
    EXPECT_EQ(r->vectors->size(), 2u);
    EXPECT_EQ(r->binRange->bin.value_or(""), "411111");
    EXPECT_FALSE(r->sensitiveView);
}

// A raw slash, question mark or hash would end the segment, so each is percent-encoded. The IDs
// "." and ".." are encoded although dots are otherwise allowed, because a URL parser would resolve
// them as path steps; a dot inside a longer ID stays as it is. Other text is encoded byte by byte
// from its UTF-8 form.
TEST(CardClientTest, TheEndPointCarriesTheCardIDAsOneEncodedSegment) {
    struct Case {
        std::string cardID;
        std::int64_t ifi;
        std::string endPoint;
    } cases[] = {{"c1", 7, "/api/v1/ifis/7/cards/c1"},
                 {"a/b c?d#e", 7, "/api/v1/ifis/7/cards/a%2Fb%20c%3Fd%23e"},
                 {"..", 1, "/api/v1/ifis/1/cards/%2E%2E"},
                 {".", 1, "/api/v1/ifis/1/cards/%2E"},
                 {"x.y-z_~", -3, "/api/v1/ifis/-3/cards/x.y-z_~"},
                 {"\xc3\xa9", 0, "/api/v1/ifis/0/cards/%C3%A9"}};
    for (const auto& c : cases) EXPECT_EQ(CardClient::endPointForCard(c.cardID, c.ifi), c.endPoint) << c.cardID;
}

TEST(SdkAuthSessionTest, TheArchiveKeepsAllElevenFields) {
    auto device = ORVOECKeyPair::generateKeyPair();
    auto server = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(device && server);
    // Each argument has its own value, so two fields swapped in the archive would show. The half
    // second in the first date shows that fractions survive too.
    auto session = std::make_shared<SdkAuthSession>("sess@x", "id-1", "token", platform::Date{2000.5}, 41, "res@x",
                                                    platform::Date{3000}, server->publicKey(), device->privateKey(),
                                                    device->publicKey(), "-----BEGIN PUBLIC KEY-----\n...");
    auto data = session->data();
    ASSERT_TRUE(data);
    auto back = SdkAuthSession::initializeFromData(data);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->userSessionJid(), session->userSessionJid());
    EXPECT_EQ(back->sessionId(), session->sessionId());
    EXPECT_EQ(back->authToken(), session->authToken());
    EXPECT_EQ(back->authTokenValidity(), session->authTokenValidity());
    EXPECT_EQ(back->nonce(), session->nonce());
    EXPECT_EQ(back->resourceJid(), session->resourceJid());
    EXPECT_EQ(back->resourceValidity(), session->resourceValidity());
    EXPECT_EQ(back->resourcePublicKeyCert(), session->resourcePublicKeyCert());
    // The keys are held by pointer, so their presence is asserted before the bytes are compared.
    ASSERT_TRUE(back->clientPrivateKey() && back->clientPublicKey() && back->serverPublicKey());
    EXPECT_EQ(back->clientPrivateKey()->privateKeyData(), device->privateKey()->privateKeyData());
    EXPECT_EQ(back->clientPublicKey()->publicKeyData(), device->publicKey()->publicKeyData());
    EXPECT_EQ(back->serverPublicKey()->publicKeyData(), server->publicKey()->publicKeyData());
    // Neither missing data nor bytes that are no archive give a session; both come back as null
    // and not as an empty record.
    EXPECT_FALSE(SdkAuthSession::initializeFromData(std::nullopt));
    EXPECT_FALSE(SdkAuthSession::initializeFromData(Bytes{1, 2, 3}));
    // The description never shows the token.
    EXPECT_EQ(session->description().find("token,"), std::string::npos);
    EXPECT_NE(session->description().find("<redacted>"), std::string::npos);
}

TEST(SdkAuthSessionTest, ValidityCountsUpToTheInstantAndPartialUpdatesKeepTheResource) {
    SdkAuthSession s;
    s.setResourceValidity(platform::Date{1000});
    s.setAuthToken("t");
    // The end of the validity is inclusive: a resource valid until 1000 still counts at 1000 and
    // no longer at 1001.
    EXPECT_TRUE(s.isExistingAuthResourceValidForCurrentTime(platform::Date{1000}));
    EXPECT_FALSE(s.isExistingAuthResourceValidForCurrentTime(platform::Date{1001}));
    EXPECT_FALSE(s.isExistingAuthSessionValidForCurrentTime(platform::Date{0}));  // no token validity
    s.setAuthTokenValidity(platform::Date{500});
    s.setNonce(9);
    s.setUserSessionJid("u");
    // Clearing drops the token, its validity, the session JID and the session ID. The nonce and
    // the resource fields outlive it, as the next checks show.
    s.clearSessionDetails();
    EXPECT_FALSE(s.authToken() || s.authTokenValidity() || s.userSessionJid() || s.sessionId());
    EXPECT_EQ(s.nonce(), 9);
    EXPECT_TRUE(s.isExistingAuthResourceValidForCurrentTime(platform::Date{999}));
    SdkAuthSession empty;
    // An update takes over fields that are absent as well: the empty session has no nonce, so the
    // 9 goes away. The resource validity is not part of the update and stays.
    s.updateSessionDetailsFromNewAuthSession(empty);
    EXPECT_FALSE(s.nonce());
    EXPECT_TRUE(s.resourceValidity());
}

TEST(VantorCardAuthStoreTest, CreationWritesVersionZeroAndReportsAnUnknownVersion) {
    // Both stores below share this keychain, so the second one finds what the first one left
    // behind.
    auto keychain = platform::Keychain::inMemory();
    cstest::LogCapture log;
    {
        VantorCardAuthStore store(keychain);
        EXPECT_EQ(store.version(), Value(0));
        EXPECT_TRUE(log.errors().empty());
        // The version is written through to the keychain, where the next store reads it when it is
        // constructed.
        store.setVersion(Value(2));
        store.setData({1, 2}, "authSessionDataKey");
    }
    VantorCardAuthStore store(keychain);
    // The first store found nothing and reported nothing, so this one error comes from the second
    // store's constructor.
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0], "Unknown current version: 2");
    EXPECT_EQ(store.version(), Value(0));
    EXPECT_EQ(store.dataForKey("authSessionDataKey"), (Bytes{1, 2}));  // left in place
    store.removeAllData();
    // The version entry goes with the data, so the store is left without a version and not at 0.
    EXPECT_TRUE(store.version().isNil());
    EXPECT_FALSE(store.dataForKey("authSessionDataKey"));
}

namespace {

// A store whose writes wait until the test opens the gate; notes the order
// in which they reach it.
class GatedStore : public AuthStore {
public:
    void setData(const Bytes& data, const std::string& key) override {
        // The wait comes before the lock below is taken, so that reads, the log and open() can go
        // on while a write is held up.
        waitForGate();
        std::lock_guard lock(mutex_);
        items_[key] = data;
        log_.push_back("set " + key);
    }
    // Reads do not wait for the gate, so the test can see that nothing has arrived yet.
    std::optional<Bytes> dataForKey(const std::string& key) override {
        std::lock_guard lock(mutex_);
        auto it = items_.find(key);
        return it == items_.end() ? std::nullopt : std::optional<Bytes>(it->second);
    }
    void removeDataForKey(const std::string& key) override {
        waitForGate();
        std::lock_guard lock(mutex_);
        items_.erase(key);
        log_.push_back("remove " + key);
    }
    // This one does not wait either, so it must be used only once the gate is open if its place in
    // the log is to mean anything.
    void removeAllData() override {
        std::lock_guard lock(mutex_);
        items_.clear();
        log_.push_back("remove all");
    }
    void open() {
        std::lock_guard lock(mutex_);
        // The gate never closes again. That is why a writer may let go of the lock between passing
        // the gate and changing the items.
        open_ = true;
        changed_.notify_all();
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex_);
        return log_;
    }

private:
    void waitForGate() {
        std::unique_lock lock(mutex_);
        // The condition is checked before sleeping, so a writer that comes after open() goes
        // straight through.
        changed_.wait(lock, [this] { return open_; });
    }
    // Guards all the members below it; the writer's thread and the test's thread both use them.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::map<std::string, Bytes> items_;
    std::vector<std::string> log_;
};

}  // namespace

TEST(WriteBehindAuthStoreTest, ReadersSeeTheLastWriteWhileTheStoreIsStillWriting) {
    auto gated = std::make_shared<GatedStore>();
    // Held by a unique_ptr so that the test can destroy it early and then look at what reached the
    // gated store.
    auto store = std::make_unique<WriteBehindAuthStore>(gated);
    // None of these waits for the gate.
    store->setData({1}, "a");
    store->setData({2}, "a");
    store->setData({3}, "b");
    store->removeDataForKey("b");
    EXPECT_EQ(store->dataForKey("a"), (Bytes{2}));
    EXPECT_FALSE(store->dataForKey("b"));
    // The values read above came from the pending writes, since the gate has let nothing through
    // yet.
    EXPECT_FALSE(gated->dataForKey("a"));
    // The gate has to open before the flush, which would otherwise wait for a write that cannot
    // finish.
    gated->open();
    store->flush();
    EXPECT_EQ(gated->dataForKey("a"), (Bytes{2}));
    EXPECT_FALSE(gated->dataForKey("b"));
    // The first write of "a" was overtaken while it waited: at most the
    // one in progress and the last reach the store, in their order.
    auto log = gated->log();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "set a");
    EXPECT_EQ(log.back(), "remove b");
    // If {1} was already waiting at the gate when {2} came, the log reads "set a", "set a",
    // "remove b"; if not, "set a" appears once.
    EXPECT_LE(std::count(log.begin(), log.end(), "set a"), 2);
    // The writer is held up at "a" the whole time, so the removal of "b" replaces its write before
    // that can start.
    EXPECT_EQ(std::count(log.begin(), log.end(), "set b"), 0);

    // Emptying the store waits for what was written before it, so nothing
    // written before comes back; what is written after it stays.
    store->setData({4}, "a");
    store->removeAllData();
    store->setData({5}, "c");
    EXPECT_FALSE(store->dataForKey("a"));
    EXPECT_EQ(store->dataForKey("c"), (Bytes{5}));
    // Going away writes what is pending.
    store.reset();
    EXPECT_FALSE(gated->dataForKey("a"));
    EXPECT_EQ(gated->dataForKey("c"), (Bytes{5}));
}

namespace {

// The DER SubjectPublicKeyInfo of a key libcrypto makes, with its point in the given form.
Bytes spkiOf(EVP_PKEY* key, const char* pointFormat = "uncompressed") {
    // The point format is stored in the key itself, so each call sets it anew and does not rely on
    // what an earlier call left.
    EVP_PKEY_set_utf8_string_param(key, OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, pointFormat);
    unsigned char* der = nullptr;
    int n = i2d_PUBKEY(key, &der);
    // A failed encoding returns a negative length and leaves der null; cutting it to 0 gives empty
    // bytes.
    Bytes out(der, der + std::max(n, 0));
    OPENSSL_free(der);
    return out;
}

// ECDH as OpenSSL computes it from the server's side.
Bytes openSSLSecret(EVP_PKEY* serverKey, const std::string& clientSPKIBase64) {
    auto der = platform::base64Decode(clientSPKIBase64).value_or(Bytes{});
    // d2i_PUBKEY moves the pointer it is given past what it has read, so it gets a copy.
    const unsigned char* p = der.data();
    platform::EvpPkeyPtr client(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    platform::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(serverKey, nullptr));
    // On the way in, n is the room in the buffer; on the way out, it is the length written. A
    // P-256 secret is the 32-byte X coordinate of the shared point.
    std::size_t n = 32;
    Bytes secret(n);
    // Any failed step gives empty bytes, which the callers' comparisons do not take for a secret.
    if (!client || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), client.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &n) != 1)
        return {};
    secret.resize(n);
    return secret;
}

}  // namespace

TEST(RequestKeyPairTest, AgreesOnOpenSSLsSecretAndRefusesWhatIsNotAP256Point) {
    auto pair = RequestKeyPair::generate();
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->base64PublicKey().size(), 124u);
    platform::EvpPkeyPtr server(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    const Bytes expected = openSSLSecret(server.get(), pair->base64PublicKey());
    ASSERT_EQ(expected.size(), 32u);

    Bytes offCurve = spkiOf(server.get());
    // The last byte of the encoding is the lowest byte of Y, so X stays the same and the point no
    // longer satisfies the curve's equation.
    offCurve.back() ^= 1;
    // Coordinates that are not below the field's prime, behind the P-256 prefix.
    Bytes outOfField = spkiOf(server.get());
    // The last 64 bytes are X and Y with 32 each. All ones make each of them 2^256 - 1, which is
    // above the P-256 prime, while the header in front still announces a P-256 key.
    std::fill(outOfField.end() - 64, outOfField.end(), 0xff);
    platform::EvpPkeyPtr p384(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"));
    struct Case {
        const char* what;
        Bytes serverSPKI;
        bool agrees;
    } cases[] = {{"uncompressed point", spkiOf(server.get()), true},
                 {"compressed point", spkiOf(server.get(), "compressed"), true},
                 {"point off the curve", offCurve, false},
                 {"coordinates outside the field", outOfField, false},
                 {"P-384 key", spkiOf(p384.get()), false},
                 {"no key", Bytes{0x30, 0x00}, false}};
    cstest::LogCapture log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A pair agrees once, for its one answer: each agreeing case takes a new one.
        auto own = c.agrees ? RequestKeyPair::generate() : pair;
        auto secret = own->sharedSecretWith(ORVOPublicKey(c.serverSPKI));
        if (c.agrees) {
            ASSERT_TRUE(secret);
            // The expected value is worked out from the server's private key and this pair's
            // public key, so both sides must reach the same secret independently.
            EXPECT_EQ(*secret, openSSLSecret(server.get(), own->base64PublicKey()));
        } else {
            EXPECT_FALSE(secret);
        }
    }
    // One error for each of the four refused keys, and none from the two that agree.
    EXPECT_EQ(log.errors().size(), 4u);
}

TEST(PreparedRequestKeyPairTest, APairIsHandedOutOnceAndTheWaitingOneGoesWithDiscard) {
    // The pairs are made on this serial queue, so an empty block run with sync returns only after
    // the work queued before it is done.
    auto queue = platform::SerialQueue::create("test.keys");
    auto keys = PreparedRequestKeyPair::make(queue);
    auto first = keys->take();  // none ready: made at once
    keys->prepareNext();
    keys->prepareNext();  // one is being made: nothing more
    queue->sync([] {});
    // prepared() gives a weak reference; locking it keeps the waiting pair alive so that it can be
    // compared with what take() returns.
    auto waiting = keys->prepared().lock();
    ASSERT_TRUE(first && waiting);
    EXPECT_NE(waiting->base64PublicKey(), first->base64PublicKey());
    auto second = keys->take();
    // This compares pointers: the pair handed out must be the prepared one itself, not a new one.
    EXPECT_EQ(second, waiting);
    // The pair is still alive through waiting and second, so an expired reference here means that
    // the holder has let go of it.
    EXPECT_TRUE(keys->prepared().expired());  // taken, not kept
    waiting.reset();
    keys->prepareNext();
    queue->sync([] {});
    // Only a weak reference is kept: a strong one would hold the pair alive and hide whether
    // discard() really destroys it.
    std::weak_ptr<const RequestKeyPair> next = keys->prepared();
    ASSERT_FALSE(next.expired());
    EXPECT_NE(next.lock()->base64PublicKey(), second->base64PublicKey());

    keys->discard();
    // The holder had the last strong reference, so the pair and its private key are gone as soon
    // as discard() returns.
    EXPECT_TRUE(next.expired());
    auto third = keys->take();  // still served, but nothing is prepared any more
    keys->prepareNext();
    queue->sync([] {});
    EXPECT_TRUE(third);
    EXPECT_TRUE(keys->prepared().expired());
}

}  // namespace card_records_test
