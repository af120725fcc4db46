// Echo round trips through the page bridge.
// - Through the deterministic test engine: the page's request (as the top
//   frame's wrapper posts it, the request as JSON text) reaches the bridge,
//   is read into the request record, goes through the plug-in manager to the
//   echo plug-in, and the reply is written and evaluated on the main queue;
//   the listener's INFO line and log notification included (stderr goes to
//   /dev/null while it runs).
// - The anchor, in the same run: a bare JSON parse of the same request text
//   and a JSON write of the same reply text, nothing else; also with the
//   request read in place, as the bridge reads it.
// - Both count the CPU time of the whole process (the bridge's log writer
//   and log notification queue included), beside the wall time.
// - Through WebKitGTK (only with a display: run under xvfb-run with
//   WEBKIT_DISABLE_COMPOSITING_MODE=1): a loopback https page sends the next
//   request from each reply's callback; the page times 2,000 round trips
//   and the benchmark reports round trips per second. Then a page that
//   posts 100,000 requests at once: the time until all are answered and
//   the host's peak memory. The engine's loop
//   (WebEngine::runUntil) polls GTK and the main queue and naps 2 ms when
//   both are idle, which bounds what this figure can show.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/resource.h>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "platform/ui/web/TestWebEngine.h"
#include "platform/ui/web/WebKitEngine.h"
#include "support/LoopbackCertificate.h"
#include "webapps/bridge/ORVOBridge.h"
#include "webapps/plugins/ORVOBuiltInPlugins.h"
#include "webapps/plugins/ORVOJSPluginManager.h"

using namespace platform;
using namespace platform::ui::web;

namespace {

constexpr int kRoundTrips = 10'000;
const char* const kRequest = R"({"callbackId":7,"service":"EchoService","action":"echo","args":"{}"})";
const char* const kReply = R"([{"callbackId":"7","isSuccess":true,"arg":{"ping":"pong"}}])";

struct NoFiles : ORVOBridgeFileSource {
    std::optional<Bytes> dataForFileAtLocalFilePath(const std::string& path) override {
        std::ifstream in(path, std::ios::binary);
        if (!in) return std::nullopt;
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void fileDataForFileWithURL(const Url&, bool, Completion completion) override { completion(nullptr, std::nullopt); }
};

std::string tokenOf(const std::vector<UserScript>& scripts) {
    const std::string& source = scripts.front().source;
    auto at = source.find("var token = \"") + 13;
    return source.substr(at, 32);
}

// Keeps stderr (the listener's INFO lines) away from the terminal.
struct QuietStderr {
    int saved = dup(2);
    QuietStderr() {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr() {
        dup2(saved, 2);
        close(saved);
    }
};

// The bridge on the deterministic test engine with the echo plug-in, and the
// message the top frame's wrapper posts for one request.
struct EchoRig {
    std::shared_ptr<TestWebEngine> engine = TestWebEngine::make();
    std::shared_ptr<ORVOJSPluginManager> plugins = std::make_shared<ORVOJSPluginManager>();
    std::shared_ptr<ORVOBridge> bridge;
    Value body;
    FrameInfo mainFrame;
    const std::string handler = "_orvoNative";

