// Identity models: JID parts, user sessions and their JSON, the session
// record with resource keys, the public-key certificate's JSON, and the
// archived records (voucher parameters, sessions, keys), whose layout
// Python's plistlib reads and whose decoding refuses anything they do not
// declare.
#include <gtest/gtest.h>

#include <functional>

#include "foundation/ORVOJSONAdapter.h"
#include "platform/storage/KeyedArchiver.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOJID.h"
#include "security/ORVOPublicKeyCertificate.h"
#include "security/ORVOSignatureUtil.h"
#include "security/ORVOUserSession.h"
#include "security/ORVOVoucherGenerationParams.h"
#include "security/VantorSession.h"
#include "security/detail/CryptoHelpers.h"
#include "security/support/CryptoTestSupport.h"
#include "support/TempDir.h"

namespace identity_models_test {

using platform::Bytes;
using platform::Date;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::Value;

namespace {

// Both constants count seconds since 1970, the unit Date takes. The models' JSON carries
// milliseconds, so 1609459200 here appears there as 1609459200000.
constexpr double k2020 = 1577836800;  // 2020-01-01 00:00:00 UTC
constexpr double k2021 = 1609459200;  // 2021-01-01 00:00:00 UTC

TEST(ORVOJIDTest, PartsOfJIDTexts) {
    struct Row {
        const char* text;
        const char* userID;
        const char* bareJID;
        std::optional<std::string> resourceID;
    };
    // The rows fix the edge cases. With several slashes the bare JID ends at the first one and the
    // resource starts after the last, so "u1@d1/r1/x" gives "u1@d1" and "x", and "r1" is in
    // neither. Without an @ the user ID is the whole text, resource included. A trailing slash
    // gives an empty resource, which is distinct from the nullopt of a JID with no slash.
    const Row rows[] = {
        {"u1@d1/r1", "u1", "u1@d1", "r1"}, {"u1@d1", "u1", "u1@d1", std::nullopt}, {"u1@d1/r1/x", "u1", "u1@d1", "x"},
        {"d1/r1", "d1/r1", "d1", "r1"},    {"u1@d1/", "u1", "u1@d1", ""},
    };
    for (const auto& row : rows) {
        ORVOJID jid(row.text);
        EXPECT_EQ(jid.userID(), row.userID) << row.text;
        EXPECT_EQ(jid.bareJID(), row.bareJID) << row.text;
        EXPECT_EQ(jid.resourceID(), row.resourceID) << row.text;
    }
    // The old resource is replaced rather than appended to, and the result comes back as a new
    // object that may be null, hence the assertion before it is dereferenced.
    auto moved = ORVOJID("u1@d1/r1").JIDWithResourceID("r2");
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->string(), "u1@d1/r2");

