// Property lists, keyed archives and keychain reads on typical sizes.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "platform/storage/Keychain.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/PropertyList.h"

using namespace platform;

namespace {

// A store-sized dictionary: 1000 entries of mixed values.
Value storeLike() {
    Dictionary d;
    for (int i = 0; i < 1000; ++i) {
        // Five kinds of value per entry: integer, string, real, boolean and raw bytes. Entry 3
        // holds 3, "item-3", 3.75, false and 32 bytes of value 3. The cast keeps the low eight
        // bits, so the blob of entry 256 is zeros again.
        Dictionary entry{{"id", Value(i)},
                         {"name", Value("item-" + std::to_string(i))},
                         {"price", Value::real(i * 1.25)},
                         {"flag", Value(i % 2 == 0)},
                         {"blob", Value(Bytes(32, static_cast<std::uint8_t>(i)))}};
        d.set("key" + std::to_string(i), Value(std::move(entry)));
    }
    return Value(std::move(d));
}

void BM_PlistWrite(benchmark::State& state) {
    Value v = storeLike();
    // Argument 0 selects binary and 1 selects XML; the results are labelled xml:0 and xml:1.
    auto format = state.range(0) ? PropertyList::Format::XML : PropertyList::Format::Binary;
    for (auto _ : state) benchmark::DoNotOptimize(PropertyList::write(v, format));
}
BENCHMARK(BM_PlistWrite)->Arg(0)->Arg(1)->ArgName("xml");

void BM_PlistRead(benchmark::State& state) {
    auto format = state.range(0) ? PropertyList::Format::XML : PropertyList::Format::Binary;
    // Written once ahead of the loop, so the timing covers reading alone. The result is
    // dereferenced unchecked, so the write has to succeed.
    Bytes data = *PropertyList::write(storeLike(), format);
    for (auto _ : state) benchmark::DoNotOptimize(PropertyList::read(data));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_PlistRead)->Arg(0)->Arg(1)->ArgName("xml");

class Session : public Object, public KeyedCoding {
public:
    std::string token = std::string(200, 't');
    std::string sessionId = "0F3B6A2C-8D1E-4C35-9B7A-1E2D3C4B5A69";
    Date expires = Date{1700000000};
    Bytes key = Bytes(65, 4);
    std::string className() const override { return "SdkAuthSession"; }
    // These key strings have to match the ones in initWithCoder, which looks the values up by
    // them.
    void encodeWithCoder(KeyedArchiver& c) const override {
        c.encodeObject(Value(token), "token");
        c.encodeObject(Value(sessionId), "sessionId");
        c.encodeObject(Value(expires), "expires");
        c.encodeObject(Value(key), "key");
    }
    // A field the decoder gives no value for becomes empty and the result stays true, so an absent
    // field doesn't fail the decoding.
    bool initWithCoder(KeyedUnarchiver& c) override {
        token = c.decodeString("token").value_or("");
        sessionId = c.decodeString("sessionId").value_or("");
        expires = c.decodeDate("expires").value_or(Date{});
        key = c.decodeData("key").value_or(Bytes{});
        return true;
    }
};

void BM_KeyedArchiveRoundTrip(benchmark::State& state) {
    auto session = std::make_shared<Session>();
    for (auto _ : state) {
        // Archiving and unarchiving both sit inside the loop: one iteration costs the two
        // together.
        auto data = KeyedArchiver::archivedData(Value(session));
        benchmark::DoNotOptimize(KeyedUnarchiver::unarchivedObjectOfClass<Session>(*data));
    }
}
BENCHMARK(BM_KeyedArchiveRoundTrip);

void BM_KeychainFileRead(benchmark::State& state) {
    // The process id keeps the folders of concurrent runs apart.
    auto folder = std::filesystem::temp_directory_path() / ("cs-bench-kc-" + std::to_string(::getpid()));
    auto kc = Keychain::openFolder(folder);
    for (int i = 0; i < state.range(0); ++i) kc->set(KeychainItem{"store", "key" + std::to_string(i), Bytes(64, 1)});
    Bytes out;
    // The same key is read with 8 and with 256 items stored, so a difference between the two comes
    // from the item count.
    for (auto _ : state) benchmark::DoNotOptimize(kc->copyData("store", "key0", &out));
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KeychainFileRead)->Arg(8)->Arg(256);

}  // namespace

BENCHMARK_MAIN();
