// Keychain: item semantics on both storages; the file storage never holds a
// secret, an account or a service name in the clear, refuses unsafe folders
// and key files with a clear error, detects tampering, and survives several
// keychain objects sharing a folder; user presence goes through the host's
// authenticator.
#include "platform/storage/Keychain.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/core/ErrorReporter.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/PropertyList.h"
#include "support/TempDir.h"

namespace keychain_test {

using namespace platform;

namespace {

// Copies the characters as they stand, without a terminating zero: "one" gives three bytes and ""
// gives empty Bytes.
Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Binary mode keeps key and cipher bytes unchanged. A file that cannot be opened gives empty Bytes
// rather than an error, so callers make sure the file exists before they index into the result.
Bytes readBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// lstat reports on a symbolic link itself instead of its target. The mask drops the file type, so
// a folder of mode 040700 compares equal to 0700. If lstat fails, the zeroed struct gives mode 0,
// which none of the expectations accept.
mode_t modeOf(const std::filesystem::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// The defaults matter to the semantics tests: a set through this helper without further arguments
// must replace an earlier accessibility with WhenUnlocked.
KeychainItem item(const std::string& service, const std::string& account, const std::string& data,
                  KeychainAccessibility a = KeychainAccessibility::WhenUnlocked, bool presence = false) {
    return KeychainItem{service, account, bytesOf(data), a, presence};
}

// The same behaviour from both storages.
class KeychainSemanticsTest : public ::testing::TestWithParam<bool> {
protected:
    // A fatal failure here keeps the test body from running, so the bodies can use keychain
    // without testing it for null.
    void SetUp() override {
        if (GetParam()) {
            ErrorPtr error;
            keychain = Keychain::openFolder(dir / "kc", &error);
            ASSERT_TRUE(keychain) << error->description();
        } else {
            keychain = Keychain::inMemory();
        }
    }
    // Declared before keychain and therefore destroyed after it: the folder outlives the object
    // that works in it.
    cstest::TempDir dir;
    std::shared_ptr<Keychain> keychain;
};

// Walks one item through the three ways of writing: add refuses an existing item, update changes
// the data alone, set creates the item or replaces it whole. Each step builds on what the one
// before left behind, so their order matters.
TEST_P(KeychainSemanticsTest, AddSetUpdateCopyRemove) {
    ErrorPtr error;
    // An accessibility other than the helper's default, so that the checks below can tell update,
    // which keeps it, from set, which brings WhenUnlocked.
    EXPECT_EQ(keychain->add(item("svc", "a", "one", KeychainAccessibility::AfterFirstUnlockThisDeviceOnly)),
              KeychainStatus::Success);
    // The refused add must leave the stored item alone; the copy that follows still finds "one"
    // and not "again".
    EXPECT_EQ(keychain->add(item("svc", "a", "again"), &error), KeychainStatus::DuplicateItem);
    Bytes data;
    EXPECT_EQ(keychain->copyData("svc", "a", &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("one"));

    EXPECT_EQ(keychain->update("svc", "a", bytesOf("two")), KeychainStatus::Success);
    KeychainItem got;
    EXPECT_EQ(keychain->copyItem("svc", "a", &got), KeychainStatus::Success);
    EXPECT_EQ(got.data, bytesOf("two"));
    EXPECT_EQ(got.accessibility, KeychainAccessibility::AfterFirstUnlockThisDeviceOnly) << "update keeps attributes";

    EXPECT_EQ(keychain->set(item("svc", "a", "three")), KeychainStatus::Success);
    EXPECT_EQ(keychain->copyItem("svc", "a", &got), KeychainStatus::Success);
    EXPECT_EQ(got.data, bytesOf("three"));
    EXPECT_EQ(got.accessibility, KeychainAccessibility::WhenUnlocked) << "set replaces attributes";

    // Zero bytes of data differ from no item at all: "b" has to show up in accounts and contains
    // afterwards.
    EXPECT_EQ(keychain->set(item("svc", "b", "")), KeychainStatus::Success) << "empty data is an item";
    EXPECT_EQ(keychain->set(item("other", "a", "x")), KeychainStatus::Success);
    // The comparison depends on order. Replacing "a" through set has not moved it behind "b", and
    // the "a" stored under "other" does not appear here.
    EXPECT_EQ(keychain->accounts("svc"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(keychain->contains("svc", "b"));

    EXPECT_EQ(keychain->update("svc", "zzz", bytesOf("x")), KeychainStatus::ItemNotFound);
    // The empty prompt is passed just to reach the error parameter behind it.
    EXPECT_EQ(keychain->copyData("svc", "zzz", &data, "", &error), KeychainStatus::ItemNotFound);
    // Written as a literal instead of through the enum, so renumbering the status would fail here
    // even if the enum's name stayed the same.
    EXPECT_EQ(error->code(), -25300);
    EXPECT_EQ(keychain->remove("svc", "a"), KeychainStatus::Success);
    EXPECT_EQ(keychain->remove("svc", "a"), KeychainStatus::ItemNotFound);

    // "b" is still stored at this point, so this call has an item to remove; the repeated call
    // below runs on a service that is already empty.
    EXPECT_EQ(keychain->removeAll("svc"), KeychainStatus::Success);
    EXPECT_TRUE(keychain->accounts("svc").empty());
    EXPECT_EQ(keychain->removeAll("svc"), KeychainStatus::Success) << "nothing left is not an error";
    EXPECT_EQ(keychain->copyData("other", "a", &data), KeychainStatus::Success) << "other services untouched";
}

// The data limit is inclusive: kMaxDataBytes bytes are stored and one byte more is refused. For
// names, one byte over kMaxNameBytes is refused for the service and for the account alike.
TEST_P(KeychainSemanticsTest, RefusesEmptyAndOversizedParameters) {
    const std::string longName(Keychain::kMaxNameBytes + 1, 'n');
    ErrorPtr error;
    EXPECT_EQ(keychain->set(item("", "a", "x"), &error), KeychainStatus::Param);
    EXPECT_EQ(keychain->set(item("s", "", "x")), KeychainStatus::Param);
    EXPECT_EQ(keychain->set(item(longName, "a", "x")), KeychainStatus::Param);
    EXPECT_EQ(keychain->set(item("s", longName, "x")), KeychainStatus::Param);
    EXPECT_EQ(keychain->set(item("s", "a", std::string(Keychain::kMaxDataBytes + 1, 'd'))), KeychainStatus::Param);
    // An empty service name is an error here, and means neither "all services" nor "nothing left
    // to remove".
    EXPECT_EQ(keychain->removeAll(""), KeychainStatus::Param);
    // Two of the refused calls used the valid service "s", one with a long account and one with
    // too much data. Neither may have left a partial item.
    EXPECT_TRUE(keychain->accounts("s").empty());
    EXPECT_EQ(keychain->set(item("s", "a", std::string(Keychain::kMaxDataBytes, 'd'))), KeychainStatus::Success);
}

// Goes through the four outcomes of reading an item that needs user presence: no authenticator,
// canceled, failed and success. The data is handed out in the last case alone, and the caller's
// Bytes stay empty until then.
TEST_P(KeychainSemanticsTest, UserPresenceGoesThroughTheAuthenticator) {
    ASSERT_EQ(keychain->set(item("vault", "MasterEncryptionKey", "k",
                                 KeychainAccessibility::WhenPasscodeSetThisDeviceOnly, true)),
              KeychainStatus::Success);
    Bytes data;
    ErrorPtr error;
    EXPECT_EQ(keychain->copyData("vault", "MasterEncryptionKey", &data, "Prove it", &error),
              KeychainStatus::InteractionNotAllowed);
    EXPECT_NE(error->localizedDescription().find("No user-presence authenticator"), std::string::npos);
    EXPECT_TRUE(data.empty());
    // Asks for presence without naming an item, and has to fail for the same reason as the read
    // above while no authenticator is set.
    EXPECT_EQ(keychain->checkUserPresence("p"), KeychainStatus::InteractionNotAllowed);
    EXPECT_TRUE(keychain->contains("vault", "MasterEncryptionKey")) << "presence test without a prompt";

    std::vector<std::string> prompts;
    Keychain::AuthenticationResult answer = Keychain::AuthenticationResult::Canceled;
    // Both locals are captured by reference, so assigning to answer changes the outcome of the
    // next prompt without installing a new authenticator. They end with this test body, so nothing
    // may ask for presence through this keychain afterwards.
    keychain->setAuthenticator([&](const std::string& prompt) {
        prompts.push_back(prompt);
        return answer;
    });
    EXPECT_EQ(keychain->copyData("vault", "MasterEncryptionKey", &data, "Prove it"), KeychainStatus::UserCanceled);
    answer = Keychain::AuthenticationResult::Failed;
    EXPECT_EQ(keychain->copyData("vault", "MasterEncryptionKey", &data, "Prove it"), KeychainStatus::AuthFailed);
    EXPECT_TRUE(data.empty());
    answer = Keychain::AuthenticationResult::Success;
    EXPECT_EQ(keychain->copyData("vault", "MasterEncryptionKey", &data, "Prove it"), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("k"));
    // Three reads gave three prompts with the caller's text unchanged: a canceled or failed answer
    // is not asked again within the same call.
    EXPECT_EQ(prompts, (std::vector<std::string>{"Prove it", "Prove it", "Prove it"}));

    // Items without the requirement never ask.
    keychain->set(item("plain", "a", "b"));
    EXPECT_EQ(keychain->copyData("plain", "a", &data), KeychainStatus::Success);
    // The count is still the three from before, which shows that reading "plain" did not reach the
    // authenticator at all.
    EXPECT_EQ(prompts.size(), 3u);
}

// The parameter chooses the storage in SetUp, false for memory and true for a folder. The lambda
// turns it into the end of the test's name, as in
// Storages/KeychainSemanticsTest.AddSetUpdateCopyRemove/File.
INSTANTIATE_TEST_SUITE_P(Storages, KeychainSemanticsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "File" : "Memory"; });

// A storage that keeps one vector of items and hands that same vector to
// every change, so a test can look at the buffer an item's data lived in.
class InPlaceStorage : public KeychainStorage {
public:
    // Returns a copy, so whatever a caller does with the loaded items leaves the member's buffers
    // alone. Changes have to come through update.
    std::optional<std::vector<KeychainItem>> load(const std::string&, ErrorPtr*) override { return items; }
    // Runs change on the member itself, which keeps an item's buffer at the same address unless
    // the change reallocates it. The result of change is not needed, as there is no separate copy
    // to write back.
    bool update(const std::string&, const std::function<bool(std::vector<KeychainItem>&)>& change, ErrorPtr*) override {
        change(items);
        return true;
    }
    bool isAvailable(ErrorPtr*) override { return true; }
    std::vector<KeychainItem> items;
};

// Looks at raw memory behind the item's data after a replacement. This works because the storage
// edits in place and the test holds the same storage object as the keychain.
TEST(KeychainReplace, TheOldSecretIsWipedWhenAnItemsDataIsReplaced) {
    const std::string oldSecret = "old-secret-0123456789";
    // Both ways of replacing data run through the same checks; a further way needs just another
    // row. The new value must stay shorter than oldSecret, or there are no leftover bytes to look
    // at.
    const std::vector<std::pair<const char*, std::function<KeychainStatus(Keychain&)>>> replacements = {
        {"set", [](Keychain& k) { return k.set(item("svc", "a", "new")); }},
        {"update", [](Keychain& k) { return k.update("svc", "a", bytesOf("new")); }},
    };
    for (const auto& [name, replace] : replacements) {
        SCOPED_TRACE(name);
        // A new storage for each row, so that add does not meet the item of the row before and
        // report a duplicate.
        auto storage = std::make_shared<InPlaceStorage>();
        Keychain keychain(storage);
        ASSERT_EQ(keychain.add(item("svc", "a", oldSecret)), KeychainStatus::Success);
        ASSERT_EQ(storage->items.size(), 1u);
        // The new data is shorter, so the vector keeps its buffer: the bytes
        // past the new data are the old secret's unless it was wiped.
        const std::uint8_t* buffer = storage->items[0].data.data();
        ASSERT_EQ(replace(keychain), KeychainStatus::Success);
        // Must come before the bytes are read through buffer: had the vector moved to other
        // memory, the old pointer would be dangling and the comparison below would read freed
        // memory.
        ASSERT_EQ(storage->items[0].data.data(), buffer);
        EXPECT_EQ(storage->items[0].data, bytesOf("new"));
        // oldSecret has 21 bytes and "new" has 3, so the 18 bytes from offset 3 on must be zero.
        // They lie beyond the vector's size but still inside its allocation, which is why they are
        // read through the pointer and not through the vector.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer) + 3, oldSecret.size() - 3),
                  std::string(oldSecret.size() - 3, '\0'));
    }
}

// The fixture names the folder but does not create it. The first openFolder of a test does that,
// so the modes checked later are the keychain's own choice.
class FileKeychainTest : public ::testing::Test {
protected:
    cstest::TempDir dir;
    std::filesystem::path folder() const { return dir / "kc"; }
};

// Searches the content and the name of each entry in the folder, the key file included, for the
// secret, the account and the service.
TEST_F(FileKeychainTest, FilesNeverHoldSecretsInTheClear) {
    // Holds bytes outside ASCII as well. The search also uses the plain "PIN-7319" part, so a copy
    // that was cut short or re-encoded behind it would still be found.
    const std::string secret = "PIN-7319-SECRET-\xE2\x9C\x93-value";
    const std::string account = "EncryptedPrivateKey-account";
    const std::string service = "ORVOKeychainStore_VantorCardsKeyChainIdentifier_AccessibleWhenUnlocked";
    {
        auto kc = Keychain::openFolder(folder());
        ASSERT_TRUE(kc);
        ASSERT_EQ(kc->set(KeychainItem{service, account, bytesOf(secret)}), KeychainStatus::Success);
        // A second account of the same service, so that the count of item files below can tell one
        // file per service from one file per account.
        ASSERT_EQ(kc->set(KeychainItem{service, "second", bytesOf(secret + secret)}), KeychainStatus::Success);
    }
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(folder() / "device.key"), 0600u);
    std::size_t itemFiles = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        Bytes content = readBytes(entry.path());
        std::string text(content.begin(), content.end());
        std::string name = entry.path().filename().string();
        for (const std::string& needle :
             {secret, account, service, std::string("VantorCards"), std::string("PIN-7319")}) {
            EXPECT_EQ(text.find(needle), std::string::npos) << name << " holds \"" << needle << "\" in the clear";
            EXPECT_EQ(name.find(needle), std::string::npos) << "file name shows \"" << needle << "\"";
        }
        // Counting here also guards the loop itself: with no item file in the folder, the searches
        // above would pass without having looked at a sealed item.
        if (name.ends_with(".item")) {
            ++itemFiles;
            EXPECT_EQ(modeOf(entry.path()), 0600u);
        }
    }
    EXPECT_EQ(itemFiles, 1u) << "one file per service";

    // A new object over the folder reads the items back.
    auto again = Keychain::openFolder(folder());
    ASSERT_TRUE(again);
    Bytes data;
    EXPECT_EQ(again->copyData(service, account, &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf(secret));
}

// A file that no longer decrypts (or decodes) is moved aside by the next
// write, with an ERROR line, so that set, remove and removeAll work again;
// reads report the damage until then.
std::vector<std::string> gReported;
// Collects messages in the global gReported, because the reporter is handed over as a plain
// function's address and cannot capture a local vector. The tests clear the vector before they
// count.
void recordReport(const char*, int, const std::string& message) { gReported.push_back(message); }

// Follows a damaged file through read, set and removeAll: the read reports Decode and changes
// nothing, then each write moves the file aside, once as ".damaged" and the second time as
// ".damaged.1".
TEST_F(FileKeychainTest, ADamagedFileIsMovedAsideByTheNextWrite) {
    const std::string service = "damaged-service";
    auto kc = Keychain::openFolder(folder());
    ASSERT_TRUE(kc);
    ASSERT_EQ(kc->set(KeychainItem{service, "a", bytesOf("first")}), KeychainStatus::Success);
    // The file's name does not show the service, so it is found by its extension. That is
    // unambiguous as long as one service has been written.
    std::filesystem::path itemFile;
    for (const auto& entry : std::filesystem::directory_iterator(folder()))
        if (entry.path().extension() == ".item") itemFile = entry.path();
    ASSERT_FALSE(itemFile.empty());
    Bytes content = readBytes(itemFile);
    // The middle byte falls into the cipher text, which starts at 17 and ends 16 before the end:
    // in a file of 100 bytes, byte 50 lies within 17 to 83. The header stays intact and the damage
    // shows up when the tag is checked. XOR with a value other than zero is sure to change the
    // byte.
    content[content.size() / 2] ^= 0x5a;
    // The stream is a temporary that closes at the end of this statement, so the damaged bytes are
    // in the file before the keychain reads it.
    std::ofstream(itemFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));

    Bytes data;
    // Damage must not look like a missing item: ItemNotFound here would hide that stored data was
    // lost.
    EXPECT_EQ(kc->copyData(service, "a", &data), KeychainStatus::Decode);

    // Cleared, and the recorder is installed for the one set call alone, so the count below covers
    // that write and not the failed read before it.
    gReported.clear();
    auto previous = platform::setErrorReporter(&recordReport);
    EXPECT_EQ(kc->set(KeychainItem{service, "b", bytesOf("second")}), KeychainStatus::Success);
    platform::setErrorReporter(previous);
    ASSERT_EQ(gReported.size(), 1u);
    EXPECT_NE(gReported[0].find("moved aside"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(itemFile.string() + ".damaged"));

    // "a" went aside together with the damaged file. The write started an empty service, so "b" is
    // now its single item.
    EXPECT_EQ(kc->copyData(service, "a", &data), KeychainStatus::ItemNotFound);
    ASSERT_EQ(kc->copyData(service, "b", &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("second"));

    // The same for removeAll (logout) on a file damaged again.
    Bytes again = readBytes(itemFile);
    // itemFile still fits, because the fresh file took the same name after the damaged one was
    // moved away.
    again[again.size() / 2] ^= 0x5a;
    std::ofstream(itemFile, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(again.data()), static_cast<std::streamsize>(again.size()));
    previous = platform::setErrorReporter(&recordReport);
    EXPECT_EQ(kc->removeAll(service), KeychainStatus::Success);
    platform::setErrorReporter(previous);
    EXPECT_TRUE(std::filesystem::exists(itemFile.string() + ".damaged.1")) << "an earlier copy is never replaced";
    // With the damaged file moved aside the service reads as empty, where a file left in place
    // would go on giving Decode.
    EXPECT_TRUE(kc->accounts(service).empty());
}

// AES-256-GCM of a keychain file ("CSKC", version 1, 12-byte nonce, cipher
// text, 16-byte tag; "CSKC", 1 and the service as associated data), done
// here with libcrypto directly.
Bytes fileAAD(const std::string& service) {
    // For service "ab" this gives the bytes C, S, K, C, 1, a, b. They are authenticated but not
    // stored with the cipher text, so a file opened under another service's name fails the tag
    // check even with the right key.
    Bytes aad = bytesOf("CSKC");
    aad.push_back(1);
    aad.insert(aad.end(), service.begin(), service.end());
    return aad;
}

// Opens a sealed file without the keychain's own code, so a test can look at the plain form
// inside. The nonce is at bytes 5 to 16, the cipher text starts at 17 and the tag is the last 16
// bytes. Gives nullopt when the file is too short or a step fails.
std::optional<Bytes> openFile(const Bytes& key, const Bytes& sealed, const std::string& service) {
    // Has to come before the subtraction of 33 below, which would wrap around to a huge size for a
    // shorter file. Exactly 33 bytes pass and stand for an empty plain text.
    if (sealed.size() < 5 + 12 + 16) return std::nullopt;
    Bytes aad = fileAAD(service), plain(sealed.size() - 33);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    // The order is fixed by GCM: associated data first, passed with a null output, then the cipher
    // text, then the expected tag, and the final call compares it. After the second update len is
    // the plain text's length, so the final call's pointer stands at its end; GCM writes nothing
    // there. The const_cast is needed because the control call takes a non-const pointer, though
    // setting a tag just reads it.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), sealed.data() + 5) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, plain.data(), &len, sealed.data() + 17, static_cast<int>(plain.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<std::uint8_t*>(sealed.data()) + sealed.size() - 16) == 1 &&
              EVP_DecryptFinal_ex(ctx, plain.data() + len, &len) == 1;
    EVP_CIPHER_CTX_free(ctx);
    // plain has been filled before the tag was compared, so after a mismatch it holds unverified
    // bytes and must not be returned.
    if (!ok) return std::nullopt;
    return plain;
}

// The counterpart of openFile, writing header, nonce, cipher text and tag in the order that
// function expects. It lets a test place any plain form in a file that passes the keychain's
// decryption.
Bytes sealFile(const Bytes& key, const Bytes& plain, const std::string& service) {
    Bytes out = bytesOf("CSKC");
    out.push_back(1);
    // A fixed nonce is enough because one file is sealed here with a key read from the test's own
    // temporary folder. GCM needs a different nonce for each message under one key, so sealing
    // more files with that key would need more nonces.
    Bytes nonce(12, 0x24);
    out.insert(out.end(), nonce.begin(), nonce.end());
    // The cipher text is as long as the plain text, since GCM adds no padding; the 16 bytes of the
    // tag are kept apart and appended last.
    Bytes aad = fileAAD(service), cipher(plain.size()), tag(16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int len = 0;
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
    EVP_EncryptUpdate(ctx, nullptr, &len, aad.data(), static_cast<int>(aad.size()));
    EVP_EncryptUpdate(ctx, cipher.data(), &len, plain.data(), static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx, cipher.data() + len, &len);
    // The tag exists only once the final call has run, so it cannot be fetched earlier.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
    EVP_CIPHER_CTX_free(ctx);
    out.insert(out.end(), cipher.begin(), cipher.end());
    out.insert(out.end(), tag.begin(), tag.end());
    return out;
}

// Files are written in the length-prefixed form; a file of the earlier
// property-list form (as stores written before hold) still reads.
// Writers killed midway leave temporary copies beside the service files;
// opening the folder removes them (a fresh one, whose writer may still be at
// work, stays). A folder in a service file's place is moved aside by the
// next write instead of making the service unusable for good.
TEST_F(FileKeychainTest, StaleTemporaryFilesGoAndAFolderInAFilesPlaceIsMovedAside) {
    const std::string service = "leftovers";
    std::filesystem::path itemFile;
    {
        // Stores a real item first: its file name is needed to build matching temporary names, and
        // the item has to survive the cleanup.
        auto kc = Keychain::openFolder(folder());
        ASSERT_TRUE(kc);
        ASSERT_EQ(kc->set(KeychainItem{service, "a", bytesOf("value")}), KeychainStatus::Success);
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".item") itemFile = entry.path();
    }
    ASSERT_FALSE(itemFile.empty());
    const std::string name = itemFile.filename().string();
    // Creates a file in the keychain's folder and, if old is set, dates it five minutes back. The
    // writing stream is already closed by then; closing it later would set the time to now again.
    auto leftover = [&](const std::string& fileName, bool old) {
        std::filesystem::path p = folder() / fileName;
        std::ofstream(p) << "sealed leftovers";
        if (old) {
            const auto then = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(5);
            std::filesystem::last_write_time(p, then);
        }
        return p;
    };
    const auto staleItem = leftover("." + name + ".tmp-0123456789abcdef", true);
    // Belongs to a service that has no item file here, so the cleanup has to go by the form of the
    // name and not by the item files it finds.
    const auto staleOther = leftover(".kc-00000000000000000000000000000000000000ff.item.tmp-fedcba9876543210", true);
    const auto fresh = leftover("." + name + ".tmp-00000000000000aa", false);
    // The number in the name stands for the writing process. 999999999 is above the highest
    // process id Linux gives out, so that writer cannot be running.
    const auto staleKey = leftover(".device.key.new-999999999", true);
    const auto staleKeyOfAThread = leftover(".device.key.new-999999999-00112233aabbccdd", true);
    // Just as old as the stale ones, but it carries this test's own process id. Its writer is
    // alive, so the file must stay in spite of its age.
    const auto liveKey = leftover(".device.key.new-" + std::to_string(::getpid()) + "-00112233aabbccdd", true);
    const auto unrelated = leftover("notes.txt", true);
    // Folders under the temporary names are nobody's work in progress.
    std::vector<std::filesystem::path> folders = {folder() / ("." + name + ".tmp-0123456789abcdee"),
                                                  folder() / ".device.key.new-1-00112233aabbccdd"};
    // Both folders have content, so removing them takes a recursive delete. They are also newly
    // made, and one carries process id 1: neither a recent date nor a running process protects a
    // folder.
    for (const auto& f : folders) {
        std::filesystem::create_directories(f / "inner");
        std::ofstream(f / "inner" / "file") << "x";
    }

    // The first object is gone and this second opening does the cleanup; no read or write has
    // happened yet when the checks below run.
    auto kc = Keychain::openFolder(folder());
    ASSERT_TRUE(kc);
    EXPECT_FALSE(std::filesystem::exists(staleItem));
    EXPECT_FALSE(std::filesystem::exists(staleOther));
    EXPECT_FALSE(std::filesystem::exists(staleKey));
    EXPECT_FALSE(std::filesystem::exists(staleKeyOfAThread));
    EXPECT_TRUE(std::filesystem::exists(liveKey));
    for (const auto& f : folders) EXPECT_FALSE(std::filesystem::exists(f)) << f;
    EXPECT_TRUE(std::filesystem::exists(fresh));
    EXPECT_TRUE(std::filesystem::exists(unrelated));
    Bytes data;
    ASSERT_EQ(kc->copyData(service, "a", &data), KeychainStatus::Success);

    std::filesystem::remove(itemFile);
    std::filesystem::create_directory(itemFile);
    // A folder under the item's name counts as damage, the same as a file that fails to decrypt,
    // and not as a service without items.
    EXPECT_EQ(kc->copyData(service, "a", &data), KeychainStatus::Decode);
    auto previous = platform::setErrorReporter(&recordReport);
    EXPECT_EQ(kc->set(KeychainItem{service, "b", bytesOf("again")}), KeychainStatus::Success);
    platform::setErrorReporter(previous);
    EXPECT_TRUE(std::filesystem::is_directory(itemFile.string() + ".damaged"));
    ASSERT_EQ(kc->copyData(service, "b", &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("again"));
}

// Builds a file of the earlier form by hand: store an item to get the key and the file's name,
// replace the content with a sealed property list, then read it through a new keychain object.
TEST_F(FileKeychainTest, TheEarlierPropertyListFormStillReads) {
    const std::string service = "legacy.AccessibleWhenUnlocked";
    {
        auto kc = Keychain::openFolder(folder());
        ASSERT_TRUE(kc);
        ASSERT_EQ(kc->set(KeychainItem{service, "token", bytesOf("new-form")}), KeychainStatus::Success);
    }
    // The key file holds the raw key bytes with no encoding around them, so they go straight into
    // openFile and sealFile.
    const Bytes key = readBytes(folder() / "device.key");
    std::filesystem::path file;
    for (const auto& entry : std::filesystem::directory_iterator(folder())) {
        if (entry.path().extension() == ".item") file = entry.path();
    }
    ASSERT_FALSE(file.empty());
    auto plain = openFile(key, readBytes(file), service);
    ASSERT_TRUE(plain);
    // Checked first because the next lines read bytes 0 to 4 of the plain form.
    ASSERT_GE(plain->size(), 5u);
    // The plain form has a mark and a version of its own, "CSKI" and 2, apart from the "CSKC" and
    // 1 that head the sealed file around it.
    EXPECT_EQ(std::string(plain->begin(), plain->begin() + 4), "CSKI");
    EXPECT_EQ((*plain)[4], 2);

    // The data differs from the "new-form" stored above, so reading "old-form" back proves that
    // the replaced file was used. Accessibility is kept as a name in this form, not as a number.
    Array items{Value(Dictionary{{"account", Value("token")},
                                 {"data", Value(bytesOf("old-form"))},
                                 {"accessibility", Value("AccessibleAfterFirstUnlock")},
                                 {"userPresence", Value(false)}})};
    auto legacy =
        PropertyList::write(Value(Dictionary{{"service", Value(service)}, {"items", Value(std::move(items))}}),
                            PropertyList::Format::Binary);
    ASSERT_TRUE(legacy);
    {
        // The inner block closes the stream, so the file is complete before the keychain is opened
        // on it.
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        Bytes sealed = sealFile(key, *legacy, service);
        out.write(reinterpret_cast<const char*>(sealed.data()), static_cast<std::streamsize>(sealed.size()));
    }
    auto kc = Keychain::openFolder(folder());
    KeychainItem read;
    ASSERT_EQ(kc->copyItem(service, "token", &read), KeychainStatus::Success);
    EXPECT_EQ(read.data, bytesOf("old-form"));
    EXPECT_EQ(read.accessibility, KeychainAccessibility::AfterFirstUnlock);
    // The next write stores the new form.
    ASSERT_EQ(kc->set(KeychainItem{service, "second", bytesOf("x")}), KeychainStatus::Success);
    // Adding "second" was enough to convert the file: where the property list stood, the plain
    // form starts with "CSKI" again.
    plain = openFile(key, readBytes(file), service);
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::string(plain->begin(), plain->begin() + 4), "CSKI");
}

TEST_F(FileKeychainTest, RefusesUnsafeFoldersAndKeyFiles) {
    ASSERT_TRUE(Keychain::openFolder(folder()));  // makes the folder and the key
    const auto key = folder() / "device.key";
    // All cases share one folder and one key, so each repair must undo its damage fully or the
    // cases after it would fail for the wrong reason. expect is a part of the error's text.
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::function<void()> repair;
        const char* expect;
    };
    // Modes must match exactly, not just be tight enough: 0400 allows less than 0600 and is
    // refused all the same.
    const std::vector<Case> cases = {
        {"folder 0755", [&] { ::chmod(folder().c_str(), 0755); }, [&] { ::chmod(folder().c_str(), 0700); },
         "has mode 0755; it must be 0700"},
        {"folder 0711", [&] { ::chmod(folder().c_str(), 0711); }, [&] { ::chmod(folder().c_str(), 0700); },
         "has mode 0711; it must be 0700"},
        {"key file 0644", [&] { ::chmod(key.c_str(), 0644); }, [&] { ::chmod(key.c_str(), 0600); },
         "has mode 0644; it must be 0600"},
        {"key file 0400", [&] { ::chmod(key.c_str(), 0400); }, [&] { ::chmod(key.c_str(), 0600); },
         "has mode 0400; it must be 0600"},
        {"key file is a symbolic link",
         [&] {
             // The link leads to the genuine key with its mode and size unchanged, which leaves
             // the link itself as the one thing to refuse.
             std::filesystem::rename(key, dir / "moved.key");
             std::filesystem::create_symlink(dir / "moved.key", key);
         },
         [&] {
             std::filesystem::remove(key);
             std::filesystem::rename(dir / "moved.key", key);
         },
         "cannot be opened"},
        {"key file of the wrong size",
         [&] {
             std::filesystem::rename(key, dir / "moved.key");
             // Five bytes instead of 32. The mode is set to 0600 afterwards because a new file
             // gets its mode from the umask, and a wrong mode would be refused in place of the
             // size.
             std::ofstream(key) << "short";
             ::chmod(key.c_str(), 0600);
         },
         [&] {
             std::filesystem::remove(key);
             std::filesystem::rename(dir / "moved.key", key);
         },
         "does not hold a 32-byte key"},
        // Opening a FIFO for reading would wait for a writer for ever.
        {"key file is a FIFO",
         [&] {
             std::filesystem::rename(key, dir / "moved.key");
             // A failed ASSERT returns from this lambda alone and not from the test, which also
             // requires that the lambda returns nothing. The mode is right, so the refusal has to
             // come from the file's type.
             ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
         },
         [&] {
             std::filesystem::remove(key);
             std::filesystem::rename(dir / "moved.key", key);
         },
         "is not a regular file"},
    };
    for (const auto& c : cases) {
        c.damage();
        ErrorPtr error;
        EXPECT_FALSE(Keychain::openFolder(folder(), &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        // All these causes share the code NotAvailable, so the text is the one thing that tells
        // them apart, and it is checked separately.
        EXPECT_EQ(error->code(), static_cast<long>(KeychainStatus::NotAvailable)) << c.name;
        EXPECT_NE(error->localizedDescription().find(c.expect), std::string::npos)
            << c.name << ": " << error->localizedDescription();
        c.repair();
        // Opening again after the repair shows that the damage was the cause of the refusal and
        // that the refused attempt left the folder usable.
        EXPECT_TRUE(Keychain::openFolder(folder(), &error)) << c.name << " repaired";
    }

    // A folder that is a symbolic link is refused as well.
    std::filesystem::create_directory_symlink(folder(), dir / "link");
    ErrorPtr error;
    // The link's target is the folder that has just opened without trouble, so the link is the
    // sole reason for the refusal.
    EXPECT_FALSE(Keychain::openFolder(dir / "link", &error));
    EXPECT_NE(error->localizedDescription().find("is not a folder"), std::string::npos);

    // Permissions that go wrong after opening stop every operation.
    auto kc = Keychain::openFolder(folder());
    ASSERT_TRUE(kc);
    ::chmod(folder().c_str(), 0750);
    // kc was opened while the mode was still right, so the mode has to be checked again at each
    // operation. The same object works again once the mode is back, without being reopened.
    EXPECT_EQ(kc->set(item("s", "a", "x"), &error), KeychainStatus::NotAvailable);
    EXPECT_NE(error->localizedDescription().find("0750"), std::string::npos);
    EXPECT_FALSE(kc->isAvailable());
    ::chmod(folder().c_str(), 0700);
    EXPECT_EQ(kc->set(item("s", "a", "x")), KeychainStatus::Success);
}

// Uses a key passed in by the caller instead of the key file, which allows opening the same folder
// under a second key.
TEST_F(FileKeychainTest, TamperingAndWrongKeysAreDetected) {
    Bytes hostKey(32, 0x42);
    auto kc = Keychain::openFolder(folder(), nullptr, hostKey);
    ASSERT_TRUE(kc);
    EXPECT_FALSE(std::filesystem::exists(folder() / "device.key")) << "a host key needs no key file";
    ASSERT_EQ(kc->set(item("one", "a", "secret-1")), KeychainStatus::Success);
    ASSERT_EQ(kc->set(item("two", "a", "secret-2")), KeychainStatus::Success);

    ErrorPtr error;
    // A key of 31 bytes is the caller's mistake and gives Param, unlike the NotAvailable of an
    // unusable folder.
    EXPECT_FALSE(Keychain::openFolder(folder(), &error, Bytes(31, 1)));
    EXPECT_EQ(error->code(), static_cast<long>(KeychainStatus::Param));

    // Another key finds no files (names are keyed) and cannot read the old ones.
    auto other = Keychain::openFolder(folder(), nullptr, Bytes(32, 0x43));
    Bytes data;
    // Opening with the wrong key succeeds. The difference shows at the lookup, where the other key
    // leads to a file name that does not exist, so the result is ItemNotFound and not Decode.
    EXPECT_EQ(other->copyData("one", "a", &data), KeychainStatus::ItemNotFound);

    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder()))
        if (e.path().filename().string().ends_with(".item")) files.push_back(e.path());
    // Stops the test before files[0] and files[1] are used if either file is missing.
    ASSERT_EQ(files.size(), 2u);
    // Swapping the two services' files: each is bound to its service.
    Bytes a = readBytes(files[0]), b = readBytes(files[1]);
    // files[0] receives the other file's bytes while files[1] keeps its own. Both were sealed with
    // the same key, so the service in the associated data is what makes the copy fail.
    std::ofstream(files[0], std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    // Which service owns files[0] depends on the order of the folder listing, so either read may
    // be the failing one. The || also matters for error: the second read is skipped once the first
    // gives Decode, which keeps the failed read's message for the check below.
    EXPECT_EQ(kc->copyData("one", "a", &data, "", &error) == KeychainStatus::Decode ||
                  kc->copyData("two", "a", &data, "", &error) == KeychainStatus::Decode,
              true);
    EXPECT_NE(error->localizedDescription().find("could not be decrypted"), std::string::npos);
    // One flipped bit anywhere.
    for (std::size_t i = 0; i < a.size(); i += 7) {
        // Starts from the original content each time, so one byte at a time is wrong. Steps of 7
        // reach every region: byte 0 is in the mark, 7 and 14 are in the nonce, 21 begins the
        // cipher text's share, and the 16-byte tag is hit at least twice.
        Bytes bad = a;
        bad[i] ^= 0x01;
        std::ofstream(files[0], std::ios::binary)
            .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
        // Both services are read, as the owner of files[0] is not known here; the other one may go
        // on reading normally.
        KeychainStatus s1 = kc->copyData("one", "a", &data);
        KeychainStatus s2 = kc->copyData("two", "a", &data);
        EXPECT_TRUE(s1 == KeychainStatus::Decode || s2 == KeychainStatus::Decode) << "byte " << i;
    }
}

// Four threads add 10 accounts each to one service, 40 in all. A write that overwrote another's
// change would leave fewer.
TEST_F(FileKeychainTest, SeveralObjectsShareAFolder) {
    auto first = Keychain::openFolder(folder());
    auto second = Keychain::openFolder(folder());
    ASSERT_TRUE(first && second);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Threads 1 and 3 use first, threads 0 and 2 use second, so the writes compete within
            // one object as well as between the two.
            auto& kc = t % 2 ? first : second;
            for (int i = 0; i < 10; ++i)
                kc->set(item("shared", "t" + std::to_string(t) + "-" + std::to_string(i), "v"));
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(first->accounts("shared").size(), 40u);
    // Removing through one object must be visible at once through the other, so neither may answer
    // from items it remembers.
    EXPECT_EQ(second->removeAll("shared"), KeychainStatus::Success);
    EXPECT_TRUE(first->accounts("shared").empty());
}

// A fresh folder opened at once by threads of this process and by other
// processes: all of them settle on the one device key in the file, so every
// write that reported success reads back after reopening, and no item file
// is left written under a key that lost.
TEST_F(FileKeychainTest, FirstOpensFromManyThreadsAndProcessesAgreeOnOneKey) {
    // A folder gets its key just once, so each round takes a new folder to have the race again;
    // many rounds make a rare bad order more likely to appear.
    constexpr int kThreads = 8;
    constexpr int kProcesses = 8;
    constexpr int kRounds = 20;
    const std::string service = "first-open";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::filesystem::path folder = dir / ("kc-" + std::to_string(round));
        // Every opener waits on the pipe until all are ready, then they go together.
        int gate[2];
        // Nobody writes to this pipe. A read on it waits until the last copy of the write end is
        // closed and then returns 0, which makes it a starting signal for threads and processes
        // together.
        ASSERT_EQ(::pipe(gate), 0);
        // Returns an empty string on success and the reason otherwise. A forked child cannot pass
        // a failed expectation to the parent's test, so it reduces this text to an exit code,
        // while the threads keep the text for the message.
        auto openAndWrite = [&](const std::string& account) {
            ErrorPtr error;
            auto kc = Keychain::openFolder(folder, &error);
            if (!kc) return std::string("open: ") + error->description();
            if (kc->set(item(service, account, "value-" + account), &error) != KeychainStatus::Success)
                return std::string("set: ") + error->description();
            return std::string();
        };
        auto waitAtGate = [&] {
            char c;
            // A result of 0 is the expected end of file and ends the loop; a read interrupted by a
            // signal is repeated, so a signal cannot start an opener early.
            while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
            }
        };
        std::vector<pid_t> children;
        for (int p = 0; p < kProcesses; ++p) {
            // The processes are forked before this round's threads start. A child has just the
            // forking thread, and a lock held by another thread at that moment would stay locked
            // in it for good.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            // The child closes its own copy of the write end first; holding it would keep the pipe
            // open and leave it waiting for itself. It leaves through _exit, so the test
            // framework's remaining work and exit handlers do not run a second time in the child.
            if (child == 0) {
                ::close(gate[1]);
                waitAtGate();
                ::_exit(openAndWrite("p" + std::to_string(p)).empty() ? 0 : 1);
            }
            children.push_back(child);
        }
        // Sized before the threads start, so each one writes its own element and needs no lock.
        std::vector<std::string> failures(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it. The locals captured by
            // reference stay valid, as the threads are joined within the round.
            threads.emplace_back([&, t] {
                waitAtGate();
                failures[t] = openAndWrite("t" + std::to_string(t));
            });
        }
        ::close(gate[1]);  // end of file for every reader: all go
        // Joined before the read end is closed, since a thread might still be waiting on that
        // descriptor.
        for (auto& thread : threads) thread.join();
        ::close(gate[0]);
        // Lists the accounts whose writers reported success. A writer that failed is reported by
        // its own expectation and not a second time as a missing item.
        std::vector<std::string> written;
        for (int t = 0; t < kThreads; ++t) {
            EXPECT_EQ(failures[t], "") << "thread " << t;
            if (failures[t].empty()) written.push_back("t" + std::to_string(t));
        }
        for (int p = 0; p < kProcesses; ++p) {
            int status = 0;
            ASSERT_EQ(::waitpid(children[p], &status, 0), children[p]);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << p;
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0) written.push_back("p" + std::to_string(p));
        }

        // Takes its key from the file as it finally stands. An item written under any other key
        // would be missing or unreadable here.
        auto reopened = Keychain::openFolder(folder);
        ASSERT_TRUE(reopened);
        for (const auto& account : written) {
            Bytes data;
            EXPECT_EQ(reopened->copyData(service, account, &data), KeychainStatus::Success) << account;
            EXPECT_EQ(data, bytesOf("value-" + account)) << account;
        }
        // File names depend on the key, so a writer with a different key would leave a second
        // .item file for the same service. The key and the lock file are the other entries allowed
        // to remain.
        int itemFiles = 0, otherFiles = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            const std::string name = entry.path().filename().string();
            if (entry.path().extension() == ".item")
                ++itemFiles;
            else if (name != "device.key" && name != ".lock")
                ++otherFiles;
        }
        EXPECT_EQ(itemFiles, 1);   // one service, under the one key
        EXPECT_EQ(otherFiles, 0);  // no temporary key file left behind
    }
}

