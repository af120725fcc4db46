// The card sandbox speaks the card platform's protocol: this test plays the
// SDK with OpenSSL's own primitives (not the framework's crypto) and checks
// that the sandbox accepts exactly what a correct client sends, refuses the
// rest with the documented codes, encrypts the card's secret values as the
// device must decrypt them, and injects faults on demand.
#include <gtest/gtest.h>

#include <algorithm>

#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <chrono>
#include <future>

#include "cards/support/CardSandbox.h"
#include "platform/core/Base64.h"
#include "platform/core/JSON.h"
#include "platform/net/HTTPClient.h"

namespace card_sandbox_test {

using platform::Bytes;
using platform::Dictionary;
using platform::Value;

namespace {

// --- OpenSSL helpers -------------------------------------------------------

struct Key {
    EVP_PKEY* pkey = nullptr;
    Key() : pkey(EVP_EC_gen("P-256")) {}
    ~Key() { EVP_PKEY_free(pkey); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    Bytes spki() const {
        unsigned char* der = nullptr;
        int n = i2d_PUBKEY(pkey, &der);
        Bytes out(der, der + std::max(n, 0));
        OPENSSL_free(der);
        return out;
    }
    std::string spkiBase64() const { return platform::base64Encode(spki()); }
};

Bytes ecdh(const Key& mine, const Bytes& peerSPKI) {
    const unsigned char* p = peerSPKI.data();
    EVP_PKEY* peer = d2i_PUBKEY(nullptr, &p, static_cast<long>(peerSPKI.size()));
    Bytes secret;
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine.pkey, nullptr);
    size_t n = 0;
    if (peer && ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
        EVP_PKEY_derive(ctx, nullptr, &n) == 1) {
        secret.resize(n);
        if (EVP_PKEY_derive(ctx, secret.data(), &n) != 1) secret.clear();
    }
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(peer);
    return secret;
}

Bytes hmacSHA256(const Bytes& key, const std::string& text) {
    Bytes out(32);
    unsigned int n = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), out.data(), &n);
    return out;
}

Bytes sha256(const Bytes& data) {
    Bytes out(32);
    unsigned int n = 0;
    EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha256(), nullptr);
    return out;
}

// ES256: ECDSA over SHA-256, as R then S, 32 bytes each.
Bytes signES256(const Key& key, const std::string& text) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    size_t n = 0;
    Bytes der;
    if (EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.pkey) == 1 &&
        EVP_DigestSign(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1) {
        der.resize(n);
        EVP_DigestSign(ctx, der.data(), &n, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        der.resize(n);
    }
    EVP_MD_CTX_free(ctx);
    const unsigned char* p = der.data();
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size()));
    Bytes out(64);
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), out.data(), 32);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), out.data() + 32, 32);
    ECDSA_SIG_free(sig);
    return out;
}

Bytes aes128ctr(const Bytes& key, const Bytes& iv, const Bytes& input) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    Bytes out(input.size() + 16);
    int n = 0, m = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), iv.data());
    EVP_DecryptUpdate(ctx, out.data(), &n, input.data(), static_cast<int>(input.size()));
    EVP_DecryptFinal_ex(ctx, out.data() + n, &m);
    EVP_CIPHER_CTX_free(ctx);
    out.resize(static_cast<size_t>(n + m));
    return out;
}

std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// --- The wire --------------------------------------------------------------

struct Answer {
    long status = 0;
    Value json;
};

class SandboxClient {
public:
    explicit SandboxClient(const cardtest::CardSandbox& sandbox)
        : sandbox_(sandbox), http_(platform::HTTPClient::make(cardtest::CardSandbox::clientConfiguration())) {}

    Answer call(const std::string& method, const std::string& path, const Value& body = {},
                const std::vector<std::pair<std::string, std::string>>& headers = {}) {
        platform::HTTPRequest request;
        request.method = method;
        request.url = sandbox_.url(path);
        for (const auto& [k, v] : headers) request.headers.set(k, v);
        if (!body.isNil()) {
            request.headers.set("Content-Type", "application/json");
            request.body = bytes(platform::json::write(body).value_or(""));
        }
        std::promise<Answer> promise;
        auto future = promise.get_future();
        http_->send(std::move(request), nullptr,
                    [&promise](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr) {
                        Answer a;
                        if (r) {
                            a.status = r->statusCode;
                            if (!r->body.empty()) a.json = platform::json::parse(r->body);
                        }
                        promise.set_value(a);
                    });
        return future.get();
    }

private:
    const cardtest::CardSandbox& sandbox_;
    std::shared_ptr<platform::HTTPClient> http_;
};

