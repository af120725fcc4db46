// The encrypted secure store: sealed items, the earlier counter-mode form,
// the private key signing a payload that the openssl CLI verifies, and a scan
// of the keychain folder for secrets in the clear.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <atomic>
#include <vector>

#include "security/ORVOCryptoFunctions.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOSecureStore.h"
#include "security/detail/KeyHandles.h"
#include "support/CryptoTestSupport.h"
#include "support/KeyManagerHarness.h"

namespace secure_store_test {

using platform::Bytes;
using platform::ErrorPtr;

namespace {

// Drives ORVOSecureStore and its key manager over the fixture's credentials_, so tests can look at
// or alter the stored bytes without going through the store. The store answers through callbacks
// on its serial queue; write() and read() turn that into plain calls by pumping until the callback
// has run, and sessionKey() fetches the master key the manager holds for the open session.
class SecureStoreTest : public keytest::KeyManagerFixture {
protected:
    void SetUp() override {
        KeyManagerFixture::SetUp();
        manager_ = makeManager();
        store_ = ORVOSecureStore::create(credentials_, manager_);
    }
    void TearDown() override {
        // Operations still queued may use the store and the manager, so the queue is drained
        // first; then the store goes before the manager it was created with. The null check covers
        // a SetUp that stopped early.
        if (store_) store_->serialQueue()->waitUntilAllOperationsAreFinished();
        store_.reset();
        manager_.reset();
        KeyManagerFixture::TearDown();
    }
    // Returns null on success, so EXPECT_FALSE(write(...)) means that the write worked.
    ErrorPtr write(const Bytes& data, const std::string& key) {
        std::atomic<bool> done{false};
        ErrorPtr result;
        store_->setData(data, key, [&](const ErrorPtr& e) {
            EXPECT_TRUE(store_->serialQueue()->isCurrent());
            result = e;
            // Set last: the waiting loop polls this atomic flag, and seeing it true guarantees
            // that result is already written.
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return result;
    }
    std::pair<ErrorPtr, std::optional<Bytes>> read(const std::string& key, bool prompt = true) {
        std::atomic<bool> done{false};
        std::pair<ErrorPtr, std::optional<Bytes>> result;
        store_->dataForKey(key, prompt, [&](const ErrorPtr& e, const std::optional<Bytes>& d) {
            EXPECT_TRUE(store_->serialQueue()->isCurrent());
            result = {e, d};
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done.load(); }));
        return result;
    }
    // Does not pump, so it relies on the callback running before the call returns. If the manager
    // gives no key the result is empty, which a caller that searches for the key must rule out
    // first.
    Bytes sessionKey() {
        std::optional<Bytes> key;
        manager_->getEncryptionKeyWithUserPrompt(false,
                                                 [&](const ErrorPtr&, const std::optional<Bytes>& k) { key = k; });
        return key.value_or(Bytes{});
    }

    ORVOEncryptionKeyManagerPtr manager_;
    ORVOSecureStorePtr store_;
};

TEST_F(SecureStoreTest, FirstWriteGeneratesTheKeyAndSealsEachItemFreshly) {
    Bytes secret = cryptotest::bytesOf("card-holder secret 0123456789");
    EXPECT_FALSE(write(secret, "a"));
    EXPECT_EQ(storeType(*credentials_), 3u);
    EXPECT_TRUE(manager_->isEncryptionKeyCached());
    EXPECT_FALSE(write(secret, "b"));
    Bytes a = credentials_->dataForKey("a").value();
    Bytes b = credentials_->dataForKey("b").value();
    // Layout: 8 header bytes, 12 of IV, ciphertext as long as the plain text, and a 16-byte tag.
    // For this 29-byte secret that is 65.
    ASSERT_EQ(a.size(), 8 + 12 + secret.size() + 16);
    EXPECT_EQ(std::string(a.begin(), a.begin() + 7), "ORVOSS2");
    EXPECT_NE(a, b) << "same plain bytes, different IVs";
    auto [error, plain] = read("a", false);  // within the session, no prompt needed
    EXPECT_FALSE(error);
    EXPECT_EQ(plain, secret);

    // The sealed form is standard AES-128-GCM under the master key's first 16 bytes, item key as AAD.
    Bytes key = sessionKey();
    auto cipherFile = dir_ / "cipher.bin";
    cryptotest::writeFile(cipherFile, Bytes(a.begin() + 20, a.end() - 16));
    int status = -1;
    std::string opened = cryptotest::runNode(
        "gcm_open.js",
        cryptotest::hex(Bytes(key.begin(), key.begin() + 16)) + " " +
            cryptotest::hex(Bytes(a.begin() + 8, a.begin() + 20)) + " " + cryptotest::hex(cryptotest::bytesOf("a")) +
            " " + cryptotest::hex(Bytes(a.end() - 16, a.end())) + " " + cryptotest::quote(cipherFile),
        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(opened, cryptotest::hex(secret));

    // The credential store's deleteAllItems clears the key records and the items with the rest of the group.
    EXPECT_TRUE(credentials_->deleteAllItems());
    EXPECT_EQ(storeType(*credentials_), 0u);
    EXPECT_FALSE(masterKey(*credentials_));
    EXPECT_FALSE(credentials_->dataForKey("a"));
}

// Writes issued before any master key exists generate one key between them:
// the second finds the first's key and uses it (no duplicate generation).
TEST_F(SecureStoreTest, WritesBeforeAnyKeyShareOneGeneratedKey) {
    std::atomic<int> done{0};
    std::vector<ErrorPtr> errors(3);
    for (int i = 0; i < 3; ++i) {
        // The three writes are issued without pumping in between. i is captured by value because
        // the loop variable may be gone when the callback runs; each callback fills its own slot
        // of the presized vector, then counts itself done.
        store_->setData(cryptotest::bytesOf("secret " + std::to_string(i)), "item" + std::to_string(i),
                        [&, i](const ErrorPtr& e) {
                            errors[static_cast<std::size_t>(i)] = e;
                            ++done;
                        });
    }
    ASSERT_TRUE(pumpUntil([&] { return done.load() == 3; }));
    for (const auto& e : errors) EXPECT_FALSE(e) << e->description();
    EXPECT_FALSE(log_.anyLineContains("Generating duplicate Encryption key"));
    EXPECT_EQ(storeType(*credentials_), 3u);
    for (int i = 0; i < 3; ++i) {
        auto [error, plain] = read("item" + std::to_string(i), false);
        EXPECT_FALSE(error);
        EXPECT_EQ(plain, cryptotest::bytesOf("secret " + std::to_string(i)));
    }
}

TEST_F(SecureStoreTest, EarlierCounterModeItemsStillRead) {
    // This first write makes the manager generate the master key, without which sessionKey() would
    // have nothing to return for the encryption below.
    EXPECT_FALSE(write(Bytes{1}, "warm-up"));
    Bytes key = sessionKey();
    Bytes secret = cryptotest::bytesOf("legacy item bytes");
    auto legacy = ORVOCryptoFunctions::AES128EncryptWithKey(key, std::nullopt, secret);
    ASSERT_TRUE(legacy);
    credentials_->setData(*legacy, "old");
    auto [error, plain] = read("old");
    EXPECT_FALSE(error);
    EXPECT_EQ(plain, secret);
}

TEST_F(SecureStoreTest, MissingTamperedAndLockedReadsAreErrors) {
    EXPECT_FALSE(write(cryptotest::bytesOf("x"), "item"));
    auto [missing, none] = read("never-written");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->domain(), "ORVOSecureStoreErrorDomain");
    EXPECT_EQ(missing->code(), 1);
    EXPECT_FALSE(none);

    Bytes item = credentials_->dataForKey("item").value();
    // Flips one bit of the last byte, which belongs to the tag; the ciphertext stays whole, so the
    // failure comes from authentication. Code 2 marks an item that exists but does not open,
    // against code 1 for one that is absent.
    item[item.size() - 1] ^= 1;
    credentials_->setData(item, "item");
    auto [tampered, garbage] = read("item");
    ASSERT_TRUE(tampered);
    EXPECT_EQ(tampered->code(), 2);
    EXPECT_FALSE(garbage);
    // Moved under another item key, a sealed item does not open either.
    EXPECT_FALSE(write(cryptotest::bytesOf("y"), "other"));
    // The bytes are copied unchanged, but the item key is the additional authenticated data:
    // sealed under "other", they are checked against "moved" and the tag no longer matches.
    credentials_->setData(credentials_->dataForKey("other").value(), "moved");
    EXPECT_EQ(read("moved").first->code(), 2);

    // "other" is intact, so once the session is gone the missing key is the sole obstacle. The
    // manager's error comes through with its own domain rather than the store's.
    manager_->invalidateSession();
    auto [locked, nothing] = read("other", false);
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->domain(), ORVOEncryptionKeyManagerErrorDomain);
    EXPECT_EQ(locked->code(), 3);
}

TEST_F(SecureStoreTest, PrivateKeySignsWhatOpensslVerifies) {
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    Bytes scalar = pair->privateKey()->slicedPrivateKeyData().value();
    std::atomic<bool> stored{false};
    store_->setPrivateKey(pair->privateKey(), [&](const ErrorPtr& e) {
        EXPECT_FALSE(e);
        stored = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return stored.load(); }));
    // The sliced scalar: 32 bytes, fewer when its top bytes are zero.
    EXPECT_EQ(credentials_->dataForKey("EncryptedPrivateKey").value().size(), 8 + 12 + scalar.size() + 16);

