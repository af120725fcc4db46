// OMS request/response pairs per second over loopback TLS with compression,
// small (32-byte) and 1 KiB payloads, 64 requests in flight, against the
// Node Door server's scripted echo service.
//
// BM_ServiceClientEcho goes through the framework: generic service client →
// request manager → connection object (WDXKnock: frames, zlib stream, TLS
// socket) and back to the client's success callback with the payload read. BM_BareAsioClientEcho sends
// the same frames with nothing but Asio, OpenSSL, zlib and simdjson: one TLS
// stream (chain and host name verified), one deflate and one inflate stream,
// frames cut by hand, the answer's request ID and payload read with
// simdjson. Both run in the same process against the same server.
// BM_RequestsAgainstBareInTurns keeps both connections open and runs a batch
// of each in turns (the first side alternating), so both see the same
// machine; its rate_ratio (framework ÷ bare pairs per second) and cpu_ratio
// (framework ÷ bare CPU per pair) are the figures to compare. The library
// writes two INFO lines per request to standard error: measure with it sent
// to a file (2>file), as a host has it, for the CPU figure to count them.
//
// Counters: pairs_per_s, p50_us and p99_us (dispatch to answer), and
// cpu_us_per_pair: the CPU time of this whole process (every thread; the
// server is another process) per request/response pair.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <simdjson.h>
#include <zlib.h>

#include <time.h>

#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "door/requests/ORVODoorStreamManager.h"
#include "door/requests/ORVOGenericDoorServiceClient.h"
#include "foundation/ORVOPayloads.h"
#include "foundation/WDXAgentInfo.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/BenchDoorServer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Each side first sends this many requests, then sends one more for each answer, so the number in
// flight holds steady until the last requests are out. It must not exceed kPairsPerIteration.
constexpr int kInFlight = 64;
constexpr int kPairsPerIteration = 4000;

// Text of `size` bytes that compresses about as real payloads do (hex of a
// pseudo-random run, with some repetition).
std::string payloadText(std::size_t size) {
    // The generator starts from a fixed state, so both sides send the same text for a given size.
    // It contains only hex digits, spaces, letters, '=' and ';', none of which needs escaping in
    // JSON; BareSide::run relies on that when it splices the payload into its request.
    std::string text;
    unsigned state = 12345;
    const char* hex = "0123456789abcdef";
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        // About one step in four adds the 11-character run and the others add one hex digit.
        text += (state >> 16) % 4 == 0 ? std::string(" name=item;") : std::string(1, hex[(state >> 8) & 15]);
    }
    // The last run may overshoot: 31 characters plus 11 make 42, which is cut back to 32. The
    // answer checks compare exact sizes.
    text.resize(size);
    return text;
}

// CPU seconds of the whole process so far.
double processCPUSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

using benchdoor::authData;

benchdoor::Server& server() {
    // The scripted reply returns the request's own payload, so each client can check that the text
    // it gets back has the size it sent. The server starts on the first call and is shared by the
    // benchmarks in this process.
    static benchdoor::Server s("oms-bench", {"--quiet"},
                               R"([{"service":"echo","method":"say","reply":[{"result":"${requestData.payload}"}]}])");
    return s;
}

// Sorts the caller's latencies in place, then picks percentiles by index without interpolating.
// With 20,000 samples p50 is element 9999 and p99 is element 19799. Empty latencies or zero pairs
// give 0 for the figures that depend on them.
void report(benchmark::State& state, std::vector<double>& latencies, double seconds, long pairs, double cpuSeconds) {
    std::sort(latencies.begin(), latencies.end());
    auto at = [&](double q) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    state.counters["pairs_per_s"] = benchmark::Counter(static_cast<double>(pairs) / seconds);
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["cpu_us_per_pair"] = pairs ? cpuSeconds * 1e6 / static_cast<double>(pairs) : 0.0;
    state.SetItemsProcessed(pairs);
}

// --- the framework ----------------------------------------------------------------

