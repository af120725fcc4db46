// The credential store on the keychain's encrypted file backend: a fresh
// store, every item written by one store object and read by another over a
// new keychain object on the same folder, removal of the session alone,
// deleteAllItems clearing the whole group (credentials, master-key records,
// secure-store items) but no other group, the stored archive as Python's
// plistlib reads it, refused items, and no secret in any log line.
#include <gtest/gtest.h>

#include "foundation/ORVODefaultSecureKVStore.h"
#include "platform/core/AssertionHandler.h"
#include "platform/storage/Keychain.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOVantorUserCredentials.h"
#include "security/support/CryptoTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace credentials_test {

using platform::Bytes;
using platform::Date;
using platform::Value;

namespace {

constexpr double k2021 = 1609459200;

class CredentialsTest : public ::testing::Test {
protected:
    // A new keychain object over the test's folder each time, as a new launch would open it.
    std::shared_ptr<platform::Keychain> keychain() {
        platform::ErrorPtr error;
        auto keychain = platform::Keychain::openFolder(dir_ / "Keychains", &error);
        EXPECT_TRUE(keychain) << (error ? error->description() : "");
        return keychain;
    }
    std::unique_ptr<ORVOVantorUserCredentials> open(const std::string& identifier = "user-1") {
        return std::make_unique<ORVOVantorUserCredentials>(identifier, keychain());
    }
    std::vector<std::string> accounts(const std::string& identifier = "user-1") {
        return keychain()->accounts(
            ORVODefaultSecureKVStore::serviceForIdentifier(identifier, platform::KeychainAccessibility::WhenUnlocked));
    }

    cstest::TempDir dir_;
    cstest::LogCapture log_;
};

TEST_F(CredentialsTest, AFreshStoreHoldsOnlyVersionZero) {
    auto store = open();
    EXPECT_EQ(store->version(), 0u);
    EXPECT_FALSE(store->userSession());
    EXPECT_FALSE(store->sessionData());
    EXPECT_FALSE(store->userSessionJID());
    EXPECT_FALSE(store->sharedSecret());
    EXPECT_FALSE(store->authCounter());
    EXPECT_FALSE(store->publicKey());
    EXPECT_FALSE(store->publicKeyCertificate());
    EXPECT_FALSE(store->privateKey());
    EXPECT_TRUE(store->pin().isNil());
    EXPECT_FALSE(store->hasCurrentSessionExpired());
    auto jid = store->userJID();
    ASSERT_TRUE(jid);
    EXPECT_FALSE(jid->userID() || jid->bareJID() || jid->resourceID());
    EXPECT_EQ(accounts(), std::vector<std::string>{ORVOUserCredentialsVersionKey});
    EXPECT_TRUE(log_.errors().empty());
}

struct Written {
    ORVOUserSessionPtr session = std::make_shared<ORVOUserSession>("s@d/r", "auth-token-secret", Date{k2021});
    VantorSessionPtr sessionData;
    ORVOECKeyPairPtr pair = ORVOECKeyPair::generateKeyPair();
    Bytes secret = cryptotest::unhex("5ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2e75ec2");