Value userAgent() {
    return Value(Dictionary{{"deviceType", Value("phone")},
                            {"os", Value("Linux")},
                            {"appVersion", Value("1.0")},
                            {"OSVersion", Value::null()},
                            {"appName", Value("CardHost")}});
}

Dictionary tenantFields() {
    return Dictionary{{"tenantId", Value(cardtest::CardSandbox::kTenantID)},
                      {"storeAppId", Value(cardtest::CardSandbox::kStoreAppID)},
                      {"sdkName", Value(cardtest::CardSandbox::kSDKName)},
                      {"apiKey", Value(cardtest::CardSandbox::kAPIKey)}};
}

Value resourceRequest(const Key& device, Dictionary overrides = {}) {
    Dictionary d = tenantFields();
    d.set("tenantToken", Value(cardtest::CardSandbox::kTenantToken));
    d.set("userAgent", userAgent());
    d.set("publicKeyContainer",
          Value(Dictionary{{"base64EncodedPublicKey", Value(device.spkiBase64())}, {"algorithm", Value("EC")}}));
    for (const auto& [k, v] : overrides) d.set(k, v);
    return Value(d);
}

// Version byte 1, the first 8 bytes of the MAC, then the text.
Bytes authDataBytes(const Bytes& mac, const std::string& text) {
    Bytes b(1 + 8 + text.size());
    b[0] = 0x01;
    std::copy(mac.begin(), mac.begin() + 8, b.begin() + 1);
    std::copy(text.begin(), text.end(), b.begin() + 9);
    return b;
}

std::string authData(const std::string& jid, long long nonce, const Bytes& secret) {
    std::string t = jid + ":" + std::to_string(nonce);
    return platform::base64Encode(authDataBytes(hmacSHA256(secret, t), t));
}

Value sessionRequest(const std::string& authDataText, Dictionary overrides = {}) {
    Dictionary d = tenantFields();
    d.set("tenantToken", Value::null());
    d.set("authData", Value(authDataText));
    d.set("userAgent", userAgent());
    for (const auto& [k, v] : overrides) d.set(k, v);
    return Value(d);
}

std::string cardJWS(const Key& signer, const std::string& cardID, long long exp, const std::string& clientKey,
                    const std::string& claimsOverride = "") {
    std::string header = platform::base64UrlEncode(std::string(R"({"alg":"ES256"})"));
    std::string claims = claimsOverride.empty()
                             ? platform::json::write(Value(Dictionary{{"cardID", Value(cardID)},
                                                                      {"exp", Value(exp)},
                                                                      {"clientPublicKey", Value(clientKey)}}))
                                   .value_or("")
                             : claimsOverride;
    std::string input = header + "." + platform::base64UrlEncode(claims);
    return input + "." + platform::base64UrlEncode(signES256(signer, input));
}

std::string percentEncodedSegment(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A device with a registered resource and an open session.
struct Device {
    Key key;
    std::string resourceJid;
    Bytes serverKey;
    long long nonce = 0;
    std::string token;
    Value session;
};

class CardSandboxTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(sandbox_.isRunning()); }

    void registerResource(Device& d) {
        Answer a = client_.call("POST", "/vantor-sdk-auth/1.0/resource", resourceRequest(d.key));
        ASSERT_EQ(a.status, 200) << a.json.description();
        d.resourceJid = a.json["resourceJid"].stringRef();
        auto key = platform::base64Decode(a.json["dhPublicKey"].stringRef());
        ASSERT_TRUE(key);
        d.serverKey = *key;
        EXPECT_GT(a.json["validTill"].int64Value(), nowMs());
        EXPECT_TRUE(a.json["resourcePublicKeyCertEncoded"].isString());
    }

    Answer openSession(Device& d, long long nonce) {
        Answer a = client_.call("POST", "/vantor-sdk-auth/1.0/session",
                                sessionRequest(authData(d.resourceJid, nonce, ecdh(d.key, d.serverKey))));
        if (a.status == 200) {
            d.nonce = nonce;
            d.token = a.json["authToken"].stringRef();
            d.session = a.json;
        }
        return a;
    }

    Answer getCard(const Device& d, const std::string& ifi, const std::string& cardID, const Key& perRequest,
                   const std::string& jws = "") {
        std::string token = jws.empty() ? cardJWS(d.key, cardID, nowMs() / 1000 + 300, perRequest.spkiBase64()) : jws;
        return client_.call("GET", "/api/v1/ifis/" + ifi + "/cards/" + percentEncodedSegment(cardID) + "?", {},
                            {{"Authorization", "Bearer " + d.token}, {"X-Orvo-JWS", token}});
    }

    static Value decrypt(const Key& perRequest, const Value& card) {
        Value v = card["sensitiveView"]["value"];
        auto serverKey = platform::base64Decode(v["serverPublicKey"].stringRef());
        auto cipher = platform::base64Decode(v["encryptedData"].stringRef());
        auto iv = platform::base64Decode(v["iv"].stringRef());
        if (!serverKey || !cipher || !iv || iv->size() != 16) return {};
        Bytes key = sha256(ecdh(perRequest, *serverKey));
        key.resize(16);
        return platform::json::parse(text(aes128ctr(key, *iv, *cipher)));
    }

    cardtest::CardSandbox sandbox_;
    SandboxClient client_{sandbox_};
};