// The host's trust decision: the server the standard verification accepted.
struct AcceptVerifiedServer : WDXKnockSecurityDelegate {
    bool knockDidReceiveTrust(WDXKnock&, const platform::ServerTrustPtr& trust, const std::string&,
                              WDXTCPSocketDelegate::TrustCompletion completion) override {
        // A null trust object is refused, as is a chain that did not verify. The completion is
        // called before this method returns.
        completion(trust && trust->isChainVerified());
        return true;
    }
};

// Owns one framework connection. Members are destroyed in reverse order, so the observation goes
// before the manager whose raw pointer its callback holds; keep it last.
struct Stack {
    std::shared_ptr<AcceptVerifiedServer> security = std::make_shared<AcceptVerifiedServer>();
    std::shared_ptr<WDXKnock> knock;
    std::shared_ptr<ORVODoorStreamManager> manager;
    platform::ObservationToken observation;
};

// Connects and authenticates one stack, blocking until the manager reports that it is
// authenticated. Returns null if that takes longer than 10 seconds.
std::unique_ptr<Stack> makeStack(int port) {
    // Each authentication takes a new number, so no two connections in this process pass the same
    // one to authData.
    static int counter = 1;
    auto stack = std::make_unique<Stack>();
    stack->knock = WDXKnock::create("localhost", static_cast<std::uint16_t>(port), true, true);
    stack->knock->setSecurityDelegate(stack->security);
    stack->manager =
        ORVODoorStreamManager::create(stack->knock, WDXAgentInfo::defaultAgentInfo(), nullptr, "Bench", "door.test");
    auto* manager = stack->manager.get();
    // The observer is in place before connectStream is called, so the connect notification cannot
    // be missed. It is limited to this manager, so another stack's connection does not trigger it.
    stack->observation =
        platform::NotificationCenter::defaultCenter()
            .addObserver(
                *manager->notificationNameForType(ORVOStreamManagerNotificationTypeDidConnect), manager, nullptr,
                [manager](const platform::Notification&) {
                    // Authentication starts from the connect notification, once there is a stream
                    // to authenticate. The raw pointer avoids having the callback keep the manager
                    // alive.
                    manager->authenticateStreamWithAuthData(authData(++counter), std::nullopt, nullptr, nullptr);
                })
            .scoped();
    stack->manager->connectStream();
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!stack->manager->isAuthenticated() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Checked again because the loop ends either on success or on the deadline.
    if (!stack->manager->isAuthenticated()) return nullptr;
    return stack;
}

// The pairs of one batch on one side.
struct Batch {
    // One entry per pair, in microseconds from just before sending to the handling of the answer.
    std::vector<double> latencies;
    double seconds = 0, cpuSeconds = 0;
    long pairs = 0;

    // Times and pairs are summed rather than averaged, so the final rate is total pairs over total
    // seconds.
    void add(const Batch& other) {
        latencies.insert(latencies.end(), other.latencies.begin(), other.latencies.end());
        seconds += other.seconds;
        cpuSeconds += other.cpuSeconds;
        pairs += other.pairs;
    }
};