    // Locked behind a PIN, the read asks for it and answers on the serial queue.
    setPin(*manager_, "8642");
    // Drops the cached master key; with a live session the read could answer without showing the
    // PIN screen awaited below.
    manager_->invalidateSession();
    std::atomic<bool> done{false};
    ORVOErasablePrivateKeyPtr key;
    store_->privateKeyWithUserPrompt(true, [&](const ErrorPtr& e, const ORVOErasablePrivateKeyPtr& k) {
        EXPECT_FALSE(e);
        EXPECT_TRUE(store_->serialQueue()->isCurrent());
        key = k;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return !presenter_->enterPinScreens.empty(); }));
    presenter_->lastEnterPin()->enter("8642");
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->slicedPrivateKeyData().value(), scalar);

    // Sign with the key read back; openssl verifies with the original public key.
    Bytes payload = cryptotest::bytesOf("{\"amount\":1250,\"currency\":\"EUR\"}");
    auto pkey = security::detail::evpKey(*key);
    ASSERT_TRUE(pkey);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    size_t sigLen = 0;
    ASSERT_EQ(EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, pkey.get()), 1);
    // With a null buffer this call just reports the maximum signature size. The second call sets
    // sigLen to the real length, and a DER ECDSA signature may be shorter, so the buffer is cut
    // down afterwards; leftover bytes would otherwise end up in sig.der.
    ASSERT_EQ(EVP_DigestSign(md, nullptr, &sigLen, payload.data(), payload.size()), 1);
    Bytes signature(sigLen);
    ASSERT_EQ(EVP_DigestSign(md, signature.data(), &sigLen, payload.data(), payload.size()), 1);
    signature.resize(sigLen);
    EVP_MD_CTX_free(md);
    auto work = dir_ / "sign";
    std::filesystem::create_directories(work);
    cryptotest::writeFile(work / "payload.bin", payload);
    cryptotest::writeFile(work / "sig.der", signature);
    // The public key comes from the pair generated at the start and not from the key read back, so
    // a damaged round trip cannot verify itself.
    auto original = security::detail::evpKey(*pair->privateKey());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(bio, original.get());
    char* pem = nullptr;
    // pem points into the BIO's own memory, so the file has to be written before BIO_free.
    long pemLen = BIO_get_mem_data(bio, &pem);
    cryptotest::writeFile(work / "pub.pem", std::string_view(pem, static_cast<std::size_t>(pemLen)));
    BIO_free(bio);
    int status = -1;
    std::string out =
        cryptotest::run("openssl dgst -sha256 -verify " + cryptotest::quote(work / "pub.pem") + " -signature " +
                            cryptotest::quote(work / "sig.der") + " " + cryptotest::quote(work / "payload.bin"),
                        &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("Verified OK"), std::string::npos);

    // Neither the master key, the PIN nor the scalar sits in the clear under the keychain folder.
    Bytes master = sessionKey();
    // Guards the searches below: sessionKey() returns empty bytes when it gets no key, and looking
    // for those would prove nothing.
    ASSERT_EQ(master.size(), 32u);
    EXPECT_FALSE(keytest::folderContains(keychainFolder(), master));
    EXPECT_FALSE(keytest::folderContains(keychainFolder(), scalar));
    EXPECT_FALSE(keytest::folderContains(keychainFolder(), cryptotest::bytesOf("8642")));
    EXPECT_FALSE(log_.anyLineContains("8642"));
}

