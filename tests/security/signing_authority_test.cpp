// The ECDSA signing authority: prefixed signatures checked by the openssl
// command-line tool, openssl's signatures checked by ours, the signing paths
// through a real secure store, and every failure ending in one completion.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/core/AssertionHandler.h"
#include "security/ORVODummySignablePayload.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOECSigningAuthority.h"
#include "security/ORVOEncryptionKeyManager.h"
#include "security/ORVOSecureStore.h"
#include "security/ORVOSignatureUtil.h"
#include "security/detail/CryptoHelpers.h"
#include "support/CryptoTestSupport.h"
#include "support/KeyManagerHarness.h"

namespace signing_authority_test {

using cryptotest::quote;
using platform::Bytes;
using platform::ErrorPtr;
using platform::Value;

namespace {

const char* const kJID = "alice@users.example.com/phone";

// An authority whose keys come from a test provider instead of a secure store.
class ProvidedKeyAuthority : public ORVOECSigningAuthority {
public:
    // Passes the standard item name to the base class, so a provider is asked for the same key
    // that a store-backed authority would read. The lambda in providedAuthority checks that this
    // name arrives.
    ProvidedKeyAuthority(std::shared_ptr<VantorAuthDataProtocol> credentials, PrivateKeyProvider provider)
        : ORVOECSigningAuthority(std::move(credentials), std::move(provider), ORVOSecureStorePrivateKeyIdentifier) {}
};

class SigningAuthorityTest : public keytest::KeyManagerFixture {
protected:
    // The base fixture must be set up first, because it supplies credentials_. Each test then
    // starts with a JID and a public key matching pair_, so a test of failure has to change just
    // the one thing it is about.
    void SetUp() override {
        KeyManagerFixture::SetUp();
        pair_ = ORVOECKeyPair::generateKeyPair();
        ASSERT_TRUE(pair_);
        credentials_->setUserSessionJID(kJID);
        credentials_->setPublicKey(pair_->publicKey());
    }
    // The order matters: queued store work is drained before the store goes, the store goes before
    // the manager it was created with, and the base fixture comes last. Tests that don't call
    // storeKey leave store_ null, hence the check.
    void TearDown() override {
        if (store_) store_->serialQueue()->waitUntilAllOperationsAreFinished();
        store_.reset();
        manager_.reset();
        KeyManagerFixture::TearDown();
    }

    // A secure store holding the pair's private key under the default item.
    void storeKey(const ORVOErasablePrivateKeyPtr& key) {
        // The manager and store are kept as members because the signing that follows still uses
        // them, and some tests also act on the manager directly.
        manager_ = makeManager();
        store_ = ORVOSecureStore::create(credentials_, manager_);
        // The completion may arrive later than the call returns, so the flag is atomic and the
        // helper pumps until it is set. Without the wait, a signing could start before the key is
        // in the store.
        std::atomic<bool> stored{false};
        store_->setPrivateKey(key, [&](const ErrorPtr& e) {
            EXPECT_FALSE(e);
            stored = true;
        });
        ASSERT_TRUE(pumpUntil([&] { return stored.load(); }));
    }

    // Signs the payload and waits for the one completion.
    ErrorPtr sign(ORVOECSigningAuthority& authority, const ORVOSignablePayloadPtr& payload, bool prompt = true) {
        // The callback stores the result before it raises the counter. The wait below watches the
        // atomic counter, so once it sees a value above zero the result is already written and can
        // be read.
        std::atomic<int> calls{0};
        ErrorPtr result;
        authority.signSignablePayload(
            payload, prompt,
            [&](const ErrorPtr& e) {
                result = e;
                ++calls;
            },
            Value("test"));
        EXPECT_TRUE(pumpUntil([&] { return calls.load() > 0; }));
        // One more pump after the first completion gives a second, unwanted one the chance to
        // arrive. Without it, the check for exactly one call could pass too early.
        pump();
        EXPECT_EQ(calls.load(), 1);
        return result;
    }

