// Card fetch latency against the card sandbox on loopback, with a warm SDK
// session: sequential VantorCardManager requests (request key pair, card
// JWS signed with the device key, HTTPS GET on a kept-alive connection,
// mapping, ECDH and AES-CTR decryption, delivery on the main queue) against
// the same GET made by the curl command line, once with one curl process
// reusing its connection for every request and once with a new curl process
// per request, and once in turns with the SDK's fetches. Each benchmark
// reports p50 and p99 in milliseconds.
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

#include "cards/SdkAuthModels.h"
#include "cards/VantorCardManager.h"
#include "cards/detail/AuthUtil.h"
#include "cards/detail/CardClient.h"
#include "cards/detail/CardJWTGenerator.h"
#include "cards/detail/ES256Nonce.h"
#include "cards/detail/RequestKeyPair.h"
#include "cards/detail/SdkAuthClient.h"
#include "cards/detail/VantorCardConfigurationManager.h"
#include "cards/detail/VantorCardManagerInternals.h"
#include "cards/support/CardSandbox.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/Keychain.h"
#include "platform/storage/PropertyList.h"

using namespace cards::detail;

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
        std::string pattern = (std::filesystem::temp_directory_path() / "card-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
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

// The text in single quotes for the shell.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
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

// Where the time of one fetch goes, stage by stage, each timed on its own
// in the same iteration, along the manager's own path: the request key pair
// (both made on the spot, as a fetch did before pairs were prepared, and
// taken ready from the manager's queue, as a fetch does now), the card JWS
// (signed with the session's device key), the HTTP client's GET of the card
// with the same headers and its completion on the main queue, the part of it
// up to the transfer's end on the thread that read the answer (the worker, or
// the waiting main loop), the mapping of the answer's text to GetCardResponse,
// and the decryption with the request's key pair.
void BM_SdkCardFetchStages(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    auto session = VantorCardManagerInternals::authManager(*s.manager)->vantorSdkAuthSession();
    auto client = VantorCardManagerInternals::cardClient(*s.manager);
    const auto& requestKeys = VantorCardManagerInternals::requestKeys(*s.manager);
    std::string url = s.sandbox->url(CardClient::endPointForCard(kCardID, kIfi));
    std::vector<double> madeMs, takenMs, jwsMs, getMs, transferMs, mapMs, decryptMs;
    using Clock = std::chrono::steady_clock;
    auto since = [](Clock::time_point start) {
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        auto t = Clock::now();
        auto made = RequestKeyPair::generate();
        madeMs.push_back(since(t));
        // The pair the last iteration had prepared, as the next fetch finds it.
        VantorCardManagerInternals::preparedRequestKeyPair(*s.manager);
        t = Clock::now();
        auto requestKey = requestKeys->take();
        takenMs.push_back(since(t));
        requestKeys->prepareNext();
        if (!made || !requestKey) return state.SkipWithError("no request key pair");
        t = Clock::now();
        auto jws = CardJWTGenerator::generateJWTUsingCardID(
            kCardID, requestKey->base64PublicKey(), *session->clientPrivateKey(), 300,
            platform::Clock::shared()->date(), requestKey->takeSigningNonce());
        jwsMs.push_back(since(t));
        if (!jws) return state.SkipWithError("no JWS");

        platform::HTTPRequest request;
        request.method = "GET";
        request.url = url;
        request.headers.set("Authorization", "Bearer " + *session->authToken());
        request.headers.set("X-Orvo-JWS", *jws);
        request.headers.set("User-Agent", VantorCardManager::kUserAgent);
        std::shared_ptr<const platform::HTTPResponse> response;
        bool done = false;
        t = Clock::now();
        client->HTTPSessionManager()->send(std::move(request), platform::Queue::main(),
                                           [&](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr) {
                                               response = std::move(r);
                                               done = true;
                                           });
        platform::MainLoop::main()->runUntil([&] { return done; }, 30);
        getMs.push_back(since(t));
        if (!response || response->statusCode != 200) return state.SkipWithError("the card GET failed");
        transferMs.push_back(response->elapsedSeconds * 1000);

        t = Clock::now();
        std::string_view text(reinterpret_cast<const char*>(response->body.data()), response->body.size());
        auto card = std::static_pointer_cast<GetCardResponse>(
            ORVOJSONAdapter::modelOfClassFromJSONText(GetCardResponse::schema(), text, nullptr));
        mapMs.push_back(since(t));
        if (!card) return state.SkipWithError("the answer did not map");

        t = Clock::now();
        auto decrypted = VantorCardManagerInternals::decryptedCard(*card, *requestKey);
        decryptMs.push_back(since(t));
        if (!decrypted->decryptedData().isDictionary()) return state.SkipWithError("the card did not decrypt");
        state.SetIterationTime((takenMs.back() + jwsMs.back() + getMs.back() + mapMs.back() + decryptMs.back()) / 1000);
    }
    state.counters["keypair_made_p50_ms"] = percentile(madeMs, 0.5);
    state.counters["keypair_taken_p50_ms"] = percentile(takenMs, 0.5);
    state.counters["jws_p50_ms"] = percentile(jwsMs, 0.5);
    state.counters["http_get_p50_ms"] = percentile(getMs, 0.5);
    state.counters["transfer_p50_ms"] = percentile(transferMs, 0.5);
    state.counters["map_p50_ms"] = percentile(mapMs, 0.5);
    state.counters["decrypt_p50_ms"] = percentile(decryptMs, 0.5);
}
BENCHMARK(BM_SdkCardFetchStages)->Iterations(kRequests)->UseManualTime()->Unit(benchmark::kMillisecond);

// A cold fetch: a new manager with an empty keychain, so that one request
// registers a resource, opens a session and fetches the card, each on new
// connections. Run last, since it replaces the default keychain.
void BM_SdkColdCardFetch(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    std::vector<double> ms;
    for (auto _ : state) {
        platform::Keychain::setDefaultKeychain(platform::Keychain::inMemory());
        auto start = std::chrono::steady_clock::now();
        auto manager = VantorCardManager::make();
        bool done = false, success = false;
        manager->getCardWithCardID(
            kCardID, kIfi, std::string(CardSandbox::kTenantToken),
            [&](const VantorCardPtr& card) { done = true, success = card->decryptedData().isDictionary(); },
            [&](const platform::ErrorPtr&) { done = true; });
        platform::MainLoop::main()->runUntil([&] { return done; }, 30);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!success) return state.SkipWithError("a cold card fetch failed");
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}

// One curl process making transfers + 1 GETs of the card on one kept-alive
// connection, each writing its status and its own time_total.
std::string curlReusedCommand(Setup& s, int transfers) {
    std::string headers = s.writeCurlHeaders();
    std::string url = s.sandbox->url(CardClient::endPointForCard(kCardID, kIfi) + "?");
    std::ostringstream command;
    command << "curl -s --cacert " << cardtest::sandboxCertificates().caFile << " -H @" << headers
            << " -w '%{http_code} %{time_total}\\n'";
    // One more transfer than measured: the first one sets the connection up.
    for (int i = 0; i <= transfers; ++i) command << " -o /dev/null '" << url << "'";
    return command.str();
}

// Runs the command and adds the times of its transfers but the first, in
// milliseconds; false when one was answered with another status than 200.
bool curlTransferTimes(const std::string& command, std::vector<double>& ms) {
    std::istringstream lines(run(command));
    long code = 0;
    double seconds = 0;
    bool first = true;
    while (lines >> code >> seconds) {
        if (code != 200) return false;
        if (!first) ms.push_back(seconds * 1000);
        first = false;
    }
    return true;
}

// One curl process, kRequests transfers of the same GET on one kept-alive
// connection; each transfer's own time_total.
void BM_CurlCardFetchReused(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    const std::string command = curlReusedCommand(s, kRequests);
    std::vector<double> ms;
    for (auto _ : state) {
        if (!curlTransferTimes(command, ms)) return state.SkipWithError("curl got an answer other than 200");
        if (ms.size() != static_cast<std::size_t>(kRequests))
            return state.SkipWithError("curl did not run every request");
        double total = 0;
        for (double t : ms) total += t;
        state.SetIterationTime(total / 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_CurlCardFetchReused)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// The warm SDK fetch and curl reusing its connection, taken in turns so that
// both see the same machine: each round makes kRoundFetches SDK fetches,
// then runs one curl process making kRoundFetches + 1 transfers of the same
// GET on one kept-alive connection (the first sets the connection up and is
// not counted). Reports both sides' p50 and p99 and their ratios.
constexpr int kRounds = 10;
constexpr int kRoundFetches = 30;

void BM_SdkAgainstCurlInTurns(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    const std::string command = curlReusedCommand(s, kRoundFetches);
    std::vector<double> sdkMs, curlMs;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            for (int i = 0; i < kRoundFetches; ++i) {
                auto start = std::chrono::steady_clock::now();
                if (!s.fetchOnce()) return state.SkipWithError("a card fetch failed");
                sdkMs.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
            }
            if (!curlTransferTimes(command, curlMs)) return state.SkipWithError("curl got an answer other than 200");
        }
        if (curlMs.size() != sdkMs.size()) return state.SkipWithError("curl did not run every request");
        state.SetIterationTime(0.001 * percentile(sdkMs, 0.5));
    }
    state.counters["sdk_p50_ms"] = percentile(sdkMs, 0.50);
    state.counters["sdk_p99_ms"] = percentile(sdkMs, 0.99);
    state.counters["curl_p50_ms"] = percentile(curlMs, 0.50);
    state.counters["curl_p99_ms"] = percentile(curlMs, 0.99);
    state.counters["p50_ratio"] = percentile(sdkMs, 0.50) / percentile(curlMs, 0.50);
    state.counters["p99_ratio"] = percentile(sdkMs, 0.99) / percentile(curlMs, 0.99);
}
BENCHMARK(BM_SdkAgainstCurlInTurns)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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

// A cold fetch made by curl, for comparison with the SDK's: each iteration is
// one shell running three curl processes, each on a new connection, making
// the SDK's three calls: registering a resource, opening a session, and the
// card GET with that session's token. The session is opened for a resource
// registered beforehand with the benchmark's own device key (curl cannot do
// the key agreement), with auth data the benchmark prepared for a rising
// nonce; the card JWS is prepared once. Timed from outside.
constexpr int kColdRequests = 50;

std::optional<std::string> modelJSON(const ORVOModel& model) {
    return platform::json::write(ORVOJSONAdapter::JSONDictionaryFromModel(model, nullptr));
}

void BM_CurlColdCardFetch(benchmark::State& state) {
    auto& s = setup();
    if (!s.ok) return state.SkipWithError("the card sandbox or the warm-up failed");
    auto deviceKey = ORVOECKeyPair::generateKeyPair();
    auto requestKey = ORVOECKeyPair::generateKeyPair();
    if (!deviceKey || !requestKey) return state.SkipWithError("no key pairs");
    auto agent = std::make_shared<SdkAgentInfo>(*WDXAgentInfo::defaultAgentInfo());
    CreateResourceRequest resource;
    resource.tenantId = Value(CardSandbox::kTenantID);
    resource.storeAppId = Value(CardSandbox::kStoreAppID);
    resource.sdkName = Value(CardSandbox::kSDKName);
    resource.apiKey = Value(CardSandbox::kAPIKey);
    resource.tenantToken = CardSandbox::kTenantToken;
    resource.userAgent = agent;
    resource.publicKeyContainer =
        std::make_shared<ClientPublicKeyContainer>(*deviceKey->publicKey()->base64EncodedString(), "EC");
    auto resourceBody = modelJSON(resource);
    if (!resourceBody) return state.SkipWithError("the resource request did not encode");
    auto write = [&](const std::string& name, const std::string& text) {
        std::string path = (s.folder / name).string();
        std::ofstream(path) << text;
        chmod(path.c_str(), 0600);
        return path;
    };
    const std::string ca = cardtest::sandboxCertificates().caFile;
    const std::string post = "curl -s --cacert " + ca + " -H 'Content-Type: application/json' --data-binary @";
    const std::string resourceURL = s.sandbox->url(SdkAuthClient::kResourceEndPoint);
    const std::string sessionURL = s.sandbox->url(SdkAuthClient::kSessionEndPoint);
    std::string resourcePath = write("resource.json", *resourceBody);

    // The resource the sessions are opened for.
    Value registered = platform::json::parse(run(post + resourcePath + " '" + resourceURL + "'"));
    Value jid = registered["resourceJid"];
    Value dhKey = registered["dhPublicKey"];
    auto serviceKey = dhKey.isString() ? AuthUtil::parsedBase64EncodedPublicKey(dhKey.stringRef()) : nullptr;
    if (!jid.isString() || !serviceKey) return state.SkipWithError("the resource registration failed");
    auto jws =
        CardJWTGenerator::generateJWTUsingCardID(kCardID, *requestKey->publicKey()->base64EncodedString(),
                                                 *deviceKey->privateKey(), 300, platform::Clock::shared()->date());
    if (!jws) return state.SkipWithError("no card JWS");
    std::string jwsPath = write("jws", *jws);
    const std::string cardURL = s.sandbox->url(CardClient::endPointForCard(kCardID, kIfi));
    std::int64_t nonce = static_cast<std::int64_t>(platform::Clock::shared()->date().secondsSince1970);

    std::vector<double> ms;
    for (auto _ : state) {
        CreateSessionRequest session;
        session.tenantId = resource.tenantId;
        session.storeAppId = resource.storeAppId;
        session.sdkName = resource.sdkName;
        session.apiKey = resource.apiKey;
        session.userAgent = agent;
        session.authData = AuthUtil::generateAuthDataUsingUserSessionJID(jid.stringRef(), ++nonce,
                                                                         *deviceKey->privateKey(), *serviceKey);
        auto sessionBody = modelJSON(session);
        if (!session.authData || !sessionBody) return state.SkipWithError("no session request");
        std::string sessionPath = write("session.json", *sessionBody);
        // The token goes from the session's answer to a 0600 header file
        // through shell builtins only, never onto a command line.
        std::string script = post + resourcePath + " -o /dev/null '" + resourceURL + "' && T=$(" + post + sessionPath +
                             " '" + sessionURL + "' | sed -n 's/.*\"authToken\":\"\\([^\"]*\\)\".*/\\1/p') && " +
                             "umask 077 && printf 'Authorization: Bearer %s\\nX-Orvo-JWS: %s\\n' \"$T\" \"$(cat " +
                             jwsPath + ")\" > " + (s.folder / "cold-headers").string() + " && curl -s --cacert " + ca +
                             " -H @" + (s.folder / "cold-headers").string() + " -o /dev/null -w '%{http_code}' '" +
                             cardURL + "'";
        auto start = std::chrono::steady_clock::now();
        std::string code = run("bash -c " + shellQuoted(script));
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (code != "200") return state.SkipWithError("curl's cold fetch did not get the card");
        state.SetIterationTime(seconds);
        ms.push_back(seconds * 1000);
    }
    report(state, ms);
}
BENCHMARK(BM_CurlColdCardFetch)->Iterations(kColdRequests)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SdkColdCardFetch)->Iterations(kColdRequests)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