TEST_F(SecureStoreTest, UnusableStoredKeyAndRemoval) {
    // Written through the normal path, the item opens correctly and fails later, when its 32 zero
    // bytes are turned into a key. Hence code 4, and not the 2 of an item that cannot be opened.
    EXPECT_FALSE(write(Bytes(32, 0), "EncryptedPrivateKey"));  // zero is no valid scalar
    std::atomic<bool> done{false};
    ErrorPtr error;
    store_->privateKeyWithUserPrompt(true, [&](const ErrorPtr& e, const ORVOErasablePrivateKeyPtr& k) {
        EXPECT_FALSE(k);
        error = e;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return done.load(); }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), 4);
    store_->removePrivateKeyData();
    EXPECT_FALSE(credentials_->dataForKey("EncryptedPrivateKey"));
}

TEST_F(SecureStoreTest, MigrationAndResetFollowTheDelegate) {
    struct Host : ORVOSecureStoreProtocol {
        std::optional<bool> secureStoreShouldEnableTouchID(ORVOSecureStore&) override { return enable; }
        bool secureStoreDidRequestResetAllData(ORVOSecureStore&) override {
            ++resets;
            return true;
        }
        bool enable = false;
        int resets = 0;
    };
    EXPECT_FALSE(write(Bytes{9}, "k"));
    // A plain bool without pumping is enough while no migration is needed, since the completion
    // then runs before the call returns.
    bool called = false;
    store_->migrateMasterEncryptionKeyIfNecessaryWithCompletion([&](const ErrorPtr& e) {
        EXPECT_FALSE(e);
        called = true;
    });
    EXPECT_TRUE(called);
    EXPECT_TRUE(
        log_.hasMessage("INFO", "Either delegate is nil or it does not implement secureStoreShouldEnableTouchID:"));
    auto host = std::make_shared<Host>();
    store_->setDelegate(host);
    called = false;
    store_->migrateMasterEncryptionKeyIfNecessaryWithCompletion([&](const ErrorPtr&) { called = true; });
    EXPECT_TRUE(called);
    EXPECT_EQ(storeType(*credentials_), 3u);
    host->enable = true;
    called = false;
    store_->migrateMasterEncryptionKeyIfNecessaryWithCompletion([&](const ErrorPtr&) { called = true; });
    // With the answer now true the migration has to ask for a PIN, so it cannot complete within
    // the call: one pump brings up the set-PIN screen, and a second, after two matching entries,
    // finishes the work and moves the store type from 3 to 1.
    pump();
    ASSERT_TRUE(presenter_->lastSetPin());
    presenter_->lastSetPin()->enter("5555", "5555");
    pump();
    EXPECT_TRUE(called);
    EXPECT_EQ(storeType(*credentials_), 1u);
    store_->resetAllData();
    EXPECT_EQ(host->resets, 1);
}

}  // namespace

}  // namespace secure_store_test