    // Builds an authority whose provider answers at once, within the call. The key and the error
    // are captured by value, so the authority stays usable after this helper's arguments are gone.
    ProvidedKeyAuthority providedAuthority(ORVOErasablePrivateKeyPtr key, ErrorPtr error = nullptr) {
        return ProvidedKeyAuthority(credentials_, [key, error](const std::string& identifier, bool,
                                                               ORVOSecureStore::PrivateKeyCompletion completion) {
            EXPECT_EQ(identifier, "EncryptedPrivateKey");
            completion(error, key);
        });
    }

    // Works in two modes. Without a status pointer the command has to succeed, and a failure is
    // recorded with its output. With one, the caller gets the exit code and judges it, as
    // opensslVerifies does, where a refusal is a valid answer.
    std::string openssl(const std::string& arguments, int* status = nullptr) {
        int local = -1;
        std::string out = cryptotest::run("openssl " + arguments + " 2>&1", status ? status : &local);
        if (!status) {
            EXPECT_EQ(local, 0) << arguments << "\n" << out;
        }
        return out;
    }
    // The public key as a PEM file openssl reads.
    std::filesystem::path publicKeyPEM(const ORVOPublicKey& key, const std::string& name) {
        // The file names come from the name argument, so two calls with the same name overwrite
        // each other's files. That suits opensslVerifies, which uses one fixed name and finishes
        // with the file before it returns.
        cryptotest::writeFile(dir_ / (name + ".der"), key.publicKeyData());
        openssl("pkey -pubin -inform DER -in " + quote(dir_ / (name + ".der")) + " -out " +
                quote(dir_ / (name + ".pem")));
        return dir_ / (name + ".pem");
    }
    // Whether openssl accepts the DER signature over the message under the key.
    bool opensslVerifies(const ORVOPublicKey& key, const Bytes& message, const Bytes& der) {
        auto pem = publicKeyPEM(key, "verify-key");
        cryptotest::writeFile(dir_ / "message.bin", message);
        cryptotest::writeFile(dir_ / "signature.der", der);
        int status = -1;
        std::string out = openssl("dgst -sha256 -verify " + quote(pem) + " -signature " +
                                      quote(dir_ / "signature.der") + " " + quote(dir_ / "message.bin"),
                                  &status);
        // Both the exit code and the printed verdict must agree, so a command that fails to start
        // or stops for another reason doesn't count as a valid signature.
        return status == 0 && out.find("Verified OK") != std::string::npos;
    }

    static Bytes decodedSignature(const ORVOSignablePayload& payload) {
        auto text = payload.signature();
        EXPECT_TRUE(text);
        // A missing signature or bad base64 ends as empty bytes instead of an exception. Callers
        // must therefore check the size, or know that signing succeeded, before they index or cut
        // the result.
        return security::detail::base64DecodeStrict(text.value_or("")).value_or(Bytes{});
    }
    // Cuts off the two bytes of the algorithm specifier and the three of the key identifier,
    // leaving bare DER that openssl understands. The input must hold at least five bytes, or the
    // range would be invalid.
    static Bytes derPart(const Bytes& prefixed) { return Bytes(prefixed.begin() + 5, prefixed.end()); }