TEST_F(CardSandboxTest, AClientThatFollowsTheProtocolGetsADecryptableCard) {
    Device d;
    registerResource(d);
    long long nonce = nowMs() / 1000;
    Answer s = openSession(d, nonce);
    ASSERT_EQ(s.status, 200) << s.json.description();
    EXPECT_TRUE(s.json["userSessionJid"].isString());
    EXPECT_TRUE(s.json["id"].isString());
    EXPECT_GT(s.json["validTill"].int64Value(), nowMs());

    for (const std::string cardID : {"c1", "card with/odd?chars"}) {
        Key perRequest;
        Answer c = getCard(d, "7", cardID, perRequest);
        ASSERT_EQ(c.status, 200) << cardID << ": " << c.json.description();
        EXPECT_EQ(c.json["cardID"], Value(cardID));
        EXPECT_EQ(c.json["sensitiveView"]["value"]["iv"].count(), 24u);  // 16 bytes
        Value expected = sandbox_.card("7", percentEncodedSegment(cardID));
        ASSERT_TRUE(expected.isDictionary());
        EXPECT_EQ(c.json["maskedPan"], expected["maskedPan"]);
        Value plain = decrypt(perRequest, c.json);
        ASSERT_TRUE(plain.isDictionary()) << cardID;
        EXPECT_EQ(plain, expected["sensitive"]) << cardID;
        EXPECT_EQ(plain["pan"].count(), 16u);
    }

    // A later session for the same resource needs a higher nonce.
    ASSERT_EQ(openSession(d, nonce + 1).status, 200);
    EXPECT_EQ(openSession(d, nonce + 1).json["errorCode"], Value("ER010"));

    Value stats = sandbox_.stats();
    EXPECT_EQ(stats["resource"]["succeeded"], Value(1));
    EXPECT_EQ(stats["session"]["succeeded"], Value(2));
    EXPECT_EQ(stats["session"]["failed"], Value(1));
    EXPECT_EQ(stats["card"]["succeeded"], Value(2));
    ASSERT_EQ(stats["nonces"].count(), 2u);
    EXPECT_EQ(stats["nonces"][1]["nonce"], Value(nonce + 1));
    EXPECT_EQ(stats["nonces"][1]["resourceJid"], Value(d.resourceJid));
}

