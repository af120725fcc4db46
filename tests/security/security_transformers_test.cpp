// The security layer's named transformers: registration (through the
// explicit call, a credential store, a model that names them, or a registrar
// listed before the registry's first use) and what each does in both
// directions, failures included.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOJID.h"
#include "security/ORVOPublicKey.h"
#include "security/ORVOVantorUserCredentials.h"
#include "security/SecurityValueTransformers.h"
#include "security/VantorSession.h"
#include "security/detail/CryptoHelpers.h"
#include "support/LogCapture.h"

namespace security_transformers_test {

using platform::Bytes;
using platform::Value;

namespace {

// Both names must resolve. The lookup itself can run listed registrars, so this also works for a
// registrar that was merely added beforehand.
bool securityNamesRegistered() {
    return ValueTransformer::valueTransformerForName(ORVOPublicKeyDataValueTransformerName) &&
           ValueTransformer::valueTransformerForName(ORVOJIDJSONTransformer);
}

// Runs `registerThem` in a freshly started copy of this test program (not a
// fork of this one, which may have registered already): exit code 0 when the
// names are known after it. (A program on the framework's shared library
// finds them before any use: see shared/named_transformers_main.cpp.)
void expectFreshProcessRegisters(const std::function<void()>& registerThem) {
    // Has to be set before EXPECT_EXIT, which decides by this flag how to start its child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            registerThem();
            std::exit(securityNamesRegistered() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(SecurityTransformerRegistration, AFreshProcessFindsTheNamesAfterTheCall) {
    expectFreshProcessRegisters([] { orvo_registerSecurityValueTransformers(); });
}

TEST(SecurityTransformerRegistration, ACredentialStoreRegistersThem) {
    // The store is gone again before the names are looked up, so the registration has to outlast
    // the object that caused it.
    expectFreshProcessRegisters([] { ORVOVantorUserCredentials store("u", platform::Keychain::inMemory()); });
}

TEST(SecurityTransformerRegistration, AModelThatNamesThemRegistersThemOnFirstUse) {
    expectFreshProcessRegisters([] {
        // "AQID" is base64 for the bytes 1, 2, 3, so the model is right only if the key text was
        // decoded on the way in. Exit code 2 separates a bad model from names that stay unknown,
        // which give 1.
        auto session = orvo_modelFromJSONDictionary<VantorSession>(
            Value(platform::Dictionary{{"clientPublicKey", Value("AQID")}, {"sessionJID", Value("s@d/r")}}));
        if (!session || !session->clientPublicKey || session->clientPublicKey->publicKeyData() != Bytes{1, 2, 3}) {
            std::exit(2);
        }
    });
}

TEST(SecurityTransformerRegistration, ARegistrarListedBeforeTheFirstLookupRunsOnIt) {
    // This just lists the registrar; the lookups in securityNamesRegistered() that follow are what
    // make it run.
    expectFreshProcessRegisters(
        [] { orvo::detail::addValueTransformerRegistrar(&security::detail::registerValueTransformers); });
}

TEST(SecurityTransformerRegistration, RegisteringTwiceKeepsTheFirstTransformers) {
    orvo_registerSecurityValueTransformers();
    auto first = ValueTransformer::valueTransformerForName(ORVOJIDJSONTransformer);
    orvo_registerSecurityValueTransformers();
    // Compares what the two lookups return, so a second registration that put a new transformer in
    // place of the first would fail here.
    EXPECT_EQ(ValueTransformer::valueTransformerForName(ORVOJIDJSONTransformer), first);
}

// One row of a table for runCases. Failing rows pass nullptr for check, as runCases does not call
// it for them, and set the trailing fails flag that other rows leave at false.
struct Case {
    const char* name;
    Value input;
    std::function<bool(const Value&)> check;  // on the output of a successful run
    bool fails = false;
};

// Runs each case forward or reverse; a failing case must go through the
// common failure path (invalid-input error, flag cleared, ERROR line).
void runCases(const char* transformerName, bool reverse, const std::vector<Case>& cases) {
    // Registers by itself so that each test also works when run alone; repeated calls keep the
    // transformers already there.
    orvo_registerSecurityValueTransformers();
    auto transformer = ValueTransformer::valueTransformerForName(transformerName);
    ASSERT_TRUE(transformer);
    ASSERT_TRUE(transformer->allowsReverseTransformation());
    for (const auto& c : cases) {
        // A new capture for each case, so the count of exactly one error line below is not
        // affected by earlier rows.
        cstest::LogCapture log;
        // Starts true so that a failing transformer has to clear it; a false start would hide one
        // that leaves the flag alone.
        bool success = true;
        platform::ErrorPtr error;
        Value out = reverse ? transformer->reverseTransformedValue(c.input, &success, &error)
                            : transformer->transformedValue(c.input, &success, &error);
        if (c.fails) {
            EXPECT_FALSE(success) << c.name;
            EXPECT_TRUE(out.isNil()) << c.name;
            ASSERT_TRUE(error) << c.name;
            EXPECT_EQ(error->domain(), ORVOValueTransformerErrorDomain) << c.name;
            EXPECT_EQ(error->code(), ORVOValueTransformerErrorInvalidInput) << c.name;
            ASSERT_EQ(log.errors().size(), 1u) << c.name;
            // rfind with position 0 can match just at the start, so this is a prefix test; the
            // rest of the line is left open.
            EXPECT_EQ(log.errors()[0].rfind("Got invalid input while transforming value: ", 0), 0u) << c.name;
        } else {
            EXPECT_TRUE(success) << c.name;
            EXPECT_FALSE(error) << c.name;
            EXPECT_TRUE(c.check(out)) << c.name << ": " << out.description();
            EXPECT_TRUE(log.errors().empty()) << c.name;
        }
    }
}

// A P-256 SubjectPublicKeyInfo made by openssl.
const char* const kSPKIBase64 =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE6dK541Mv0EleMZOtPQCAPPB2NmNHN1ZRSLVk2aaCFXKPO/be3AHlgVbiE44QSMnA9aSjiHRaFzrG"
    "KoeJX6kM3Q==";

// A value that holds no ORVOPublicKey gives a null key, which counts as no match and is not
// dereferenced.
bool keyWithBytes(const Value& v, const Bytes& bytes) {
    auto key = v.objectAs<ORVOPublicKey>();
    return key && key->publicKeyData() == bytes;
}

TEST(PublicKeyDataTransformer, Forward) {
    const Bytes der = *security::detail::base64DecodeStrict(kSPKIBase64);
    const std::string withLineBreak = std::string(kSPKIBase64).insert(64, "\n");
    // In this table a wrong type is what makes an error. Text that does not decode, such as one
    // broken after 64 characters, still succeeds and gives a key record with empty bytes; nil and
    // JSON null both become nil.
    runCases(ORVOPublicKeyDataValueTransformerName, false,
             {
                 {"nil", Value(), [](const Value& v) { return v.isNil(); }},
                 {"JSON null", Value::null(), [](const Value& v) { return v.isNil(); }},
                 {"base64 of a SubjectPublicKeyInfo", Value(kSPKIBase64),
                  [&](const Value& v) { return keyWithBytes(v, der); }},
                 {"a line break: a record with no bytes", Value(withLineBreak),
                  [](const Value& v) { return keyWithBytes(v, {}); }},
                 {"a number", Value(7), nullptr, true},
                 {"bytes", Value(der), nullptr, true},
             });
}

TEST(PublicKeyDataTransformer, Reverse) {
    const Bytes der = *security::detail::base64DecodeStrict(kSPKIBase64);
    // 0xfb 0xff splits into the 6-bit values 62, 63 and 60, giving "+/8" and one padding sign,
    // which pins the standard alphabet and not the URL one. A key without bytes becomes nil
    // instead of empty text, so a record made from undecodable text does not give that text back.
    runCases(ORVOPublicKeyDataValueTransformerName, true,
             {
                 {"nil", Value(), [](const Value& v) { return v.isNil(); }},
                 {"a key gives back the same text", Value(ORVOPublicKey::make(der)),
                  [](const Value& v) { return v == Value(kSPKIBase64); }},
                 {"plain bytes", Value(Bytes{0xfb, 0xff}), [](const Value& v) { return v == Value("+/8="); }},
                 {"a key without bytes", Value(ORVOPublicKey::make({})), [](const Value& v) { return v.isNil(); }},
                 {"text", Value(kSPKIBase64), nullptr, true},
                 {"a JID", Value(ORVOJID::make("u@d")), nullptr, true},
             });
}

TEST(JIDTransformer, BothDirections) {
    runCases(ORVOJIDJSONTransformer, false,
             {
                 {"nil", Value(), [](const Value& v) { return v.isNil(); }},
                 {"JID text", Value("u1@d1/r1"),
                  [](const Value& v) {
                      auto jid = v.objectAs<ORVOJID>();
                      return jid && jid->string() == "u1@d1/r1" && jid->resourceID() == "r1";
                  }},
                 {"a number", Value(42), nullptr, true},
             });
    // The reverse direction lets text through unchanged, unlike the public key transformer, which
    // refuses it; a number is an error both ways.
    runCases(ORVOJIDJSONTransformer, true,
             {
                 {"nil", Value(), [](const Value& v) { return v.isNil(); }},
                 {"a JID gives its text", Value(ORVOJID::make("u1@d1/r1")),
                  [](const Value& v) { return v == Value("u1@d1/r1"); }},
                 {"text is kept", Value("u1@d1"), [](const Value& v) { return v == Value("u1@d1"); }},
                 {"a number", Value(42), nullptr, true},
             });
}

}  // namespace

}  // namespace security_transformers_test
