// The private key's buffer is zero when it is let go: this program replaces
// the global allocation functions to look at a watched buffer at the moment
// it is freed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "security/ORVOECKeyPair.h"

namespace {

std::atomic<const void*> gWatched{nullptr};
std::atomic<std::size_t> gWatchedLength{0};
std::atomic<int> gWatchedFrees{0};
std::atomic<bool> gWatchedWasZero{false};

void inspect(void* p) {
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

}  // namespace