    ORVOECKeyPairPtr pair_;
    ORVOEncryptionKeyManagerPtr manager_;
    ORVOSecureStorePtr store_;
};

TEST_F(SigningAuthorityTest, SignsThroughTheSecureStoreWhatOpensslVerifies) {
    storeKey(pair_->privateKey());
    ORVOECSigningAuthority authority(credentials_, store_);
    auto first = std::make_shared<ORVODummySignablePayload>();
    // The helper returns the completion's error, so a null pointer means success, and ASSERT_FALSE
    // is the check for a signing that worked.
    ASSERT_FALSE(sign(authority, first));
    ASSERT_TRUE(first->headers);
    EXPECT_EQ(first->headers->size(), 2u);
    EXPECT_EQ(first->signatoryJID(), kJID);

    Bytes prefixed = decodedSignature(*first);
    // The smallest DER signature has 8 bytes: two for the sequence and three for each one-byte
    // integer. The ASSERT also protects the indexing below.
    ASSERT_GT(prefixed.size(), 5u + 8u);
    // For P-256 each integer takes at most 33 bytes plus 2 of tag and length, so the DER part is
    // at most 2 + 2 * 35 = 72 bytes.
    EXPECT_LE(prefixed.size(), 5u + 72u);
    EXPECT_EQ(prefixed[0], 0x00);
    EXPECT_EQ(prefixed[1], 0x01);
    // The three bytes after the specifier name the signing key. They must equal the identifier
    // that the public key computes for itself, since verification compares the two.
    EXPECT_EQ(Bytes(prefixed.begin() + 2, prefixed.begin() + 5), pair_->publicKey()->publicKeyIdentifier().value());
    EXPECT_TRUE(
        opensslVerifies(*pair_->publicKey(), cryptotest::bytesOf("dummyProperty=dummy property"), derPart(prefixed)));

    // A second signature of the same payload differs (fresh nonce) but has the same prefix.
    auto second = std::make_shared<ORVODummySignablePayload>();
    ASSERT_FALSE(sign(authority, second));
    Bytes other = decodedSignature(*second);
    EXPECT_NE(other, prefixed);
    EXPECT_EQ(Bytes(other.begin(), other.begin() + 5), Bytes(prefixed.begin(), prefixed.begin() + 5));
    EXPECT_TRUE(
        opensslVerifies(*pair_->publicKey(), cryptotest::bytesOf("dummyProperty=dummy property"), derPart(other)));

    // Local verification accepts the form the authority itself writes.
    EXPECT_TRUE(ORVOECSigningAuthority::verifySignatureInPayload(*first, *pair_->publicKey()));
    // The header stays as it was while the signed content changes. Verification has to rebuild the
    // signable text from the payload's present fields, so the old signature no longer fits.
    first->dummyProperty = "changed";
    EXPECT_FALSE(ORVOECSigningAuthority::verifySignatureInPayload(*first, *pair_->publicKey()));

    // Neither the signable text nor the signature reaches a log line.
    EXPECT_FALSE(log_.anyLineContains("dummy property"));
    // The context value passed to the signing call does appear in the log, as the next check
    // shows, so callers should choose one that may be logged.
    EXPECT_FALSE(log_.anyLineContains(*second->signature()));
    EXPECT_TRUE(log_.hasMessage("INFO", "Signing succeded with CONTEXT:test"));
}

TEST_F(SigningAuthorityTest, OpensslSignaturesVerifyInEveryForm) {
    // The key is made by openssl and not by our code, so this test covers the direction opposite
    // to the one above: a foreign key and a foreign signature, checked by our verifier.
    openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + quote(dir_ / "theirs.pem"));
    openssl("pkey -in " + quote(dir_ / "theirs.pem") + " -pubout -outform DER -out " + quote(dir_ / "theirs.pub"));
    ORVOPublicKey theirs(cryptotest::readFile(dir_ / "theirs.pub"));
    // The text is written without a closing line feed, since a single extra byte would make
    // openssl sign something other than the message compared below.
    cryptotest::writeFile(dir_ / "signable.txt", std::string_view("dummyProperty=dummy property"));
    openssl("dgst -sha256 -sign " + quote(dir_ / "theirs.pem") + " -out " + quote(dir_ / "theirs.sig") + " " +
            quote(dir_ / "signable.txt"));
    Bytes der = cryptotest::readFile(dir_ / "theirs.sig");
    Bytes message = cryptotest::bytesOf("dummyProperty=dummy property");

