// The PIN side of the key manager: the salted verifier (checked against
// Python's hashlib), the move from the earlier unsalted hash, the wrap of
// the master key (checked against the openssl CLI), and fresh randomness on
// every set-up.
#include <gtest/gtest.h>

#include "foundation/StringAdditions.h"
#include "platform/core/Base64.h"
#include "security/ORVOPinVerifier.h"
#include "support/CryptoTestSupport.h"
#include "support/KeyManagerHarness.h"

namespace pin_test {

using platform::Bytes;
using platform::ErrorPtr;

namespace {

// Empty pieces are kept, so "a$$b" gives "a", "" and "b", and a text with no dollar sign comes
// back whole as the single part.
std::vector<std::string> splitDollar(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0, end;
    while ((end = text.find('$', start)) != std::string::npos) {
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // The piece behind the last dollar has no closing sign, so the loop leaves it over; three
    // signs thus make four parts.
    parts.push_back(text.substr(start));
    return parts;
}

// Takes the stored text apart into tag, round count, salt and hash, then has hashlib derive the
// hash again from the same PIN, salt and count. A change to the field order or the round count
// must be made here too.
TEST(PinVerifierTest, NewVerifierIsSaltedPbkdf2AsHashlibComputesIt) {
    auto verifier = ORVOPinVerifier::makeVerifier("4821");
    ASSERT_TRUE(verifier);
    auto parts = splitDollar(*verifier);
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0], "orvo-pin-v1");
    EXPECT_EQ(parts[1], "100000");
    // The salt goes in as base64 text, whose alphabet has no quote, dollar or backslash, so it
    // passes through the shell's and Python's quoting unchanged.
    std::string python =
        "/usr/bin/python3 -c \"import hashlib,base64;print(base64.b64encode(hashlib.pbkdf2_hmac("
        "'sha256',b'4821',base64.b64decode('" +
        parts[2] + "'),100000)).decode())\"";
    int status = -1;
    std::string out = cryptotest::run(python, &status);
    ASSERT_EQ(status, 0);
    // Python's print ends with a newline, which is cut off before the comparison.
    EXPECT_EQ(out.substr(0, out.find('\n')), parts[3]);
    EXPECT_NE(verifier->find(orvo_base64EncodedSHA256("4821")), 0u);
}

TEST(PinVerifierTest, VerifyTable) {
    auto verifier = ORVOPinVerifier::makeVerifier("4821").value();
    std::string legacy = orvo_base64EncodedSHA256("4821");
    auto parts = splitDollar(verifier);
    // The legacy field is the expected out-flag, which tells the stored format and not the
    // outcome: a wrong PIN against the old hash is a Mismatch with the flag set. The unreadable
    // rows each spoil one thing, such as the tag, the round count (1, or 99999999999, which is
    // beyond 32 bits), an empty salt, or a hash of "AAAA" that decodes to just three bytes.
    struct Case {
        std::string stored;
        std::string pin;
        ORVOPinVerifier::Result result;
        bool legacy;
    } cases[] = {
        {verifier, "4821", ORVOPinVerifier::Result::Match, false},
        {verifier, "4822", ORVOPinVerifier::Result::Mismatch, false},
        {verifier, "", ORVOPinVerifier::Result::Mismatch, false},
        {legacy, "4821", ORVOPinVerifier::Result::Match, true},
        {legacy, "1482", ORVOPinVerifier::Result::Mismatch, true},
        {"", "4821", ORVOPinVerifier::Result::Unreadable, false},
        {"not base64!", "4821", ORVOPinVerifier::Result::Unreadable, false},
        {"orvo-pin-v9$100000$" + parts[2] + "$" + parts[3], "4821", ORVOPinVerifier::Result::Unreadable, false},
        {"orvo-pin-v1$1$" + parts[2] + "$" + parts[3], "4821", ORVOPinVerifier::Result::Unreadable, false},
        {"orvo-pin-v1$99999999999$" + parts[2] + "$" + parts[3], "4821", ORVOPinVerifier::Result::Unreadable, false},
        {"orvo-pin-v1$100000$$" + parts[3], "4821", ORVOPinVerifier::Result::Unreadable, false},
        {"orvo-pin-v1$100000$" + parts[2] + "$AAAA", "4821", ORVOPinVerifier::Result::Unreadable, false},
        {std::string(600, 'A'), "4821", ORVOPinVerifier::Result::Unreadable, false},
    };
    for (const auto& c : cases) {
        // Reset for each row, so a true left by a legacy row cannot pass for the answer of the
        // next one.
        bool isLegacy = false;
        EXPECT_EQ(ORVOPinVerifier::verify(c.pin, c.stored, &isLegacy), c.result) << c.stored;
        EXPECT_EQ(isLegacy, c.legacy) << c.stored;
    }
}

class PinTest : public keytest::KeyManagerFixture {};

TEST_F(PinTest, TheSamePinSetTwiceGivesFreshSaltsWrappedKeysAndVerifiers) {
    auto manager = makeManager();
    generate(*manager);
    setPin(*manager, "2580");
    // Copied out before the reset, since the second set-up writes to the same credentials_ store.
    Bytes salt1 = saltForPKDF(*credentials_).value();
    Bytes wrapped1 = encryptedMasterKey(*credentials_).value();
    std::string verifier1 = pinHash(*credentials_).value();

    manager->resetAllData();
    manager->invalidateSession();
    generate(*manager);
    setPin(*manager, "2580");
    EXPECT_NE(saltForPKDF(*credentials_).value(), salt1);
    // The wrapping key is derived from PIN and salt, so with an equal PIN a new salt is enough to
    // change these bytes.
    EXPECT_NE(encryptedMasterKey(*credentials_).value(), wrapped1);
    EXPECT_NE(pinHash(*credentials_).value(), verifier1);
    EXPECT_EQ(ORVOPinVerifier::verify("2580", pinHash(*credentials_).value()), ORVOPinVerifier::Result::Match);
}

// Undoes the wrap outside the manager: hashlib derives 16 bytes from the PIN and the stored salt
// in 10000 rounds, and openssl decrypts the stored bytes with them. The result must be the master
// key that generate returned.
TEST_F(PinTest, WrapIsPbkdf2Sha1KeyAndAes128CtrAsOpensslComputesIt) {
    auto manager = makeManager();
    Bytes key = generate(*manager);
    setPin(*manager, "7319");
    Bytes salt = saltForPKDF(*credentials_).value();
    Bytes wrapped = encryptedMasterKey(*credentials_).value();
    int status = -1;
    std::string pinKey = cryptotest::run(
        "/usr/bin/python3 -c \"import hashlib;print(hashlib.pbkdf2_hmac('sha1',b'7319',"
        "bytes.fromhex('" +
            cryptotest::hex(salt) + "'),10000,16).hex())\"",
        &status);
    ASSERT_EQ(status, 0);
    // 16 key bytes are 32 hex digits; the cut drops the newline after them.
    pinKey = pinKey.substr(0, 32);
    auto in = dir_ / "wrapped.bin";
    cryptotest::writeFile(in, wrapped);
    // od and tr turn the raw output into one unbroken run of hex digits, the form cryptotest::hex
    // gives.
    std::string plain =
        cryptotest::run("openssl enc -d -aes-128-ctr -K " + pinKey + " -iv 00000000000000000000000000000000 -in " +
                            cryptotest::quote(in) + " | od -An -v -tx1 | tr -d ' \\n'",
                        &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(plain, cryptotest::hex(key));
}

TEST_F(PinTest, LegacyHashIsAcceptedOnceAndReplacedOnTheRightPin) {
    auto manager = makeManager();
    Bytes key = generate(*manager);
    setPin(*manager, "6006");
    setPinHash(*credentials_, orvo_base64EncodedSHA256("6006"));  // as an earlier version stored it
    manager->invalidateSession();

    // A wrong PIN against the old hash counts and leaves it as it is.
    bool verified = true;
    // The flag starts as true, so the check below also fails if the callback never runs.
    manager->verifyPin("6007", [&](bool ok, const ErrorPtr& e) {
        EXPECT_FALSE(e);
        verified = ok;
    });
    pump();
    EXPECT_FALSE(verified);
    EXPECT_EQ(pinHash(*credentials_), orvo_base64EncodedSHA256("6006"));

    std::optional<Bytes> answer;
    manager->getEncryptionKeyWithUserPrompt(true, [&](const ErrorPtr&, const std::optional<Bytes>& k) { answer = k; });
    pump();
    // The first pump brings up the PIN screen, and the second delivers the key to the callback
    // after the PIN is entered.
    presenter_->lastEnterPin()->enter("6006");
    pump();
    EXPECT_EQ(answer, key);
    std::string stored = pinHash(*credentials_).value();
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(stored.rfind("orvo-pin-v1$", 0), 0u);
    EXPECT_EQ(ORVOPinVerifier::verify("6006", stored), ORVOPinVerifier::Result::Match);
    // The wrong try made above is cleared by the right PIN.
    EXPECT_EQ(wrongPinTries(*credentials_), 0u);
}

TEST_F(PinTest, ScreensAskTheHostForTheirLook) {
    struct Host : ORVOEncryptionKeyManagerProtocol {
        std::optional<PinViewControllerConfigPtr> encryptionKeyManagerDidRequestViewConfigForSetPin(
            ORVOEncryptionKeyManager&) override {
            auto config = std::make_shared<PinViewControllerConfig>();
            config->appLogoImageName = "logo";
            return config;
        }
        bool encryptionKeyManagerDidForgetPin(ORVOEncryptionKeyManager&, std::function<void()> completion) override {
            completion();
            return true;
        }
    };
    auto manager = makeManager();
    auto host = std::make_shared<Host>();
    ORVOSetPinViewController setScreen(0, nullptr);
    ORVOEnterPinViewController* none = nullptr;
    (void)none;
    // Without a host: answered, with no configuration, and the INFO line.
    auto answer = manager->setPinViewControllerDidRequestViewConfig(setScreen);
    // Two levels are checked: the optional says whether the request was answered, and the pointer
    // inside it may still be null.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_TRUE(log_.hasMessage("INFO", "Failed to fetch view config for set pin VC from delegate (null)"));
    manager->setDelegate(host);
    answer = manager->setPinViewControllerDidRequestViewConfig(setScreen);
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->appLogoImageName, "logo");
    keytest::ScriptedEnterPinScreen enterScreen("Orvo", nullptr);
    bool forgot = false;
    // The host runs the completion itself, within this call, so the flag can be read without a
    // pump.
    manager->enterPinViewControllerDidForgetPin(enterScreen, [&] { forgot = true; });
    EXPECT_TRUE(forgot);
}

}  // namespace

}  // namespace pin_test