    EchoRig() {
        plugins->registerPlugin(std::make_shared<ORVOEchoPlugin>());
        auto e = engine;
        bridge = ORVOBridge::make(plugins, nullptr, std::make_shared<NoFiles>(), [e] { return e; });
        bridge->setPageURL("https://apps.example/page");
        bridge->webView();
        engine->loadURL("https://apps.example/page");
        engine->completeLoad();
        Dictionary envelope;
        envelope.set("orvoFrameToken", Value(tokenOf(engine->userScripts())));
        envelope.set("body", Value(kRequest));
        body = Value(std::move(envelope));
        // What postMessageFromMainFrame passes, made once: the engine's own
        // parse of its URL is no part of the bridge's work.
        mainFrame = FrameInfo{true, originOfURL(engine->url())};
    }
    void roundTrips(int count) {
        // The engine records every script; only the last round's are kept.
        engine->clearEvaluatedScripts();
        for (int i = 0; i < count; ++i) {
            engine->postMessage(handler, body, mainFrame);
            MainLoop::main()->runOnce();
        }
    }
    bool lastReplyIsTheEcho() const {
        return engine->evaluatedScripts().back() ==
               std::string("setTimeout(window.orvoBridge.callbacksFromNative, 0, ") + kReply + ")";
    }
};

void BM_EchoRoundTrips_TestEngine(benchmark::State& state) {
    EchoRig rig;
    QuietStderr quiet;
    for (auto _ : state) rig.roundTrips(kRoundTrips);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(double(kRoundTrips) * double(state.iterations()), benchmark::Counter::kIsRate);
    if (!rig.lastReplyIsTheEcho()) state.SkipWithError("unexpected reply");
}
BENCHMARK(BM_EchoRoundTrips_TestEngine)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The anchor: the request text read by `readRequest`, and the reply text
// written from its value, nothing else.
template <class ReadRequest>
void bareRoundTrips(benchmark::State& state, ReadRequest readRequest) {
    Value reply = json::parse(kReply);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < kRoundTrips; ++i) {
            readRequest();
            auto text = json::write(reply);
            bytes += text->size();
        }
    }
    benchmark::DoNotOptimize(bytes);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(double(kRoundTrips) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_EchoRoundTrips_BareJSON(benchmark::State& state) {
    bareRoundTrips(state, [] {
        Value request = json::parse(kRequest);
        benchmark::DoNotOptimize(request);
    });
}
BENCHMARK(BM_EchoRoundTrips_BareJSON)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same with the request read in place (json::read, its four members
// copied out as texts), as the bridge reads requests: the anchor at its
// fastest.
void readRequestInPlace() {
    std::string fields[4];
    json::read(kRequest, {}, nullptr, [&](const json::Element& root) {
        int k = 0;
        root.forEachMember([&](std::string_view, const json::Element& value) {
            fields[k++ & 3] = value.isString() ? std::string(value.string()) : value.toValue().description();
            return true;
        });
    });
    benchmark::DoNotOptimize(fields);
}

void BM_EchoRoundTrips_BareJSONInPlace(benchmark::State& state) { bareRoundTrips(state, readRequestInPlace); }
BENCHMARK(BM_EchoRoundTrips_BareJSONInPlace)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The goal's measure, robust to a machine whose speed drifts: turns of 1,000
// echo round trips through the bridge and 1,000 bare ones (the request read
// in place, the reply written) alternate in one process. Each turn is timed
// on its own, in the process's CPU time and in wall time; after a bridge
// turn a short nap lets the log writer finish its lines inside the turn's CPU
// time (the nap is left out of the wall time).
// Reports the ratios bridge / bare (1 = as cheap as the bare JSON work).
void BM_EchoAgainstBareInTurns(benchmark::State& state) {
    constexpr int kTurn = 1'000;
    EchoRig rig;
    QuietStderr quiet;
    Value reply = json::parse(kReply);
    std::size_t bytes = 0;
    auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
    double bridgeCpu = 0, bareCpu = 0, bridgeWall = 0, bareWall = 0;
    for (auto _ : state) {
        const double c0 = cpu();
        const auto w0 = Clock::now();
        rig.roundTrips(kTurn);
        const auto w1 = Clock::now();
        // The log writer and the notification queue finish the turn's lines
        // on their own threads; their CPU time counts for the bridge.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double c1 = cpu();
        const auto w1b = Clock::now();
        for (int i = 0; i < kTurn; ++i) {
            readRequestInPlace();
            bytes += json::write(reply)->size();
        }
        const auto w2 = Clock::now();
        const double c2 = cpu();
        bridgeCpu += c1 - c0;
        bareCpu += c2 - c1;
        bridgeWall += seconds(w1 - w0);
        bareWall += seconds(w2 - w1b);
    }
    benchmark::DoNotOptimize(bytes);
    if (!rig.lastReplyIsTheEcho()) state.SkipWithError("unexpected reply");
    const double trips = double(kTurn) * double(state.iterations());
    state.counters["bridge_cpu_us"] = bridgeCpu / trips * 1e6;
    state.counters["bare_cpu_us"] = bareCpu / trips * 1e6;
    state.counters["cpu_ratio"] = bridgeCpu / bareCpu;
    state.counters["wall_ratio"] = bridgeWall / bareWall;
}
BENCHMARK(BM_EchoAgainstBareInTurns)->MinTime(3)->Unit(benchmark::kMillisecond);

// One page for every request, on a loopback HTTPS port with the tests'
// loopback certificate (the bridge answers https pages only). Each
// connection is served on a thread of its own, so a connection WebKit opens
// ahead and leaves idle holds up no other.
class LoopbackPage {
public:
    explicit LoopbackPage(std::string html) : html_(std::move(html)) {
        const auto& certificate = cstest::loopbackCertificate();
        if (!certificate) return;
        ctx_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_file(ctx_, certificate->cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_, certificate->key.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        if (FILE* pem = fopen(certificate->cert.c_str(), "r")) {
            if (X509* x509 = PEM_read_X509(pem, nullptr, nullptr, nullptr)) {
                unsigned char* der = nullptr;
                int n = i2d_X509(x509, &der);
                if (n > 0) der_.assign(der, der + n);
                OPENSSL_free(der);
                X509_free(x509);
            }
            fclose(pem);
        }
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        listen(fd_, 16);
        socklen_t len = sizeof addr;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            while (true) {
                int client = accept(fd_, nullptr, nullptr);
                if (client < 0) return;
                timeval wait{5, 0};
                setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
                std::lock_guard lock(mutex_);
                clients_.emplace_back([this, client] { serve(client); });
            }
        });
    }
    ~LoopbackPage() {
        if (fd_ >= 0) {
            shutdown(fd_, SHUT_RDWR);
            close(fd_);
            thread_.join();
        }
        for (auto& t : clients_) t.join();
        if (ctx_) SSL_CTX_free(ctx_);
    }
    bool isRunning() const { return port_ != 0 && !der_.empty(); }
    const Bytes& certificateDER() const { return der_; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/page"; }

private:
    void serve(int client) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, client);
        if (SSL_accept(ssl) == 1) {
            char buffer[4096];
            if (SSL_read(ssl, buffer, sizeof buffer) > 0) {
                std::string response =
                    "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n"
                    "Content-Length: " +
                    std::to_string(html_.size()) + "\r\n\r\n" + html_;
                SSL_write(ssl, response.data(), static_cast<int>(response.size()));
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
        close(client);
    }

    std::string html_;
    SSL_CTX* ctx_ = nullptr;
    Bytes der_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::thread> clients_;
};

struct Probe : ScriptMessageHandler {
    Value result;
    void didReceiveScriptMessage(WebEngine&, const ScriptMessage& message) override { result = message.body; }
};

// A bridge on a WebKitGTK engine whose page script is `bridgeScript`, and a
// loopback https page of `html`; empty, with the benchmark's error set,
// when something is missing.
struct WebKitBridgeRun {
    std::filesystem::path folder;
    std::shared_ptr<Bundle> previousBundle;
    std::unique_ptr<LoopbackPage> page;
    WebEnginePtr engine;
    std::shared_ptr<ORVOBridge> bridge;
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();

    WebKitBridgeRun(benchmark::State& state, const std::string& bridgeScript, const std::string& html) {
        folder = std::filesystem::temp_directory_path() / ("web_bridge_bench." + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "bridge.js") << bridgeScript;
        previousBundle = Bundle::mainBundle();
        Bundle::setMainBundle(Bundle::bundleWithPath(folder));
        page = std::make_unique<LoopbackPage>(html);
        if (!page->isRunning()) {
            state.SkipWithError("no loopback https page (openssl)");
            return;
        }
        ErrorPtr error;
        auto made = makeWebKitEngine(390, 500, &error);
        if (!made || !allowWebKitCertificateForHost(page->certificateDER(), "127.0.0.1")) {
            state.SkipWithError("no display");
            return;
        }
        engine = made;
        auto plugins = std::make_shared<ORVOJSPluginManager>();
        plugins->registerPlugin(std::make_shared<ORVOEchoPlugin>());
        bridge = ORVOBridge::make(plugins, nullptr, std::make_shared<NoFiles>(), [made] { return made; });
        bridge->setPageURL(page->url());
        bridge->webView();
        engine->addScriptMessageHandler(probe, "probe");
    }
    ~WebKitBridgeRun() {
        bridge.reset();
        engine.reset();
        page.reset();
        Bundle::setMainBundle(previousBundle);
        std::filesystem::remove_all(folder);
    }
    // Loads the page and waits for its probe message (or until `done`).
    bool load(double seconds, const std::function<bool()>& done = {}) {
        probe->result = Value();
        engine->loadURL(page->url());
        return engine->runUntil(
            done ? done : [&] { return probe->result.hasValue(); }, seconds);
    }
};

void BM_EchoRoundTrips_WebKitGTK(benchmark::State& state) {
    WebKitBridgeRun run(state, R"JS(
window.orvoBridge = {
  sent: 0, start: 0,
  send: function () {
    var bridge = window.orvoBridge;
    window.webkit.messageHandlers._orvoNative.postMessage(
        {"callbackId": bridge.sent++, "service": "EchoService", "action": "echo", "args": "{}"});
  },
  callbacksFromNative: function (replies) {
    var bridge = window.orvoBridge;
    if (bridge.sent < 2000) { bridge.send(); return; }
    window.webkit.messageHandlers.probe.postMessage(
        {"roundTrips": bridge.sent, "ms": performance.now() - bridge.start, "last": JSON.stringify(replies)});
  },
  dispatchEvent: function () {}
};
)JS",
                        "<!doctype html><html><body><script>window.orvoBridge.start = performance.now(); "
                        "window.orvoBridge.send();</script></body></html>");
    if (!run.engine) return;
    double roundTrips = 0, seconds = 0;
    QuietStderr quiet;
    for (auto _ : state) {
        if (!run.load(120)) {
            state.SkipWithError("the page did not finish");
            break;
        }
        const Value& result = run.probe->result;
        if (result["last"].stringRef() != R"([{"callbackId":"1999","isSuccess":true,"arg":{"ping":"pong"}}])") {
            state.SkipWithError("unexpected reply");
            break;
        }
        roundTrips += result["roundTrips"].doubleValue();
        seconds += result["ms"].doubleValue() / 1000;
        state.SetIterationTime(result["ms"].doubleValue() / 1000);
    }
    if (seconds > 0) state.counters["round_trips_per_s"] = roundTrips / seconds;
}

// A page that posts 100,000 requests at once, in one task: how many are
// answered within 60 s (to the hundred; the goal: all of them) and the
// time the last took when all were, and the host process's peak resident memory after it (the
// page and the network run in WebKit's own processes).
void BM_EchoBurst_WebKitGTK(benchmark::State& state) {
    constexpr int kBurst = 100'000;
    constexpr double kWindowSeconds = 60;
    WebKitBridgeRun run(state, R"JS(
window.orvoBridge = {
  answered: 0, start: 0,
  callbacksFromNative: function (replies) {
    var bridge = window.orvoBridge;
    bridge.answered += replies.length;
    if (bridge.answered % 100 === 0)
      window.webkit.messageHandlers.probe.postMessage(
          {"answered": bridge.answered, "ms": performance.now() - bridge.start});
  },
  dispatchEvent: function () {}
};
)JS",
                        "<!doctype html><html><body><script>window.orvoBridge.start = performance.now(); "
                        "for (var i = 0; i < 100000; i++) window.webkit.messageHandlers._orvoNative.postMessage("
                        "{\"callbackId\": i, \"service\": \"EchoService\", \"action\": \"echo\", \"args\": \"{}\"});"
                        "</script></body></html>");
    if (!run.engine) return;
    QuietStderr quiet;
    double answered = 0;
    for (auto _ : state) {
        // The page tells each hundredth answer.
        run.load(kWindowSeconds, [&] { return run.probe->result["answered"].doubleValue() >= kBurst; });
        answered = run.probe->result["answered"].doubleValue();
        state.SetIterationTime(answered >= kBurst ? run.probe->result["ms"].doubleValue() / 1000 : kWindowSeconds);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["answered"] = answered;
    state.counters["requests"] = kBurst;
    state.counters["host_peak_rss_MiB"] = double(usage.ru_maxrss) / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (getenv("DISPLAY"))
        benchmark::RegisterBenchmark("BM_EchoRoundTrips_WebKitGTK", BM_EchoRoundTrips_WebKitGTK)
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    if (getenv("DISPLAY"))
        benchmark::RegisterBenchmark("BM_EchoBurst_WebKitGTK", BM_EchoBurst_WebKitGTK)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