TEST_F(CardSandboxTest, WhatAClientGetsWrongIsRefusedWithItsCode) {
    Device d;
    registerResource(d);
    ASSERT_EQ(openSession(d, 100).status, 200);
    Key other;
    Key perRequest;
    const long long exp = nowMs() / 1000 + 300;

    struct Case {
        std::string name;
        std::function<Answer()> call;
        long status;
        std::string code;
    };
    const std::vector<Case> cases = {
        {"resource: wrong tenant token",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/resource",
                                 resourceRequest(d.key, {{"tenantToken", Value("nope")}}));
         },
         401, "ER007"},
        {"resource: wrong API key",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/resource",
                                 resourceRequest(d.key, {{"apiKey", Value("nope")}}));
         },
         401, "ER007"},
        {"resource: tenantId as text",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/resource",
                                 resourceRequest(d.key, {{"tenantId", Value("42")}}));
         },
         400, "ER001"},
        {"resource: not an EC key",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/resource",
                                 resourceRequest(d.key, {{"publicKeyContainer",
                                                          Value(Dictionary{{"base64EncodedPublicKey", Value("AAAA")},
                                                                           {"algorithm", Value("EC")}})}}));
         },
         400, "ER001"},
        {"session: MAC under another secret",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/session",
                                 sessionRequest(authData(d.resourceJid, 200, ecdh(other, d.serverKey))));
         },
         401, "ER006"},
        {"session: unknown resource",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/session",
                                 sessionRequest(authData("nobody@x/y", 200, Bytes(32, 1))));
         },
         404, "ER008"},
        {"session: a tenant token",
         [&] {
             return client_.call("POST", "/vantor-sdk-auth/1.0/session",
                                 sessionRequest(authData(d.resourceJid, 200, ecdh(d.key, d.serverKey)),
                                                {{"tenantToken", Value(cardtest::CardSandbox::kTenantToken)}}));
         },
         400, "ER001"},
        {"session: a nonce with a leading zero",
         [&] {
             std::string t = d.resourceJid + ":0300";
             Bytes b = authDataBytes(hmacSHA256(ecdh(d.key, d.serverKey), t), t);
             return client_.call("POST", "/vantor-sdk-auth/1.0/session", sessionRequest(platform::base64Encode(b)));
         },
         400, "ER001"},
        {"card: no bearer token",
         [&] {
             return client_.call("GET", "/api/v1/ifis/7/cards/c1", {},
                                 {{"X-Orvo-JWS", cardJWS(d.key, "c1", exp, perRequest.spkiBase64())}});
         },
         401, "ER011"},
        {"card: JWS signed with the per-request key",
         [&] { return getCard(d, "7", "c1", perRequest, cardJWS(perRequest, "c1", exp, perRequest.spkiBase64())); },
         401, "ER012"},
        {"card: JWS for another card",
         [&] { return getCard(d, "7", "c1", perRequest, cardJWS(d.key, "c2", exp, perRequest.spkiBase64())); }, 401,
         "ER012"},
        {"card: claims with a blank",
         [&] {
             std::string claims = R"({"cardID": "c1","exp":)" + std::to_string(exp) + R"(,"clientPublicKey":")" +
                                  perRequest.spkiBase64() + "\"}";
             return getCard(d, "7", "c1", perRequest, cardJWS(d.key, "c1", exp, "", claims));
         },
         401, "ER012"},
        {"card: claims in another order",
         [&] {
             std::string claims = R"({"exp":)" + std::to_string(exp) + R"(,"cardID":"c1","clientPublicKey":")" +
                                  perRequest.spkiBase64() + "\"}";
             return getCard(d, "7", "c1", perRequest, cardJWS(d.key, "c1", exp, "", claims));
         },
         401, "ER012"},
        {"card: expired JWS",
         [&] {
             return getCard(d, "7", "c1", perRequest,
                            cardJWS(d.key, "c1", nowMs() / 1000 - 3600, perRequest.spkiBase64()));
         },
         401, "ER012"},
        {"card: a JWS that lives for days",
         [&] {
             return getCard(d, "7", "c1", perRequest,
                            cardJWS(d.key, "c1", nowMs() / 1000 + 86400 * 3, perRequest.spkiBase64()));
         },
         401, "ER012"},
        {"card: ifi that is not a number", [&] { return getCard(d, "x7", "c1", perRequest); }, 400, "ER001"},
    };
    for (const auto& c : cases) {
        Answer a = c.call();
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_EQ(a.json["errorCode"], Value(c.code)) << c.name << ": " << a.json.description();
        for (const char* key : {"traceId", "errorType", "errorMessage"}) EXPECT_TRUE(a.json[key].isString()) << c.name;
        EXPECT_TRUE(a.json["additionalInfo"].isDictionary()) << c.name;
    }
    // The refusals left the good session working.
    EXPECT_EQ(getCard(d, "7", "c1", perRequest).status, 200);
}