    EXPECT_TRUE(ORVOECSigningAuthority::verifySignature(der, theirs, message));
    // These two checks change one input each, first the message and then the key, so a verifier
    // that ignored either would be caught.
    EXPECT_FALSE(ORVOECSigningAuthority::verifySignature(der, theirs, cryptotest::bytesOf("dummyProperty=other")));
    EXPECT_FALSE(ORVOECSigningAuthority::verifySignature(der, *pair_->publicKey(), message));

    Bytes truncated(der.begin(), der.end() - 1);
    Bytes flipped = der;
    // Flips one bit in the third byte from the end, which lies in the second integer. The encoding
    // stays well formed, so this reaches the mathematical check, whereas the truncated copy
    // already breaks the DER structure.
    flipped[flipped.size() - 3] ^= 0x01;
    Bytes trailing = der;
    // An extra zero after a complete signature must also be refused: the DER value has to fill the
    // input exactly.
    trailing.push_back(0x00);
    // The last two entries are an empty input and a DER sequence with no integers in it. Both must
    // give a plain false.
    for (const Bytes& bad : {truncated, flipped, trailing, Bytes{}, Bytes{0x30, 0x00}}) {
        EXPECT_FALSE(ORVOECSigningAuthority::verifySignature(bad, theirs, message)) << cryptotest::hex(bad);
    }

    // In a payload's header: the prefixed form with the right specifier and
    // key identifier, and bare DER, verify; any other prefix does not.
    Bytes id = theirs.publicKeyIdentifier().value();
    // Places given signature bytes in a payload header and verifies that payload, so the cases
    // below differ in the header's bytes and nothing else.
    auto withHeader = [&](const Bytes& signature) {
        auto payload = std::make_shared<ORVODummySignablePayload>();
        payload->headers = platform::Dictionary{
            {"signature", Value(security::detail::base64Encode(signature))},
            {"signatoryJID", Value(kJID)},
        };
        return ORVOECSigningAuthority::verifySignatureInPayload(*payload, theirs);
    };
    // Takes the head by value and appends the same valid DER to it. When a case below is refused,
    // the prefix is therefore the sole reason.
    auto prefixed = [&](Bytes head) {
        head.insert(head.end(), der.begin(), der.end());
        return head;
    };
    EXPECT_TRUE(withHeader(prefixed({0x00, 0x01, id[0], id[1], id[2]})));
    // The two forms can be told apart by their first byte: a DER sequence starts with 0x30 and the
    // prefixed form with 0x00.
    EXPECT_TRUE(withHeader(der));
    EXPECT_FALSE(withHeader(prefixed({0x00, 0x02, id[0], id[1], id[2]})));
    // Changes the lowest bit of the last identifier byte. The cast is needed because the XOR
    // yields an int, which braces won't narrow to a byte.
    EXPECT_FALSE(withHeader(prefixed({0x00, 0x01, id[0], id[1], static_cast<std::uint8_t>(id[2] ^ 1)})));
    // A correct prefix with nothing behind it must be refused, so matching the five bytes alone is
    // not enough.
    EXPECT_FALSE(withHeader(Bytes{0x00, 0x01, id[0], id[1], id[2]}));

