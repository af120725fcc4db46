// Card fetch latency against the card sandbox on loopback, with a warm SDK
// session: sequential VantorCardManager requests (request key pair, card
// JWS signed with the device key, HTTPS GET on a kept-alive connection,
// mapping, ECDH and AES-CTR decryption, delivery on the main queue) against
// the same GET made by the curl command line, once with one curl process
// reusing its connection for every request and once with a new curl process
// per request. Each benchmark reports p50 and p99 in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "cards/CardClient.h"
#include "cards/VantorCardManager.h"
#include "cards/detail/CardJWTGenerator.h"
#include "cards/detail/VantorCardConfigurationManager.h"
#include "cards/detail/VantorCardManagerInternals.h"
#include "cards/support/CardSandbox.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/PropertyList.h"

using cardtest::CardSandbox;
using platform::Dictionary;
using platform::Value;

namespace {

constexpr int kRequests = 300;
constexpr std::int64_t kIfi = 7;
const char* const kCardID = "bench-card";

// One sandbox and one warm card manager for the whole run.
struct Setup {
    std::unique_ptr<CardSandbox> sandbox;
    std::filesystem::path folder;
    std::shared_ptr<VantorCardManager> manager;
    bool ok = false;

    Setup() {
        sandbox = std::make_unique<CardSandbox>();
        if (!sandbox->isRunning()) return;
        platform::HTTPClientConfiguration::setDefaultConfiguration(CardSandbox::clientConfiguration());
        platform::Keychain::setDefaultKeychain(platform::Keychain::inMemory());
        char pattern[] = "/tmp/card-bench-XXXXXX";
        if (!mkdtemp(pattern)) return;
        folder = pattern;
        Dictionary info{{"CFBundleIdentifier", Value("com.example.bench")}, {"TrelvaneSdk", Value("CardSdk")}};
        Dictionary sdk{{"tenantId", Value(CardSandbox::kTenantID)}, {"storeAppId", Value(CardSandbox::kStoreAppID)},
                       {"sdkName", Value(CardSandbox::kSDKName)},   {"apiKey", Value(CardSandbox::kAPIKey)},
                       {"sdkAuthUrl", Value(sandbox->url("/"))},    {"cardsUrl", Value(sandbox->url("/"))}};
        platform::PropertyList::writeFile(folder / "Info.plist", Value(info), platform::PropertyList::Format::XML);
        platform::PropertyList::writeFile(folder / "CardSdk.plist", Value(sdk), platform::PropertyList::Format::XML);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(folder));
        manager = VantorCardManager::make();
        ok = manager && fetchOnce();  // warms the session and the connection
    }
    ~Setup() {
        manager.reset();
        std::error_code ignored;
        if (!folder.empty()) std::filesystem::remove_all(folder, ignored);
    }

    bool fetchOnce() {
        bool done = false;
        bool success = false;
        manager->getCardWithCardID(
            kCardID, kIfi, std::string(CardSandbox::kTenantToken),
            [&](const VantorCardPtr& card) { done = true, success = card->decryptedData().isDictionary(); },
            [&](const platform::ErrorPtr&) { done = true; });
        platform::MainLoop::main()->runUntil([&] { return done; }, 30);
        return success;
    }

    // Writes the headers of one valid card request (the warm session's token
    // and a card JWS) to a 0600 file for curl, so they never show on a command line.
    std::string writeCurlHeaders() {
        auto session = VantorCardManagerInternals::authManager(*manager)->vantorSdkAuthSession();
        auto requestKey = ORVOECKeyPair::generateKeyPair();
        if (!session || !requestKey) return {};
        auto jws = CardJWTGenerator::generateJWTUsingCardID(kCardID, *requestKey->publicKey()->base64EncodedString(),
                                                            *session->clientPrivateKey(), 300,
                                                            platform::Clock::shared()->date());
        std::string path = (folder / "headers").string();
        std::ofstream out(path);
        chmod(path.c_str(), 0600);
        out << "Authorization: Bearer " << *session->authToken() << "\n"
            << "X-Orvo-JWS: " << jws.value_or("") << "\n";
        return path;
    }
};