    // A JID built without text has no parts at all: each accessor answers nullopt instead of an
    // empty string, and there is nothing to attach a resource to.
    ORVOJID none;
    EXPECT_EQ(none.userID(), std::nullopt);
    EXPECT_EQ(none.bareJID(), std::nullopt);
    EXPECT_EQ(none.resourceID(), std::nullopt);
    EXPECT_FALSE(none.JIDWithResourceID("r2"));
}

TEST(ORVOUserSessionTest, ReadsAndWritesMillisecondsSince1970AndHidesTheToken) {
    // The integer needs its LL suffix type because milliseconds since 1970 do not fit in 32 bits.
    // Reading divides by 1000, and the JSON written below must give back exactly the same integer.
    auto session = orvo_modelFromJSONDictionary<ORVOUserSession>(Value(Dictionary{
        {"sessionJID", Value("s@d/r")}, {"authToken", Value("t0k3n-secret")}, {"validTill", Value(1609459200000LL)}}));
    ASSERT_TRUE(session);
    EXPECT_EQ(session->sessionJID, "s@d/r");
    EXPECT_EQ(session->authToken, "t0k3n-secret");
    EXPECT_EQ(session->validTill, Date{k2021});
    Value json = session->orvo_JSONDictionary();
    EXPECT_EQ(json["validTill"], Value(1609459200000LL));
    EXPECT_EQ(json["sessionJID"], Value("s@d/r"));
    // The token is legitimately readable as a field, but the description is text that may be
    // printed anywhere, so the token must not be found in it.
    EXPECT_EQ(session->description().find("t0k3n-secret"), std::string::npos);
}

// Returns null when key generation fails, so callers assert on the result before they use it. The
// private half is dropped with the pair, as these tests need only the public key.
ORVOPublicKeyPtr freshPublicKey() {
    auto pair = ORVOECKeyPair::generateKeyPair();
    return pair ? pair->publicKey() : nullptr;
}

TEST(VantorSessionTest, InitialiserArchiveAndJSON) {
    auto client = freshPublicKey();
    auto resource = freshPublicKey();
    ASSERT_TRUE(client && resource);
    // Argument order matters here, since the compiler cannot catch a swap: the two dates share a
    // type, as do the two keys. The first date becomes validTill and the second resourceValidity,
    // and the resource key comes before the client key.
    auto session = std::make_shared<VantorSession>("user@d", "session@d/r", "token", Date{k2020}, Date{k2021}, resource,
                                                   client, "CERT");
    EXPECT_EQ(session->sessionJID, "session@d/r");
    EXPECT_EQ(session->validTill, Date{k2020});
    EXPECT_EQ(session->userSessionJid, "user@d");
    EXPECT_EQ(session->resourceValidity, Date{k2021});

    platform::ErrorPtr error;
    auto archive = KeyedArchiver::archivedData(Value(session), &error);
    ASSERT_TRUE(archive) << error->description();
    // Decoding takes an explicit list of permitted classes, which the record type supplies itself.
    // A refused archive or a root of another type leaves a null pointer here, which the next
    // assertion reports with the decoder's error.
    auto back = KeyedUnarchiver::unarchivedObjectOfClasses(VantorSession::archiveClasses(), *archive, &error)
                    .objectAs<VantorSession>();
    ASSERT_TRUE(back) << (error ? error->description() : "");
    EXPECT_TRUE(back->isEqual(*session));
    // Compares the key bytes directly, so the round trip of the nested key record does not rest on
    // isEqual alone.
    EXPECT_EQ(back->resourcePublicKey->publicKeyData(), resource->publicKeyData());

    // The keys travel in JSON as base64 text and come back as key records.
    Value json = session->orvo_JSONDictionary();
    EXPECT_EQ(json["clientPublicKey"], Value(*client->base64EncodedString()));
    // Starts from the JSON just written, so the base64 text has to be turned back into key objects
    // for the comparison with the original session to hold.
    auto read = orvo_modelFromJSONDictionary<VantorSession>(json);
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->isEqual(*session));
}

TEST(ORVOPublicKeyCertificateTest, JSONCarriesOnlyTheBase64Key) {
    auto key = freshPublicKey();
    ASSERT_TRUE(key);
    Dictionary purpose{{"transact", Value(Dictionary{{"limit", Value(100)}})}};
    ORVOPublicKeyCertificate certificate("c1", ORVOCertificateTypePublicKey, "i1", "s1", Date{k2020}, Date{k2021},
                                         false, key->publicKeyData(), purpose, Dictionary{});
    // The constructor was given empty headers, so they are filled in afterwards. signature() later
    // reads its value from this dictionary, after it has travelled through JSON.
    certificate.headers = Dictionary{{"signature", Value("c2ln")}, {"signatoryJID", Value("i1")}};
    EXPECT_EQ(certificate.base64EncodedPublicKey, key->base64EncodedString());

    Value json = certificate.orvo_JSONDictionary();
    ASSERT_TRUE(json.isDictionary());
    // The raw key bytes stay out of the JSON; only the base64 text represents the key there.
    EXPECT_FALSE(json.dictionaryRef().contains("publicKey"));
    EXPECT_EQ(json["issuedOn"], Value(1577836800000LL));
    EXPECT_EQ(json["isRevoked"], Value(false));
    EXPECT_EQ(json["headers"]["signature"], Value("c2ln"));

    auto read = orvo_modelFromJSONDictionary<ORVOPublicKeyCertificate>(json);
    ASSERT_TRUE(read);
    // Reading does not restore the raw key by itself. A caller has to ask for it through
    // publicKeyFromBase64EncodedPublicKey, which decodes the text and returns a key object.
    EXPECT_FALSE(read->publicKey);
    auto rebuilt = read->publicKeyFromBase64EncodedPublicKey();
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->publicKeyData(), key->publicKeyData());
    EXPECT_EQ(read->signature(), "c2ln");
    // Whoever reads the certificate from JSON rebuilds the same signable string.
    EXPECT_EQ(ORVOSignatureUtil::signableStringForPayload(*read),
              ORVOSignatureUtil::signableStringForPayload(certificate));

    // A certificate with no base64 text yields a null key rather than an empty one.
    EXPECT_FALSE(ORVOPublicKeyCertificate().publicKeyFromBase64EncodedPublicKey());
}