    // First a payload without headers, then one whose signature contains a space and an
    // exclamation mark, which strict base64 doesn't allow. Both must come back as false rather
    // than as an error to handle.
    auto unsigned_ = std::make_shared<ORVODummySignablePayload>();
    EXPECT_FALSE(ORVOECSigningAuthority::verifySignatureInPayload(*unsigned_, theirs));
    unsigned_->headers = platform::Dictionary{{"signature", Value("not base64!")}};
    EXPECT_FALSE(ORVOECSigningAuthority::verifySignatureInPayload(*unsigned_, theirs));
}

TEST_F(SigningAuthorityTest, KeysThatCannotSignOrVerifyAreCallerErrors) {
    platform::ScopedAssertionRecorder assertions;
    ORVOErasablePrivateKey garbage(cryptotest::bytesOf("not a key"));
    EXPECT_FALSE(ORVOECSigningAuthority::signatureForData(cryptotest::bytesOf("m"), garbage));
    EXPECT_FALSE(ORVOECSigningAuthority::verifySignature(Bytes{0x30, 0x00}, ORVOPublicKey(), Bytes{}));
    // The recorder lists the reports in order, so this proves one report from the failed signing
    // and one from the failed verification, in both cases with the same text.
    EXPECT_EQ(assertions.descriptions(), (std::vector<std::string>{"Signing failed", "Signing failed"}));

    // A key of the pair signs what openssl verifies; the class operations log nothing of the message.
    auto der = ORVOECSigningAuthority::signatureForData(cryptotest::bytesOf("abc"), *pair_->privateKey());
    ASSERT_TRUE(der);
    EXPECT_TRUE(opensslVerifies(*pair_->publicKey(), cryptotest::bytesOf("abc"), *der));
    EXPECT_EQ(ORVOECSigningAuthority::signingAlgoSpecifier(), (Bytes{0x00, 0x01}));

    // The prefixed form refuses a public key that is not the private key's.
    auto stranger = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(stranger);
    // Signing under a foreign public key would produce a prefix naming the wrong key, so the call
    // gives nothing. It raises no assertion, as the unchanged count of 2 at the end shows.
    EXPECT_FALSE(ORVOECSigningAuthority::orvoSignatureForData(cryptotest::bytesOf("abc"), *pair_->privateKey(),
                                                              *stranger->publicKey()));
    auto prefixed = ORVOECSigningAuthority::orvoSignatureForData(cryptotest::bytesOf("abc"), *pair_->privateKey(),
                                                                 *pair_->publicKey());
    ASSERT_TRUE(prefixed);
    EXPECT_TRUE(
        ORVOECSigningAuthority::verifyPrefixedSignature(*prefixed, *pair_->publicKey(), cryptotest::bytesOf("abc")));
    EXPECT_EQ(assertions.count(), 2u);
}

TEST_F(SigningAuthorityTest, EveryFailureEndsInOneCompletionWithAnError) {
    struct Case {
        const char* name;
        // Changes the shared credentials to bring about the failure. The loop restores them before
        // the next case, so the cases don't depend on their order.
        std::function<void()> arrange;
        // This and giveKey are the provider's answer, and the two fields after them are what the
        // completion must then report. An error from the store has to come through with its own
        // domain and code, not wrapped in a signing error.
        ErrorPtr storeError;
        bool giveKey;
        std::string domain;
        long code;
    };
    // Its public key is put in the credentials while the provider still hands out the private key
    // of pair_, which makes the two disagree.
    auto stranger = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(stranger);
    ErrorPtr locked = platform::Error::make(ORVOEncryptionKeyManagerErrorDomain, 3);
    const std::vector<Case> cases = {
        {"no JID", [&] { credentials_->removeDataForKey(ORVOUserCredentialsUserSessionJIDKey); }, nullptr, true,
         ORVOECSigningAuthorityDomain, ORVOECSigningAuthority::NoUserSessionJID},
        {"empty JID", [&] { credentials_->setUserSessionJID(""); }, nullptr, true, ORVOECSigningAuthorityDomain,
         ORVOECSigningAuthority::NoUserSessionJID},
        {"store error", [] {}, locked, false, ORVOEncryptionKeyManagerErrorDomain, 3},
        {"neither key nor error", [] {}, nullptr, false, ORVOECSigningAuthorityDomain,
         ORVOECSigningAuthority::NoPrivateKey},
        {"key of another pair", [&] { credentials_->setPublicKey(stranger->publicKey()); }, nullptr, true,
         ORVOECSigningAuthorityDomain, ORVOECSigningAuthority::KeyMismatch},
        {"no public key", [&] { credentials_->setPublicKey(nullptr); }, nullptr, true, ORVOECSigningAuthorityDomain,
         ORVOECSigningAuthority::KeyMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes whatever the previous case arranged before the next one makes its own change.
        credentials_->setUserSessionJID(kJID);
        credentials_->setPublicKey(pair_->publicKey());
        c.arrange();
        int asked = 0;
        // The lambda refers to locals of this loop pass. That works because it completes within
        // the call and the authority ends with the pass.
        ProvidedKeyAuthority authority(credentials_,
                                       [&](const std::string&, bool, ORVOSecureStore::PrivateKeyCompletion completion) {
                                           ++asked;
                                           completion(c.storeError, c.giveKey ? pair_->privateKey() : nullptr);
                                       });

        auto payload = std::make_shared<ORVODummySignablePayload>();
        // One unrelated header is planted so that a failed signing can be seen to leave the
        // payload alone. A size of 1 afterwards means that neither signature nor signatoryJID was
        // added.
        payload->headers = platform::Dictionary{{"keep", Value("me")}};
        ErrorPtr error = sign(authority, payload);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), c.domain);
        EXPECT_EQ(error->code(), c.code);
        EXPECT_EQ(payload->headers->size(), 1u) << "headers untouched";
        // The domain is compared along with the code, because a code is unique only within its
        // domain and another case uses a different one.
        if (c.code == ORVOECSigningAuthority::NoUserSessionJID && c.domain == ORVOECSigningAuthorityDomain) {
            EXPECT_EQ(asked, 0) << "the store is not asked without a JID";
        }

        // The JSON path and the authorisation path end the same way.
        int jsonCalls = 0;
        authority.signJSONObject(
            Value(platform::Dictionary{{"a", Value(1)}}), true,
            [&](const ErrorPtr& e, const Value& signedObject) {
                ++jsonCalls;
                // An ASSERT inside this lambda leaves the lambda and not the test, so the counter
                // is raised first and the check after the call still sees the completion.
                ASSERT_TRUE(e);
                EXPECT_EQ(e->code(), c.code);
                EXPECT_TRUE(signedObject.isNil());
            },
            Value("json"));
        // Checked without pumping: with a provider that answers at once, the completion must have
        // run by the time the call returns.
        EXPECT_EQ(jsonCalls, 1);
        int successes = 0, failures = 0;
        authority.signFakePayloadWithSuccess([&] { ++successes; }, [&](const ErrorPtr&) { ++failures; });
        EXPECT_EQ(successes, 0);
        EXPECT_EQ(failures, 1);
    }
    // None of the failures may lead to a PIN screen, even though the signings above allowed a
    // prompt.
    EXPECT_TRUE(presenter_->enterPinScreens.empty());
}