    Written() {
        sessionData = std::make_shared<VantorSession>("u@d", "s@d/r", "auth-token-secret", Date{k2021}, Date{k2021},
                                                      pair->publicKey(), pair->publicKey(), "CERT");
    }
    void writeTo(ORVOVantorUserCredentials& store) const {
        EXPECT_TRUE(store.setUserSession(session));
        EXPECT_TRUE(store.setSessionData(sessionData));
        EXPECT_TRUE(store.setUserSessionJID("u1@d1/r1"));
        EXPECT_TRUE(store.setSharedSecret(secret));
        EXPECT_TRUE(store.setAuthCounter(41));
        EXPECT_TRUE(store.setPublicKey(pair->publicKey()));
        EXPECT_TRUE(store.setPublicKeyCertificate("certificate text"));
        EXPECT_TRUE(store.setHasCurrentSessionExpired(true));
        EXPECT_TRUE(store.setPrivateKey(pair->privateKey()));
        EXPECT_TRUE(store.setPin(Value("1234")));
    }
};

TEST_F(CredentialsTest, EveryItemRoundTripsThroughTheKeychainFiles) {
    Written w;
    ASSERT_TRUE(w.pair);
    w.writeTo(*open());

    auto store = open();  // another store object, another keychain object, same folder
    auto session = store->userSession();
    ASSERT_TRUE(session);
    EXPECT_TRUE(session->isEqual(*w.session));
    auto sessionData = store->sessionData();
    ASSERT_TRUE(sessionData);
    EXPECT_TRUE(sessionData->isEqual(*w.sessionData));
    EXPECT_EQ(store->userSessionJID(), "u1@d1/r1");
    EXPECT_EQ(store->userJID()->resourceID(), "r1");
    EXPECT_EQ(store->sharedSecret(), w.secret);
    EXPECT_EQ(store->authCounter(), 41);
    ASSERT_TRUE(store->publicKey());
    EXPECT_EQ(store->publicKey()->publicKeyData(), w.pair->publicKey()->publicKeyData());
    EXPECT_EQ(store->publicKeyCertificate(), "certificate text");
    EXPECT_TRUE(store->hasCurrentSessionExpired());
    ASSERT_TRUE(store->privateKey());
    EXPECT_EQ(store->privateKey()->privateKeyData(), w.pair->privateKey()->privateKeyData());
    EXPECT_EQ(store->pin(), Value("1234"));
    EXPECT_EQ(store->version(), 0u);

    // Generic items of the same group (what the key manager and secure store keep).
    EXPECT_TRUE(store->setData(Bytes{1, 2, 3}, "EncryptedPrivateKey"));
    EXPECT_TRUE(store->setString("text", "SomeText"));
    EXPECT_TRUE(store->setCodingCompliantData(Value(w.pair->publicKey()), "ArchivedKey"));
    auto again = open();
    EXPECT_EQ(again->dataForKey("EncryptedPrivateKey"), (Bytes{1, 2, 3}));
    EXPECT_EQ(again->dataForKey("SomeText"), cryptotest::bytesOf("text"));
    EXPECT_EQ(again->stringForKey("SomeText"), "text");
    EXPECT_EQ(again->codingCompliantDataForKey("ArchivedKey", {platform::KeyedClass::of<ORVOPublicKey>()}),
              Value(w.pair->publicKey()));

    // Secrets never reach a log line.
    EXPECT_FALSE(log_.anyLineContains("auth-token-secret"));
    EXPECT_FALSE(log_.anyLineContains(cryptotest::hex(w.secret)));
}

TEST_F(CredentialsTest, RemovingTheSessionLeavesTheRest) {
    Written w;
    ASSERT_TRUE(w.pair);
    auto store = open();
    w.writeTo(*store);
    EXPECT_TRUE(store->removeUserSession());
    EXPECT_FALSE(store->userSession());
    EXPECT_EQ(store->userSessionJID(), "u1@d1/r1");
    EXPECT_EQ(store->sharedSecret(), w.secret);
    EXPECT_EQ(store->authCounter(), 41);
    EXPECT_TRUE(store->publicKey());
    EXPECT_EQ(store->publicKeyCertificate(), "certificate text");
    EXPECT_TRUE(store->sessionData());

    // Setting nil removes an archived item; the earlier-layout items go one by one.
    EXPECT_TRUE(store->setPublicKey(nullptr));
    EXPECT_FALSE(store->publicKey());
    EXPECT_TRUE(store->deletePrivateKey());
    EXPECT_FALSE(store->privateKey());
    EXPECT_EQ(store->pin(), Value("1234"));
    EXPECT_TRUE(store->deletePIN());
    EXPECT_TRUE(store->pin().isNil());
}

TEST_F(CredentialsTest, DeleteAllItemsClearsTheGroupAndOnlyIt) {
    Written w;
    ASSERT_TRUE(w.pair);
    auto store = open();
    w.writeTo(*store);
    // Items of the master-key manager and the secure store live in the same group.
    EXPECT_TRUE(store->setData(Bytes{7}, "MasterEncryptionKeyRecord"));
    EXPECT_TRUE(store->setData(Bytes{8}, "EncryptedPrivateKey"));
    auto other = open("user-2");
    EXPECT_TRUE(other->setSharedSecret(w.secret));

    EXPECT_TRUE(store->deleteAllItems());
    EXPECT_EQ(accounts(), std::vector<std::string>{ORVOUserCredentialsVersionKey});
    auto later = open();
    EXPECT_EQ(later->version(), 0u);
    EXPECT_FALSE(later->userSession());
    EXPECT_FALSE(later->sharedSecret());
    EXPECT_FALSE(later->dataForKey("MasterEncryptionKeyRecord"));
    EXPECT_FALSE(later->dataForKey("EncryptedPrivateKey"));
    EXPECT_FALSE(later->hasCurrentSessionExpired());
    EXPECT_EQ(open("user-2")->sharedSecret(), w.secret);
}

TEST_F(CredentialsTest, AMissingCounterIsACallerErrorAndStoresNothing) {
    auto store = open();
    EXPECT_TRUE(store->setAuthCounter(5));
    platform::ScopedAssertionRecorder assertions;
    EXPECT_FALSE(store->setAuthCounter(std::nullopt));
    EXPECT_EQ(assertions.descriptions(), std::vector<std::string>{"Invalid parameter not satisfying: authCounter"});
    EXPECT_EQ(store->authCounter(), 5);
}

// The stored item is the platform's keyed archive of the session, fields under their own names.
TEST_F(CredentialsTest, PlistlibReadsTheStoredSessionArchive) {
    auto store = open();
    ASSERT_TRUE(store->setUserSession(std::make_shared<ORVOUserSession>("s@d/r", "tok", Date{k2021})));
    auto archive = store->dataForKey(ORVOUserCredentialsUserSessionKey);
    ASSERT_TRUE(archive);
    cryptotest::writeFile(dir_ / "session.archive", *archive);
    cryptotest::writeFile(dir_ / "check.py", std::string(R"(
import plistlib, sys
a = plistlib.load(open(sys.argv[1], 'rb'))
assert a['$archiver'] == 'NSKeyedArchiver'
objs = a['$objects']
res = lambda u: objs[u.data]
root = res(a['$top']['root'])
assert res(root['$class'])['$classname'] == 'ORVOUserSession'
assert res(root['sessionJID']) == 's@d/r' and res(root['authToken']) == 'tok'
assert res(root['validTill'])['NS.time'] == 1609459200 - 978307200
print('ok')
)"));
    int status = -1;
    EXPECT_EQ(cryptotest::run("/usr/bin/python3 " + cryptotest::quote(dir_ / "check.py") + " " +
                                  cryptotest::quote(dir_ / "session.archive") + " 2>&1",
                              &status),
              "ok\n");
}

TEST_F(CredentialsTest, ItemsOfAnotherKindReadAsNil) {
    auto store = open();
    // Not an archive at all, and an archive of a class the item does not declare.
    ASSERT_TRUE(store->setData(cryptotest::bytesOf("plain bytes"), ORVOUserCredentialsUserSessionKey));
    ASSERT_TRUE(
        store->setCodingCompliantData(Value(std::make_shared<ORVOUserSession>()), ORVOUserCredentialsPublicKeyKey));
    ASSERT_TRUE(store->setCodingCompliantData(Value("text"), ORVOUserCredentialsAuthCounterKey));
    ASSERT_TRUE(store->setString("text", ORVOUserCredentialsSessionDataKey));
    EXPECT_FALSE(store->userSession());
    EXPECT_FALSE(store->publicKey());
    EXPECT_FALSE(store->authCounter());
    EXPECT_FALSE(store->sessionData());
}

}  // namespace

namespace {
// An empty value replaces the old credential: the item is removed, not kept.
TEST_F(CredentialsTest, EmptyValuesRemoveTheirItems) {
    auto store = open();
    ASSERT_TRUE(store->setUserSessionJID("u1@d1/r1"));
    ASSERT_TRUE(store->setSharedSecret(Bytes(32, 0x42)));
    ASSERT_TRUE(store->setString("text", "generic"));
    EXPECT_TRUE(store->setUserSessionJID(""));
    EXPECT_TRUE(store->setSharedSecret({}));
    EXPECT_TRUE(store->setData({}, "generic"));
    auto reopened = open();
    EXPECT_FALSE(reopened->userSessionJID());
    EXPECT_FALSE(reopened->sharedSecret());
    EXPECT_FALSE(reopened->dataForKey("generic"));
    EXPECT_EQ(accounts(), std::vector<std::string>{ORVOUserCredentialsVersionKey});
    // Removing what is not there is no failure either.
    EXPECT_TRUE(reopened->setUserSessionJID(""));
}
}  // namespace

}  // namespace credentials_test