// Writes the script into the directory and runs it with one argument. The argument goes into the
// shell command as it is, so the caller must quote it. Error output is merged into the result, and
// a non-zero exit adds a marker such as "[exit 1]", so a failed Python assertion shows its
// traceback in the test's comparison.
std::string python(const cstest::TempDir& dir, const std::string& script, const std::string& argument) {
    cryptotest::writeFile(dir / "script.py", script);
    // Starts as a failure, so a run that never sets the status is not taken for success.
    int status = -1;
    std::string out =
        cryptotest::run("/usr/bin/python3 " + cryptotest::quote(dir / "script.py") + " " + argument + " 2>&1", &status);
    return status == 0 ? out : out + "[exit " + std::to_string(status) + "]";
}

// Checks the archive from two sides: our own decoder must restore all four fields, and an
// independent reader must find them under the expected keys and class names. The second check
// catches a layout change that encoder and decoder would make together and so not notice.
TEST(ORVOVoucherGenerationParamsTest, RoundTripsAndPlistlibReadsTheLayout) {
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    auto params = std::make_shared<ORVOVoucherGenerationParams>(pair->privateKey(), pair->publicKey(), Bytes{9, 8, 7},
                                                                "minter-1");
    platform::ErrorPtr error;
    auto archive = KeyedArchiver::archivedData(Value(params), &error);
    ASSERT_TRUE(archive);
    auto back =
        KeyedUnarchiver::unarchivedObjectOfClasses(ORVOVoucherGenerationParams::archiveClasses(), *archive, &error)
            .objectAs<ORVOVoucherGenerationParams>();
    ASSERT_TRUE(back) << (error ? error->description() : "");
    EXPECT_EQ(back->privateKey()->privateKeyData(), pair->privateKey()->privateKeyData());
    EXPECT_EQ(back->publicKey()->publicKeyData(), pair->publicKey()->publicKeyData());
    EXPECT_EQ(back->mintingSecret(), (Bytes{9, 8, 7}));
    EXPECT_EQ(back->minterID(), "minter-1");

    cstest::TempDir dir;
    cryptotest::writeFile(dir / "voucher.archive", *archive);
    cryptotest::writeFile(dir / "public.der", pair->publicKey()->publicKeyData());
    cryptotest::writeFile(dir / "private.der", pair->privateKey()->privateKeyData());
    // In a keyed archive, fields hold UIDs that index the $objects list, so res follows one
    // reference at a time, including from an object to its class record. Keys are compared with
    // the DER files written above. Any failed assert ends Python with a non-zero exit before it
    // prints ok.
    const char* script = R"(
import plistlib, sys
d = sys.argv[1]
a = plistlib.load(open(d + '/voucher.archive', 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver'
objs = a['$objects']
res = lambda u: objs[u.data]
root = res(a['$top']['root'])
assert res(root['$class'])['$classname'] == 'ORVOVoucherGenerationParams'
pub = res(root['PublicKey'])
assert res(pub['$class'])['$classname'] == 'ORVOPublicKey'
assert res(pub['PublicKeyData']) == open(d + '/public.der', 'rb').read()
priv = res(root['PrivateKey'])
assert res(priv['PrivateKeyData']) == open(d + '/private.der', 'rb').read()
assert res(root['MintingSecretKey']) == bytes([9, 8, 7])
assert res(root['MinterIDKey']) == 'minter-1'
print('ok')
)";
    EXPECT_EQ(python(dir, script, cryptotest::quote(dir.path())), "ok\n");
}

// An object that archives under a class name of its choice with fields of its choice.
class Forged : public platform::Object, public platform::KeyedCoding {
public:
    // The callback runs during archiving and writes whatever fields the case needs, while the name
    // decides which real class the decoder will take the record for.
    Forged(std::string name, std::function<void(KeyedArchiver&)> fields)
        : name_(std::move(name)), fields_(std::move(fields)) {}
    std::string className() const override { return name_; }
    void encodeWithCoder(KeyedArchiver& coder) const override { fields_(coder); }
    // This type exists only to be encoded; decoding into it always fails.
    bool initWithCoder(KeyedUnarchiver&) override { return false; }

private:
    std::string name_;
    std::function<void(KeyedArchiver&)> fields_;
};

// Each case archives a well-formed archive whose content breaks a declaration: a field of the
// wrong type, a nested object of the wrong class, or a root that is not on the list. The last case
// uses a genuine private key record, so there the class list alone is the reason for refusal.
TEST(ArchivedRecordsTest, DecodeOnlyTheClassesAndFieldTypesTheyDeclare) {
    auto key = freshPublicKey();
    ASSERT_TRUE(key);
    struct Case {
        const char* name;
        Value root;
        platform::KeyedClassList classes;
    };
    const std::vector<Case> cases = {
        {"voucher whose private key is text",
         Value(std::make_shared<Forged>("ORVOVoucherGenerationParams",
                                        [](KeyedArchiver& c) { c.encodeObject(Value("key"), "PrivateKey"); })),
         ORVOVoucherGenerationParams::archiveClasses()},
        {"voucher whose public key is an unlisted class",
         Value(std::make_shared<Forged>("ORVOVoucherGenerationParams",
                                        [](KeyedArchiver& c) {
                                            // The nested object writes no fields, so its class
                                            // name is the only thing wrong with it.
                                            c.encodeObject(Value(std::make_shared<Forged>("Intruder", [](auto&) {})),
                                                           "PublicKey");
                                        })),
         ORVOVoucherGenerationParams::archiveClasses()},
        {"session whose token is a number",
         Value(std::make_shared<Forged>("ORVOUserSession",
                                        [](KeyedArchiver& c) { c.encodeObject(Value(7), "authToken"); })),
         ORVOUserSession::archiveClasses()},
        {"session record whose client key is a user session",
         Value(std::make_shared<Forged>(
             "VantorSession",
             [](KeyedArchiver& c) { c.encodeObject(Value(std::make_shared<ORVOUserSession>()), "clientPublicKey"); })),
         ORVOUserSession::archiveClasses()},
        {"key record whose bytes are text",
         Value(std::make_shared<Forged>("ORVOPublicKey",
                                        [](KeyedArchiver& c) { c.encodeObject(Value("AQID"), "PublicKeyData"); })),
         {platform::KeyedClass::of<ORVOPublicKey>()}},
        {"private key where a public key is expected",
         Value(std::make_shared<ORVOErasablePrivateKey>(Bytes{1, 2})),
         {platform::KeyedClass::of<ORVOPublicKey>()}},
    };
    for (const auto& c : cases) {
        // Declared inside the loop so that an error left by one case cannot satisfy the check of
        // the next.
        platform::ErrorPtr error;
        auto archive = KeyedArchiver::archivedData(c.root, &error);
        // Archiving has to succeed, otherwise the nil result below would say nothing about the
        // decoder.
        ASSERT_TRUE(archive) << c.name;
        Value decoded = KeyedUnarchiver::unarchivedObjectOfClasses(c.classes, *archive, &error);
        // A refusal must show in both ways: no partly decoded object is returned, and an error is
        // set.
        EXPECT_TRUE(decoded.isNil()) << c.name;
        EXPECT_TRUE(error) << c.name;
    }
}

TEST(ArchivedRecordsTest, KeyRecordsKeepTheirBytesUnderTheirCoderKeys) {
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    // One class list naming both key types serves both passes, so the decoder must pick the right
    // type from the archive.
    for (const Value& root : {Value(pair->publicKey()), Value(pair->privateKey())}) {
        auto archive = KeyedArchiver::archivedData(root);
        ASSERT_TRUE(archive);
        Value back = KeyedUnarchiver::unarchivedObjectOfClasses(
            {platform::KeyedClass::of<ORVOPublicKey>(), platform::KeyedClass::of<ORVOErasablePrivateKey>()}, *archive);
        ASSERT_FALSE(back.isNil());
        // The decoded record is a different object from the root, so this holds only because Value
        // compares key records by content.
        EXPECT_EQ(back, root);
    }
}

}  // namespace

}  // namespace identity_models_test