// One framework connection, authenticated, with its echo client.
class FrameworkSide {
public:
    // Must return true before run is called. On failure stack_ stays null, and the destructor then
    // has nothing to shut down.
    bool start(int port, std::size_t size) {
        size_ = size;
        stack_ = makeStack(port);
        if (!stack_) return false;
        client_ = std::make_shared<ORVOGenericDoorServiceClient>(stack_->manager, "echo", "1.0", nullptr);
        // Built once and shared by all the requests, so making the payload is not part of the
        // timed batches.
        payload_ = std::make_shared<ORVODictionaryPayload>(
            platform::Value(platform::Dictionary{{"data", platform::Value(payloadText(size))}}));
        return true;
    }
    ~FrameworkSide() {
        if (!stack_) return;
        // The client is released first, then the manager is stopped and its queue drained, so no
        // queued operation is still running when the stack goes.
        client_.reset();
        stack_->manager->stop();
        stack_->manager->operationQueue()->waitUntilAllOperationsAreFinished();
        // Other owners may hold the connection for a short while after the stack is released.
        // Watching it through a weak pointer makes the destructor wait until the last one lets go,
        // so its shutdown does not run into the next benchmark.
        std::weak_ptr<WDXKnock> weak = stack_->knock;
        stack_.reset();
        while (!weak.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // kPairsPerIteration pairs, kInFlight at a time; false when one failed.
    bool run(Batch& out) {
        // Guards the counters and the latency list, which the answer callbacks and the waiting
        // thread share.
        std::mutex mutex;
        std::condition_variable finished;
        int sent = 0, answered = 0, failed = 0;
        std::vector<double> lat;
        lat.reserve(kPairsPerIteration);
        const std::size_t size = size_;
        // A std::function, because the success callback inside it calls it again: each answer that
        // finds a free place sends the next request.
        std::function<void()> sendOne;
        sendOne = [&] {
            auto start = Clock::now();
            client_->dispatchOMSRequestWithRequestUniquingID(
                std::nullopt, 1, std::nullopt, "say", payload_, true,
                [&, start](const platform::Value& response) {
                    // The echo must come back as a string of the size sent; anything else counts
                    // as a failed pair.
                    bool ok = response["data"].isString() && response["data"].stringRef().size() == size;
                    bool more = false, done = false;
                    {
                        std::lock_guard lock(mutex);
                        lat.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
                        ++answered;
                        if (!ok) ++failed;
                        // The place is taken under the lock, before the request goes out, so
                        // callbacks running at once cannot exceed the total. With sent at 3999,
                        // the next answer raises it to 4000 and sends the last request; later
                        // answers send nothing.
                        if (sent < kPairsPerIteration) ++sent, more = true;
                        done = answered == kPairsPerIteration;
                    }
                    // Sent after the lock is released: the callbacks take the same mutex, which is
                    // not recursive, so an answer delivered during the dispatch would otherwise
                    // block.
                    if (more) sendOne();
                    if (done) finished.notify_all();
                },
                [&](const platform::ErrorPtr&) {
                    std::lock_guard lock(mutex);
                    ++failed;
                    // Jumping to the full count ends the wait at once instead of after 60 seconds,
                    // and the failed count then makes the batch return false.
                    answered = kPairsPerIteration;
                    finished.notify_all();
                });
        };
        auto begin = Clock::now();
        double cpuBegin = processCPUSeconds();
        {
            std::lock_guard lock(mutex);
            // All the first places are taken before anything is sent. If sent grew one by one, an
            // early answer would see too low a count and the batch would send more than its total.
            sent = kInFlight;
        }
        for (int i = 0; i < kInFlight; ++i) sendOne();
        std::unique_lock lock(mutex);
        // The test is >= because a success arriving after a failure can push the count past the
        // total.
        bool done = finished.wait_for(lock, std::chrono::seconds(60), [&] { return answered >= kPairsPerIteration; });
        auto end = Clock::now();
        // The batch is filled in only on success, so a failed one adds nothing to the totals.
        if (!done || failed) return false;
        out.cpuSeconds = processCPUSeconds() - cpuBegin;
        out.seconds = std::chrono::duration<double>(end - begin).count();
        out.pairs = kPairsPerIteration;
        out.latencies = std::move(lat);
        return true;
    }

private:
    std::size_t size_ = 0;
    std::unique_ptr<Stack> stack_;
    std::shared_ptr<ORVOGenericDoorServiceClient> client_;
    std::shared_ptr<ORVODictionaryPayload> payload_;
};

void BM_ServiceClientEcho(benchmark::State& state) {
    auto& s = server();
    if (!s.process || !s.process->isRunning()) return state.SkipWithError("the Door server did not start");
    FrameworkSide side;
    if (!side.start(s.process->port(), static_cast<std::size_t>(state.range(0))))
        return state.SkipWithError("not authenticated within 10 s");
    Batch all;
    for (auto _ : state) {
        Batch batch;
        if (!side.run(batch)) return state.SkipWithError("requests failed or timed out");
        // The iteration is given the batch's own wall time, which leaves out connecting and
        // authenticating.
        state.SetIterationTime(batch.seconds);
        all.add(batch);
    }
    report(state, all.latencies, all.seconds, all.pairs, all.cpuSeconds);
}
// Five iterations of 4000 pairs give 20,000 latencies for each payload size.
BENCHMARK(BM_ServiceClientEcho)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// --- the bare client ------------------------------------------------------------------

class BareClient {
public:
    // Connects and completes the TLS handshake before returning. Any failure in those steps
    // throws, and BareSide::start turns it into an error text.
    explicit BareClient(int port, const std::string& caFile)
        : ssl_(asio::ssl::context::tls_client), stream_(io_, ssl_) {
        ssl_.load_verify_file(caFile);
        // Verification and the server name must be set before the handshake: the name travels in
        // its first message, and the certificate is checked while it runs.
        stream_.set_verify_mode(asio::ssl::verify_peer);
        stream_.set_verify_callback(asio::ssl::host_name_verification("localhost"));
        SSL_set_tlsext_host_name(stream_.native_handle(), "localhost");
        stream_.lowest_layer().connect(
            asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
        // Without this, a small frame could be held back while earlier data is still
        // unacknowledged, which would show up as latency.
        stream_.lowest_layer().set_option(asio::ip::tcp::no_delay(true));
        stream_.handshake(asio::ssl::stream_base::client);
        // One deflate and one inflate stream serve the whole connection and are not reset between
        // frames, so later frames can refer back to earlier ones. Frames must therefore go through
        // them in order.
        deflateInit(&deflate_, Z_DEFAULT_COMPRESSION);
        inflateInit(&inflate_);
    }
    ~BareClient() {
        deflateEnd(&deflate_);
        inflateEnd(&inflate_);
    }

    // Frames the packet, deflates it with a sync flush and writes it.
    void send(const std::string& json) {
        std::string frame(4, '\0');
        const auto n = static_cast<std::uint32_t>(json.size());
        // The header is the JSON length in big-endian order, without the four header bytes
        // themselves: 300 bytes give 00 00 01 2C.
        frame[0] = static_cast<char>(n >> 24), frame[1] = static_cast<char>(n >> 16);
        frame[2] = static_cast<char>(n >> 8), frame[3] = static_cast<char>(n);
        frame += json;
        // Room for the whole compressed frame, because deflate is called only once for each.
        std::string out(deflateBound(&deflate_, frame.size()) + 64, '\0');
        deflate_.next_in = reinterpret_cast<Bytef*>(frame.data());
        deflate_.avail_in = static_cast<uInt>(frame.size());
        deflate_.next_out = reinterpret_cast<Bytef*>(out.data());
        deflate_.avail_out = static_cast<uInt>(out.size());
        // The sync flush pushes out all of this frame on a byte boundary, so the peer can decode
        // it without waiting for the next one, and keeps the compression history.
        deflate(&deflate_, Z_SYNC_FLUSH);
        // What deflate left unused is cut off, so only the bytes it produced are sent.
        out.resize(out.size() - deflate_.avail_out);
        asio::write(stream_, asio::buffer(out));
    }

    // Reads until at least one whole frame is there; hands each frame's JSON on.
    template <class Each>
    void receive(Each each) {
        for (;;) {
            // Cuts as many whole frames as the buffer holds. A header or body that is still
            // incomplete stays in plain_ until a later read completes it.
            while (plain_.size() - offset_ >= 4) {
                const auto* p = reinterpret_cast<const unsigned char*>(plain_.data() + offset_);
                std::size_t n = (std::size_t(p[0]) << 24) | (std::size_t(p[1]) << 16) | (std::size_t(p[2]) << 8) | p[3];
                if (plain_.size() - offset_ < 4 + n) break;
                // The view points into plain_ and is valid only during the call, because the
                // buffer is trimmed afterwards. The callback may call send, which does not touch
                // plain_ or the inflate stream.
                each(std::string_view(plain_.data() + offset_ + 4, n));
                offset_ += 4 + n;
                delivered_ = true;
            }
            // Used bytes are dropped once after all the whole frames are handled, so the remainder
            // moves once rather than once per frame.
            if (offset_ > 0) plain_.erase(0, offset_), offset_ = 0;
            if (delivered_) {
                delivered_ = false;
                return;
            }
            char raw[65536];
            // Blocks until some data arrives, and throws when the connection fails or closes;
            // BareSide::run catches that.
            std::size_t got = stream_.read_some(asio::buffer(raw));
            inflate_.next_in = reinterpret_cast<Bytef*>(raw);
            inflate_.avail_in = static_cast<uInt>(got);
            while (inflate_.avail_in > 0) {
                char out[65536];
                inflate_.next_out = reinterpret_cast<Bytef*>(out);
                inflate_.avail_out = sizeof out;
                // Negative zlib results are errors. Throwing ends the batch, since a broken stream
                // cannot be picked up again.
                if (inflate(&inflate_, Z_SYNC_FLUSH) < 0) throw std::runtime_error("inflate failed");
                // The bytes produced are the buffer size less the space left: 65536 less 65000
                // adds 536.
                plain_.append(out, sizeof out - inflate_.avail_out);
            }
        }
    }

private:
    asio::io_context io_;
    asio::ssl::context ssl_;
    // Built from io_ and ssl_, so it must stay declared after both.
    asio::ssl::stream<asio::ip::tcp::socket> stream_;
    z_stream deflate_{};
    z_stream inflate_{};
    std::string plain_;
    std::size_t offset_ = 0;
    bool delivered_ = false;
};

// One bare connection.
class BareSide {
public:
    bool start(int port, const std::string& caFile, std::size_t size, std::string& error) {
        try {
            client_ = std::make_unique<BareClient>(port, caFile);
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        size_ = size;
        payload_ = payloadText(size);
        return true;
    }

    // kPairsPerIteration pairs, kInFlight at a time; false (with `error`)
    // when an answer was wrong or the connection failed.
    bool run(Batch& out, std::string& error) {
        // Send time by request ID. An entry goes away when its answer arrives, so an unknown ID or
        // a second answer to the same request finds nothing and marks the batch as bad.
        std::unordered_map<std::string, Clock::time_point> started;
        std::vector<double> latencies;
        latencies.reserve(kPairsPerIteration);
        int sent = 0, answered = 0;
        bool bad = false;
        auto sendOne = [&] {
            // The serial number carries on from batch to batch, so an ID is not used twice on one
            // connection.
            std::string id = "bare-" + std::to_string(++serial_);
            started[id] = Clock::now();
            client_->send(R"({"type":"request","requestData":{"to":"echo.door.test","requestID":")" + id +
                          R"(","version":"1.0","method":"say","payload":{"data":")" + payload_ + "\"}}}");
            ++sent;
        };
        auto begin = Clock::now();
        double cpuBegin = processCPUSeconds();
        try {
            // Fills the window; from here on, requests go out only from the answer handler.
            // Everything runs on this one thread, so the counters need no lock.
            for (int i = 0; i < kInFlight; ++i) sendOne();
            while (answered < kPairsPerIteration) {
                client_->receive([&](std::string_view json) {
                    simdjson::dom::element doc;
                    // The strings read below point into the parser's own memory and hold only
                    // until its next parse, so they are used before this handler returns.
                    if (parser_.parse(json.data(), json.size()).get(doc)) return void(bad = true);
                    std::string_view type;
                    if (doc["type"].get(type) || type == "error") return void(bad = true);
                    if (type != "response") return;  // pongs and the like
                    std::string_view id, data;
                    if (doc["responseData"]["requestID"].get(id) || doc["responseData"]["payload"]["data"].get(data) ||
                        data.size() != size_)
                        return void(bad = true);
                    auto it = started.find(std::string(id));
                    if (it == started.end()) return void(bad = true);
                    latencies.push_back(std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
                    started.erase(it);
                    ++answered;
                    // Sends the next request from inside the handler, as the framework side does.
                    // The answered count cannot pass the total, because no more than that many
                    // requests go out and each ID is accepted once.
                    if (sent < kPairsPerIteration) sendOne();
                });
                // The handler can only set a flag, so frames already in the buffer are still
                // handled before the batch stops here.
                if (bad) break;
            }
        } catch (const std::exception& e) {
            error = e.what();
            return false;
        }
        if (bad) {
            error = "unexpected answer";
            return false;
        }
        auto end = Clock::now();
        out.cpuSeconds = processCPUSeconds() - cpuBegin;
        out.seconds = std::chrono::duration<double>(end - begin).count();
        out.pairs = kPairsPerIteration;
        out.latencies = std::move(latencies);
        return true;
    }

private:
    std::unique_ptr<BareClient> client_;
    std::size_t size_ = 0;
    std::string payload_;
    simdjson::dom::parser parser_;
    long serial_ = 0;
};

void BM_BareAsioClientEcho(benchmark::State& state) {
    auto& s = server();
    if (!s.process || !s.process->isRunning()) return state.SkipWithError("the Door server did not start");
    BareSide side;
    std::string error;
    // The client verifies the server's chain against the CA file in the server's own directory.
    if (!side.start(s.process->port(), (s.dir / "certs" / "ca.pem").string(), static_cast<std::size_t>(state.range(0)),
                    error))
        return state.SkipWithError(error.c_str());
    Batch all;
    for (auto _ : state) {
        Batch batch;
        if (!side.run(batch, error)) return state.SkipWithError(error.c_str());
        state.SetIterationTime(batch.seconds);
        all.add(batch);
    }
    report(state, all.latencies, all.seconds, all.pairs, all.cpuSeconds);
}
// The same sizes and iteration count as the framework benchmark, so the two sets of counters cover
// equal work.
BENCHMARK(BM_BareAsioClientEcho)->Arg(32)->Arg(1024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// Both sides connected at once, one batch of each per iteration, the side
// that goes first alternating; the counters put the framework against the
// bare client.
void BM_RequestsAgainstBareInTurns(benchmark::State& state) {
    auto& s = server();
    if (!s.process || !s.process->isRunning()) return state.SkipWithError("the Door server did not start");
    const auto size = static_cast<std::size_t>(state.range(0));
    // Both connections stay open for the whole run. The CPU clock covers the process, so whatever
    // the framework's threads do while a bare batch runs is counted in that bare batch.
    FrameworkSide framework;
    if (!framework.start(s.process->port(), size)) return state.SkipWithError("not authenticated within 10 s");
    BareSide bare;
    std::string error;
    if (!bare.start(s.process->port(), (s.dir / "certs" / "ca.pem").string(), size, error))
        return state.SkipWithError(error.c_str());
    Batch ours, theirs;
    std::int64_t turn = 0;
    for (auto _ : state) {
        Batch a, b;
        bool ok;
        // Even turns start with the framework, odd turns with the bare client. If the first side
        // fails, the second does not run.
        if (turn++ % 2 == 0)
            ok = framework.run(a) && bare.run(b, error);
        else
            ok = bare.run(b, error) && framework.run(a);
        // Only the bare side fills in an error text, so an empty one means that the framework's
        // batch failed.
        if (!ok) return state.SkipWithError(error.empty() ? "requests failed or timed out" : error.c_str());
        // The iteration time covers both batches, so the benchmark's own time column describes
        // neither side alone; the counters below separate them.
        state.SetIterationTime(a.seconds + b.seconds);
        ours.add(a);
        theirs.add(b);
    }
    // Takes the upper middle element after sorting in place: index 12000 of 24,000 samples.
    auto p50 = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double oursRate = static_cast<double>(ours.pairs) / ours.seconds;
    const double theirsRate = static_cast<double>(theirs.pairs) / theirs.seconds;
    const double oursCPU = ours.cpuSeconds * 1e6 / static_cast<double>(ours.pairs);
    const double theirsCPU = theirs.cpuSeconds * 1e6 / static_cast<double>(theirs.pairs);
    state.counters["pairs_per_s"] = oursRate;
    state.counters["bare_pairs_per_s"] = theirsRate;
    // Above 1 means the framework handled more pairs per second: 20,000 against 25,000 gives 0.8.
    state.counters["rate_ratio"] = oursRate / theirsRate;
    state.counters["cpu_us_per_pair"] = oursCPU;
    state.counters["bare_cpu_us_per_pair"] = theirsCPU;
    // Here above 1 means that the framework used more CPU per pair, so lower is better, the
    // reverse of rate_ratio.
    state.counters["cpu_ratio"] = oursCPU / theirsCPU;
    state.counters["p50_us"] = p50(ours.latencies);
    state.counters["bare_p50_us"] = p50(theirs.latencies);
}
// Six iterations, an even number, so each side goes first three times.
BENCHMARK(BM_RequestsAgainstBareInTurns)
    ->Arg(32)
    ->Arg(1024)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