TEST_F(SigningAuthorityTest, ResigningKeepsOtherHeadersAndJSONHeadersAreReplacedWhole) {
    auto authority = providedAuthority(pair_->privateKey());
    auto payload = std::make_shared<ORVODummySignablePayload>();
    payload->headers = platform::Dictionary{{"traceID", Value("t-1")}, {"signature", Value("old")}};
    ASSERT_FALSE(sign(authority, payload));
    // The old signature is overwritten and signatoryJID is added, while traceID is kept: 1 + 1 + 1
    // = 3.
    EXPECT_EQ(payload->headers->size(), 3u);
    EXPECT_EQ((*payload->headers)["traceID"], Value("t-1"));
    EXPECT_NE(payload->signature(), "old");
    EXPECT_TRUE(ORVOECSigningAuthority::verifySignatureInPayload(*payload, *pair_->publicKey()));

    // An object with earlier headers is signed over them, and they are replaced whole.
    Value object(platform::Dictionary{
        {"amount", Value(1250)},
        {"headers", Value(platform::Dictionary{{"stale", Value("x")}})},
    });
    // Taken from the object before signing, so it includes the line headers.stale=x. The text
    // can't be rebuilt from the signed result, because that header is gone by then.
    std::string signable = ORVOSignatureUtil::signableStringForJSONObject(object).value();
    Value signedObject;
    authority.signJSONObject(
        object, false,
        [&](const ErrorPtr& e, const Value& result) {
            EXPECT_FALSE(e);
            signedObject = result;
        },
        Value("json"));
    ASSERT_TRUE(signedObject.isDictionary());
    EXPECT_EQ(signedObject["amount"], Value(1250));
    const Value headers = signedObject["headers"];
    // A count of 2 shows that the stale member was dropped and not merged, unlike the payload case
    // above, where other headers survive.
    EXPECT_EQ(headers.count(), 2u);
    EXPECT_EQ(headers["signatoryJID"], Value(kJID));
    Bytes prefixed = security::detail::base64DecodeStrict(headers["signature"].stringRef()).value();
    EXPECT_TRUE(opensslVerifies(*pair_->publicKey(), cryptotest::bytesOf(signable), derPart(prefixed)));

    // An object with no signable lines is signed all the same: the signature covers zero bytes.
    Value empty(platform::Dictionary{});
    authority.signJSONObject(
        empty, false,
        [&](const ErrorPtr& e, const Value& result) {
            EXPECT_FALSE(e);
            signedObject = result;
        },
        Value("empty"));
    prefixed = security::detail::base64DecodeStrict(signedObject["headers"]["signature"].stringRef()).value();
    // Empty bytes are passed as the message, so an empty object yields a normal signature over an
    // empty text and no error.
    EXPECT_TRUE(opensslVerifies(*pair_->publicKey(), Bytes{}, derPart(prefixed)));

    // Headers for a plain text and the authorisation path.
    std::optional<platform::Dictionary> textHeaders;
    authority.signatureHeadersForString(
        "x=1", false,
        [&](const ErrorPtr& e, const std::optional<platform::Dictionary>& h) {
            EXPECT_FALSE(e);
            textHeaders = h;
        },
        Value("text"));
    // Checked before the dereference on the next line, since the callback may leave the optional
    // empty.
    ASSERT_TRUE(textHeaders);
    EXPECT_EQ((*textHeaders)["signatoryJID"], Value(kJID));
    int successes = 0;
    // The failure handler may be null, at least when signing succeeds.
    authority.signFakePayloadWithSuccess([&] { ++successes; }, nullptr);
    EXPECT_EQ(successes, 1);
}

