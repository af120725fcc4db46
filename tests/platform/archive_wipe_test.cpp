// Archives of sessions carry private keys and tokens. Every block the
// process frees while an archive is written or read is searched for them
// before it goes back to the allocator (free and realloc are replaced in
// this test program; realloc always moves while a search is on, so a
// growing buffer counts too): none may hold them.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstring>

#include "platform/storage/KeyedArchiver.h"
#include "support/Skip.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CS_ALLOCATOR_REPLACED 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CS_ALLOCATOR_REPLACED 0
#else
#define CS_ALLOCATOR_REPLACED 1
#endif
#else
#define CS_ALLOCATOR_REPLACED 1
#endif

using namespace platform;

namespace {

// Markers no other data of the process holds.
constexpr char kKeyMarker[] = "\x9c\x13\x5e\xa7 private key marker \x01\xfe";
constexpr char kTokenMarker[] = "token-marker-7f3a9b1c5d2e8f4a6b0c";

std::atomic<bool> gSearching{false};
std::atomic<int> gKeyBlocks{0};
std::atomic<int> gTokenBlocks{0};

}  // namespace

#if CS_ALLOCATOR_REPLACED
extern "C" {
void* __libc_malloc(std::size_t size);
void __libc_free(void* p);
void* __libc_realloc(void* p, std::size_t size);

static void searchFreedBlock(void* p) {
    const std::size_t size = malloc_usable_size(p);
    if (memmem(p, size, kKeyMarker, sizeof kKeyMarker - 1)) gKeyBlocks.fetch_add(1);
    if (memmem(p, size, kTokenMarker, sizeof kTokenMarker - 1)) gTokenBlocks.fetch_add(1);
}

void free(void* p) {
    if (p && gSearching.load(std::memory_order_relaxed)) searchFreedBlock(p);
    __libc_free(p);
}

void* realloc(void* p, std::size_t size) {
    if (!p || size == 0 || !gSearching.load(std::memory_order_relaxed)) return __libc_realloc(p, size);
    void* moved = __libc_malloc(size);
    if (!moved) return nullptr;
    std::memcpy(moved, p, std::min(size, malloc_usable_size(p)));
    searchFreedBlock(p);
    __libc_free(p);
    return moved;
}
}
#endif

namespace {

// A session record as the card layer keeps one: a device key, a token and
// a certificate text large enough that the writer's buffer has to grow.
class Session : public Object, public KeyedCoding {
public:
    Bytes privateKey;
    std::string token;
    std::string certificate;

    std::string className() const override { return "Session"; }
    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encodeObject(Value(privateKey), "privateKey");
        coder.encodeObject(Value(token), "token");
        coder.encodeObject(Value(certificate), "certificate");
    }
    bool initWithCoder(KeyedUnarchiver& coder) override {
        privateKey = coder.decodeData("privateKey").value_or(Bytes{});
        token = coder.decodeString("token").value_or("");
        certificate = coder.decodeString("certificate").value_or("");
        return !coder.error();
    }
};

struct Search {
    Search() {
        gKeyBlocks = 0;
        gTokenBlocks = 0;
        gSearching = true;
    }
    ~Search() { gSearching = false; }
};

TEST(ArchiveWipeTest, NoFreedBlockHoldsTheKeyOrTheToken) {
    if (!CS_ALLOCATOR_REPLACED) CS_SKIP_BUILD("a sanitizer owns the allocator in this build");
    for (auto format : {PropertyList::Format::Binary, PropertyList::Format::XML}) {
        SCOPED_TRACE(format == PropertyList::Format::Binary ? "binary" : "XML");
        auto session = std::make_shared<Session>();
        session->privateKey.assign(kKeyMarker, kKeyMarker + sizeof kKeyMarker - 1);
        session->token = kTokenMarker;
        session->certificate = std::string(9000, 'c');

        std::optional<Bytes> archive;
        {
            Search search;
            archive = KeyedArchiver::archivedData(Value(session), nullptr, format);
            gSearching = false;
            ASSERT_TRUE(archive);
            EXPECT_EQ(gKeyBlocks.load(), 0) << "blocks freed with the key while archiving";
            EXPECT_EQ(gTokenBlocks.load(), 0) << "blocks freed with the token while archiving";
        }
        if (format == PropertyList::Format::XML) continue;  // XML holds the key in base64, not as bytes
        std::shared_ptr<Session> back;
        {
            Search search;
            back = KeyedUnarchiver::unarchivedObjectOfClass<Session>(*archive);
            gSearching = false;
            ASSERT_TRUE(back);
            EXPECT_EQ(gKeyBlocks.load(), 0) << "blocks freed with the key while reading the archive";
            EXPECT_EQ(gTokenBlocks.load(), 0) << "blocks freed with the token while reading the archive";
        }
        EXPECT_EQ(back->privateKey, session->privateKey);
        EXPECT_EQ(back->token, session->token);
    }
}

}  // namespace