TEST_F(FileKeychainTest, DefaultKeychainLivesInTheLibraryFolder) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");  // no Secret Service: the folder is the default
    // The root has to be set before the default is reset and asked for, since the default
    // keychain's folder is placed below it.
    AppFolders::setRoot(dir / "app");
    Keychain::setDefaultKeychain(nullptr);
    auto kc = Keychain::defaultKeychain();
    ASSERT_TRUE(kc->isAvailable());
    EXPECT_EQ(kc->set(item("s", "a", "b")), KeychainStatus::Success);
    EXPECT_TRUE(std::filesystem::exists(dir / "app" / "Library" / "Keychains" / "device.key"));
    // Once a usable default has been chosen, later calls return the same object.
    EXPECT_EQ(Keychain::defaultKeychain(), kc);

    // An unusable folder gives a keychain that says why, and is tried again later.
    Keychain::setDefaultKeychain(nullptr);
    ::chmod((dir / "app" / "Library" / "Keychains").c_str(), 0755);
    // Even for an unusable folder the result is an object and not null; the reason comes with the
    // first operation, as NotAvailable and a text naming the required mode.
    auto broken = Keychain::defaultKeychain();
    ErrorPtr error;
    Bytes data;
    EXPECT_EQ(broken->copyData("s", "a", &data, "", &error), KeychainStatus::NotAvailable);
    EXPECT_NE(error->localizedDescription().find("must be 0700"), std::string::npos);
    ::chmod((dir / "app" / "Library" / "Keychains").c_str(), 0700);
    // No reset comes before this call: an unusable default is not kept, and the item written at
    // the start is readable again.
    EXPECT_EQ(Keychain::defaultKeychain()->copyData("s", "a", &data), KeychainStatus::Success);

    auto memory = Keychain::inMemory();
    // A keychain set explicitly takes the place of the folder one, although that folder is usable
    // at this point.
    Keychain::setDefaultKeychain(memory);
    EXPECT_EQ(Keychain::defaultKeychain(), memory);
    // The default and the root belong to the whole process, so both are put back for the tests
    // that run after this one.
    Keychain::setDefaultKeychain(nullptr);
    AppFolders::setRoot({});
}

}  // namespace

}  // namespace keychain_test
