// Secrets are zero when they are let go: this program replaces the global
// allocation functions to look at a watched buffer at the moment it is
// freed, or to search every freed block for a secret's bytes.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/core/SecretBytes.h"
#include "security/ORVOECKeyPair.h"
#include "security/ORVOSecureStore.h"
#include "support/KeyManagerHarness.h"

namespace {

std::atomic<const void*> gWatched{nullptr};
std::atomic<std::size_t> gWatchedLength{0};
std::atomic<int> gWatchedFrees{0};
std::atomic<bool> gWatchedWasZero{false};

// While set, every freed block is searched for these bytes.
std::atomic<const unsigned char*> gNeedle{nullptr};
std::atomic<std::size_t> gNeedleLength{0};
std::atomic<int> gFreedHoldingNeedle{0};

void search(void* p) {
    const unsigned char* needle = gNeedle.load();
    if (!p || !needle) return;
    const std::size_t size = malloc_usable_size(p);
    const auto* block = static_cast<const unsigned char*>(p);
    const std::size_t n = gNeedleLength.load();
    if (size >= n && std::search(block, block + size, needle, needle + n) != block + size) ++gFreedHoldingNeedle;
}

void inspect(void* p) {
    search(p);
    if (p && p == gWatched.load()) {
        const auto* bytes = static_cast<const unsigned char*>(p);
        bool zero = true;
        for (std::size_t i = 0; i < gWatchedLength.load(); ++i) {
            zero = zero && bytes[i] == 0;
        }
        gWatchedWasZero = zero;
        ++gWatchedFrees;
        gWatched = nullptr;
    }
}

void watch(const platform::Bytes& buffer) {
    gWatchedFrees = 0;
    gWatchedWasZero = false;
    gWatchedLength = buffer.size();
    gWatched = buffer.data();
}

}  // namespace

void* operator new(std::size_t size) {
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    inspect(p);
    std::free(p);
}
// Every other plain form too, so that whatever a library allocates with one
// form and frees with another stays malloc/free on both sides (the security
// tests share one program, and sanitizers check that the pairs match).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size ? size : 1); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete[](void* p) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    inspect(p);
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    inspect(p);
    std::free(p);
}

namespace {

TEST(ErasablePrivateKeyTest, BufferIsZeroWhenTheKeyIsReleased) {
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    platform::Bytes der = pair->privateKey()->privateKeyData();
    const void* taken = der.data();
    auto key = ORVOErasablePrivateKey::make(std::move(der));
    // The key uses the caller's buffer in place.
    ASSERT_EQ(static_cast<const void*>(key->privateKeyData().data()), taken);
    watch(key->privateKeyData());
    key.reset();
    EXPECT_EQ(gWatchedFrees.load(), 1);
    EXPECT_TRUE(gWatchedWasZero.load());
}

TEST(ErasablePrivateKeyTest, ReplacedBytesAreZeroedBeforeTheyAreLetGo) {
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    auto key = pair->privateKey();
    watch(key->privateKeyData());
    key->setPrivateKeyData(platform::Bytes(121, 0x5A));
    EXPECT_EQ(gWatchedFrees.load(), 1);
    EXPECT_TRUE(gWatchedWasZero.load());
}

TEST(SecretBytesTest, EveryBufferIsZeroWhenLetGo) {
    platform::SecretBytes secret(platform::Bytes(48, 0xA5));
    watch(secret.bytes());
    platform::SecretBytes copy = secret;  // a buffer of its own
    secret.clear();
    EXPECT_EQ(gWatchedFrees.load(), 1);
    EXPECT_TRUE(gWatchedWasZero.load());

    watch(copy.bytes());
    copy.resize(4096);  // moves to a larger buffer; the old one is wiped
    EXPECT_EQ(gWatchedFrees.load(), 1);
    EXPECT_TRUE(gWatchedWasZero.load());
    EXPECT_EQ(copy[0], 0xA5);
    EXPECT_EQ(copy[47], 0xA5);
    EXPECT_EQ(copy[48], 0);

    platform::SecretBytes moved = std::move(copy);
    EXPECT_TRUE(copy.empty());
    watch(moved.bytes());
    { platform::SecretBytes gone = std::move(moved); }
    EXPECT_EQ(gWatchedFrees.load(), 1);
    EXPECT_TRUE(gWatchedWasZero.load());
}

class SecretCopiesTest : public keytest::KeyManagerFixture {};

// A secret written to the secure store and read back, and a private key
// stored there, leave no freed block holding them: every copy on the way
// (queue hops, the master key's copies, the private scalar) was wiped.
TEST_F(SecretCopiesTest, TheSecureStoreWipesEveryCopyOfItsSecrets) {
    auto manager = makeManager();
    auto store = ORVOSecureStore::create(credentials_, manager);
    const platform::Bytes secret = {0x53, 0x9e, 0x11, 0xc4, 0x7a, 0x02, 0xee, 0x61,
                                    0x3b, 0xd8, 0x90, 0x45, 0x1f, 0xa7, 0x2c, 0x88};
    auto pair = ORVOECKeyPair::generateKeyPair();
    ASSERT_TRUE(pair);
    platform::Bytes scalar = pair->privateKey()->slicedPrivateKeyData().value();
    // Searched for: the payload, then the private scalar.
    unsigned char needles[2][16];
    std::memcpy(needles[0], secret.data(), 16);
    std::memcpy(needles[1], scalar.data() + 8, 16);
    platform::secureWipe(scalar);

    for (int round = 0; round < 2; ++round) {
        gFreedHoldingNeedle = 0;
        gNeedleLength = 16;
        gNeedle = needles[round];
        std::atomic<bool> written{false};
        if (round == 0) {
            store->setData(secret, "item", [&](const platform::ErrorPtr& e) {
                EXPECT_FALSE(e);
                written = true;
            });
        } else {
            store->setPrivateKey(pair->privateKey(), [&](const platform::ErrorPtr& e) {
                EXPECT_FALSE(e);
                written = true;
            });
        }
        ASSERT_TRUE(pumpUntil([&] { return written.load(); }));
        if (round == 0) {
            std::atomic<bool> read{false};
            store->dataForKey("item", false, [&](const platform::ErrorPtr& e, const std::optional<platform::Bytes>& d) {
                EXPECT_FALSE(e);
                EXPECT_TRUE(d && *d == secret);
                read = true;
            });
            ASSERT_TRUE(pumpUntil([&] { return read.load(); }));
        }
        store->serialQueue()->waitUntilAllOperationsAreFinished();
        pump();
        gNeedle = nullptr;
        EXPECT_EQ(gFreedHoldingNeedle.load(), 0) << (round == 0 ? "payload" : "private scalar");
    }
    store.reset();
    manager.reset();
    pump();
}

}  // namespace