TEST_F(SigningAuthorityTest, WithoutPromptAndNoKeySessionTheKeyManagerErrorArrivesWithoutAPrompt) {
    // The key is stored while no PIN has been set. The PIN is set afterwards and the session
    // ended, so reading the key would now need the user.
    storeKey(pair_->privateKey());
    setPin(*manager_, "1357");
    manager_->invalidateSession();
    // Clears the list of recorded screens so that the check below speaks only of what the signing
    // itself does.
    presenter_->enterPinScreens.clear();
    ORVOECSigningAuthority authority(credentials_, store_);
    auto payload = std::make_shared<ORVODummySignablePayload>();
    // The last argument forbids a prompt, so the missing session has to surface as the key
    // manager's own error instead of a PIN screen.
    ErrorPtr error = sign(authority, payload, false);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), ORVOEncryptionKeyManagerErrorDomain);
    EXPECT_TRUE(presenter_->enterPinScreens.empty());
    EXPECT_FALSE(payload->headers);
    const auto errors = log_.errors();
    EXPECT_EQ(
        std::count_if(errors.begin(), errors.end(),
                      [](const std::string& m) { return m.starts_with("Signing failed with CONTEXT:test\nERROR:"); }),
        1);

    // A different item name is read at the next signing.
    authority.setPrivateKeyIdentifier("OtherKey");
    EXPECT_EQ(authority.privateKeyIdentifier(), "OtherKey");
}

}  // namespace

}  // namespace signing_authority_test