TEST_F(CardSandboxTest, FaultsComeOnDemandAndAreCounted) {
    // An injected resource error, then the next request is served.
    ASSERT_TRUE(sandbox_.injectFault("resource", "ER006"));
    Device d;
    Answer first = client_.call("POST", "/vantor-sdk-auth/1.0/resource", resourceRequest(d.key));
    EXPECT_EQ(first.status, 401);
    EXPECT_EQ(first.json["errorCode"], Value("ER006"));
    registerResource(d);
    EXPECT_EQ(sandbox_.count("resource", "requests"), 2);
    EXPECT_EQ(sandbox_.count("resource", "injected"), 1);

    // A session whose token is reported as expired still works for the grace period.
    ASSERT_TRUE(sandbox_.injectFault("session", "expiredToken"));
    Answer s = openSession(d, 10);
    ASSERT_EQ(s.status, 200);
    EXPECT_LT(s.json["validTill"].int64Value(), nowMs());
    Key perRequest;
    EXPECT_EQ(getCard(d, "1", "c1", perRequest).status, 200);

    // The card end point: a wrong key gives a cipher text the request's key cannot read.
    ASSERT_TRUE(sandbox_.injectFault("card", "wrongKey"));
    Answer wrong = getCard(d, "1", "c1", perRequest);
    ASSERT_EQ(wrong.status, 200);
    EXPECT_NE(decrypt(perRequest, wrong.json), sandbox_.card("1", "c1")["sensitive"]);

    // An expired token at the card end point is refused from then on.
    ASSERT_TRUE(sandbox_.injectFault("card", "expiredToken"));
    EXPECT_EQ(getCard(d, "1", "c1", perRequest).json["errorCode"], Value("ER011"));
    EXPECT_EQ(getCard(d, "1", "c1", perRequest).json["errorCode"], Value("ER011"));

    struct Case {
        std::string kind;
        long status;
        std::string code;  // empty: the body is not JSON
    };
    const std::vector<Case> cases = {
        {"ER007", 401, "ER007"}, {"ER008", 404, "ER008"}, {"http500", 500, "ER500"},
        {"malformed", 200, ""},  {"emptyBody", 200, ""},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(sandbox_.injectFault("session", c.kind));
        Answer a = client_.call("POST", "/vantor-sdk-auth/1.0/session", sessionRequest("AA=="));
        EXPECT_EQ(a.status, c.status) << c.kind;
        if (c.code.empty()) {
            EXPECT_TRUE(a.json.isNil()) << c.kind;
        } else {
            EXPECT_EQ(a.json["errorCode"], Value(c.code)) << c.kind;
        }
    }
    // Faults for any end point, several times, and clearing them.
    ASSERT_TRUE(sandbox_.injectFault("any", "http500", 2));
    EXPECT_EQ(getCard(d, "1", "c1", perRequest).status, 500);
    ASSERT_TRUE(sandbox_.clearFaults());
    EXPECT_EQ(sandbox_.stats()["faultsPending"], Value(0));
    // A fault that does not exist is refused.
    EXPECT_FALSE(sandbox_.injectFault("card", "nonsense"));

    ASSERT_TRUE(sandbox_.reset());
    EXPECT_EQ(sandbox_.count("card", "requests"), 0);
    EXPECT_EQ(sandbox_.stats()["resources"], Value(0));
}

TEST_F(CardSandboxTest, FaultsCanBeGivenOnTheCommandLine) {
    cardtest::CardSandbox faulty(cardtest::CardSandbox::Options{
        cardtest::CardSandbox::Certificate::Trusted, {"--fault=resource:ER007:2", "--token-lifetime-ms=1000"}});
    ASSERT_TRUE(faulty.isRunning());
    SandboxClient client(faulty);
    Device d;
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(client.call("POST", "/vantor-sdk-auth/1.0/resource", resourceRequest(d.key)).json["errorCode"],
                  Value("ER007"));
    }
    Answer a = client.call("POST", "/vantor-sdk-auth/1.0/resource", resourceRequest(d.key));
    ASSERT_EQ(a.status, 200);
    d.resourceJid = a.json["resourceJid"].stringRef();
    d.serverKey = *platform::base64Decode(a.json["dhPublicKey"].stringRef());
    Answer s = client.call("POST", "/vantor-sdk-auth/1.0/session",
                           sessionRequest(authData(d.resourceJid, 1, ecdh(d.key, d.serverKey))));
    ASSERT_EQ(s.status, 200);
    EXPECT_LE(s.json["validTill"].int64Value(), nowMs() + 1000);
}

}  // namespace

}  // namespace card_sandbox_test