Setup& setup() {
    static Setup s;
    return s;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

void report(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["p50_ms"] = percentile(ms, 0.50);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["requests"] = static_cast<double>(ms.size());
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

void BM_SdkCardFetch(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (!s.fetchOnce()) return state.SkipWithError("a card fetch failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_SdkCardFetch)->Iterations(kRequests)->UseManualTime()->Unit(benchmark::kMillisecond);

// The card client alone with one prepared set of headers: the HTTP stack
// (request building, TLS on a kept-alive connection, JSON mapping, delivery
// on the main queue) without key generation, signing or decryption.
void BM_CardClientFetch(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    auto session = VantorCardManagerInternals::authManager(*s.manager)->vantorSdkAuthSession();
    auto requestKey = ORVOECKeyPair::generateKeyPair();
    auto jws =
        CardJWTGenerator::generateJWTUsingCardID(kCardID, *requestKey->publicKey()->base64EncodedString(),
                                                 *session->clientPrivateKey(), 300, platform::Clock::shared()->date());
    ORVOHTTPHeaders headers = {{"Authorization", "Bearer " + *session->authToken()}, {"X-Orvo-JWS", *jws}};
    auto client = VantorCardManagerInternals::cardClient(*s.manager);
    std::vector<double> ms;
    for (auto _ : state) {
        bool done = false, ok = false;
        auto start = std::chrono::steady_clock::now();
        client->getCardWithCardID(
            kCardID, kIfi, headers, [&](const GetCardResponsePtr&) { done = ok = true; },
            [&](const platform::ErrorPtr&) { done = true; });
        platform::MainLoop::main()->runUntil([&] { return done; }, 30);
        if (!ok) return state.SkipWithError("a card fetch failed");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_CardClientFetch)->Iterations(kRequests)->UseManualTime()->Unit(benchmark::kMillisecond);

// One curl process, kRequests transfers of the same GET on one kept-alive
// connection; each transfer's own time_total.
void BM_CurlCardFetchReused(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    std::string headers = s.writeCurlHeaders();
    std::string url = s.sandbox->url(CardClient::endPointForCard(kCardID, kIfi) + "?");
    std::ostringstream command;
    command << "curl -s --cacert " << cardtest::sandboxCertificates().caFile << " -H @" << headers
            << " -w '%{http_code} %{time_total}\\n'";
    // One more transfer than measured: the first one sets the connection up.
    for (int i = 0; i <= kRequests; ++i) command << " -o /dev/null '" << url << "'";
    std::vector<double> ms;
    for (auto _ : state) {
        std::istringstream lines(run(command.str()));
        long code = 0;
        double seconds = 0, total = 0;
        bool first = true;
        while (lines >> code >> seconds) {
            if (code != 200) return state.SkipWithError("curl got an answer other than 200");
            if (first) {
                first = false;
                continue;
            }
            ms.push_back(seconds * 1000);
            total += seconds;
        }
        if (ms.size() != static_cast<std::size_t>(kRequests))
            return state.SkipWithError("curl did not run every request");
        state.SetIterationTime(total);
    }
    report(state, ms);
}
BENCHMARK(BM_CurlCardFetchReused)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A new curl process (and connection) per request, timed from outside.
void BM_CurlCardFetchPerProcess(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    std::string headers = s.writeCurlHeaders();
    std::string url = s.sandbox->url(CardClient::endPointForCard(kCardID, kIfi) + "?");
    std::string command = "curl -s --cacert " + cardtest::sandboxCertificates().caFile + " -H @" + headers +
                          " -o /dev/null -w '%{http_code}' '" + url + "'";
    std::vector<double> ms;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        if (run(command) != "200") return state.SkipWithError("curl got an answer other than 200");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_CurlCardFetchPerProcess)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
