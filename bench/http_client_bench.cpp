// Sequential HTTPS requests on a warm keep-alive connection to the card
// sandbox on loopback: the framework's HTTP client (completion on its worker
// thread, and handed to the main queue as the card SDK does), against the
// curl command line fetching the same URL many times in one run (so that it
// reuses its connection too). Each reports p50 and p99 latency in
// microseconds; the first request of each (the TLS handshake) is left out.
//
// Needs node and openssl; the sandbox and its throwaway certificates are
// made in a temporary folder and removed afterwards.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/net/HTTPClient.h"

// Compares request latency over a reused HTTPS connection between the framework's client and the
// curl command. A sandbox object makes certificates, starts a node server and learns its port from
// the first line the server prints; every benchmark then asks that one object for its URL and CA
// file. Each benchmark gathers one sample per request and passes the list to a common routine that
// works out the percentiles. The client runs differ only in where the completion is delivered and
// how the calling thread waits for it.
extern char** environ;

namespace {

constexpr int kRequests = 500;
// The body parameter decodes to {"cardID":"c1"}.
const char* const kPath = "/__test/respond?status=200&body=%7B%22cardID%22%3A%22c1%22%7D";

// Starts a program found through PATH and returns its pid, or -1 if it could not be started. A
// negative stdoutFd sends its output to /dev/null. The caller has to wait for the child and keeps
// ownership of the descriptor.
pid_t spawn(std::vector<std::string> argv, int stdoutFd) {
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        // The duplicate does not inherit the close-on-exec flag, so the child keeps this end of
        // the pipe although the pipe was made with O_CLOEXEC.
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// tools/card-sandbox of the source tree this file was built from (or of $CS_SOURCE_DIR).
std::string toolsFolder() {
    // The environment variable wins over the compiled-in macro of the same name; an empty value
    // counts as unset.
    if (const char* root = std::getenv("CS_SOURCE_DIR"); root && *root)
        return std::string(root) + "/tools/card-sandbox";
    return std::string(CS_SOURCE_DIR) + "/tools/card-sandbox";
}

// The sandbox for the whole run.
class Sandbox {
public:
    static Sandbox& instance() {
        static Sandbox s;
        return s;
    }
    // The port is set last in the constructor, so each early return there leaves it 0.
    bool ok() const { return port_ != 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + kPath; }
    std::string caFile() const { return folder_ + "/ca.pem"; }

    ~Sandbox() {
        // The test matters beyond tidiness: kill with -1 would signal every process the user may
        // signal. The server is waited for before its folder is removed.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

private:
    Sandbox() {
        std::string pattern = (std::filesystem::temp_directory_path() / "card-sandbox-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, hence the mutable string. The folder is
        // recorded only on success, so the destructor removes nothing that was not made here.
        if (!mkdtemp(pattern.data())) return;
        folder_ = pattern;
        const std::string tools = toolsFolder();
        pid_t maker = spawn({"bash", tools + "/make-certs.sh", folder_}, -1);
        int status = 0;
        // The server is given these files, so the script must have finished with status 0 before
        // it starts.
        if (maker < 0 || waitpid(maker, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return;
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        pid_ = spawn({"node", tools + "/server.js", "--port=0", "--cert=" + folder_ + "/server.pem",
                      "--key=" + folder_ + "/server.key"},
                     fds[1]);
        // While this process held the write end open, the read below would not see end of file if
        // the server died early.
        close(fds[1]);
        // Collected byte by byte up to the newline. The 20 s limit applies to each wait for a
        // byte, not to the whole line.
        std::string line;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (pid_ > 0 && ::poll(&p, 1, 20000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') line += c;
        close(fds[0]);
        port_ = static_cast<int>(platform::json::parse(line)["port"].int64Value());
    }

    std::string folder_;
    pid_t pid_ = -1;
    int port_ = 0;
};

void report(benchmark::State& state, std::vector<double> micros) {
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) {
        // With 500 samples p50 is index 250 and p99 index 495 of the sorted list; the minimum
        // keeps the index inside a short list.
        return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["requests"] = static_cast<double>(micros.size());
}

template <class Wait>
void runClient(benchmark::State& state, bool mainQueue) {
    auto& sandbox = Sandbox::instance();
    if (!sandbox.ok()) return state.SkipWithError("the card sandbox did not start");
    platform::HTTPClientConfiguration configuration;
    configuration.extraCAFile = sandbox.caFile();
    auto client = platform::HTTPClient::make(configuration);
    // The queue and the Wait type must match: blocking the main thread while the completion is
    // queued for that same thread would never end.
    auto queue = mainQueue ? platform::Queue::main() : nullptr;
    auto once = [&]() -> bool {
        platform::HTTPRequest request;
        request.url = sandbox.url();
        // Shared with the handler, which may still be inside set_value when the waiting thread
        // wakes and leaves this function.
        auto done = std::make_shared<std::promise<bool>>();
        auto future = done->get_future();
        client->send(std::move(request), queue,
                     [done](std::shared_ptr<const platform::HTTPResponse> r, platform::ErrorPtr) {
                         done->set_value(r && r->statusCode == 200);
                     });
        return Wait{}(future);
    };
    // Opens the connection, so the TLS handshake falls outside the samples.
    if (!once()) return state.SkipWithError("the warm-up request failed");
    std::vector<double> micros;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            auto start = std::chrono::steady_clock::now();
            bool ok = once();
            micros.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!ok) return state.SkipWithError("a request failed");
        }
    }
    report(state, micros);
}

struct BlockingWait {
    bool operator()(std::future<bool>& f) const { return f.get(); }
};

struct MainLoopWait {
    bool operator()(std::future<bool>& f) const {
        // Runs the main loop from this thread so that the completion can be delivered; the
        // condition only polls the future and never blocks.
        platform::MainLoop::main()->runUntil(
            [&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
        return f.get();
    }
};

void BM_HTTPClientWarmGET(benchmark::State& state) { runClient<BlockingWait>(state, false); }
void BM_HTTPClientWarmGETOnMainQueue(benchmark::State& state) { runClient<MainLoopWait>(state, true); }

void BM_CurlCommandLineWarmGET(benchmark::State& state) {
    auto& sandbox = Sandbox::instance();
    if (!sandbox.ok()) return state.SkipWithError("the card sandbox did not start");
    std::vector<double> micros;
    for (auto _ : state) {
        // The single quotes keep the shell from treating the & in the URL as a command separator.
        std::string command = "curl -s --cacert '" + sandbox.caFile() + "'";
        // The bound is inclusive, giving 501 transfers: the first is dropped below and 500 remain.
        // Each URL gets its own -o because curl pairs outputs with URLs.
        for (int i = 0; i <= kRequests; ++i) command += " -o /dev/null -w '%{time_total}\\n' '" + sandbox.url() + "'";
        FILE* out = popen(command.c_str(), "r");
        if (!out) return state.SkipWithError("curl did not start");
        char line[64];
        bool first = true;
        while (std::fgets(line, sizeof line, out)) {
            if (first) {  // the handshake
                first = false;
                continue;
            }
            // curl prints seconds, so 0.000412 becomes 412 microseconds.
            micros.push_back(std::atof(line) * 1e6);
        }
        // pclose waits for curl and returns its exit status.
        if (pclose(out) != 0) return state.SkipWithError("curl failed");
    }
    report(state, micros);
}

}  // namespace

// One iteration is already a batch of 500 requests, so the percentiles are the result to read; the
// reported time covers the whole batch.
BENCHMARK(BM_HTTPClientWarmGET)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HTTPClientWarmGETOnMainQueue)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlCommandLineWarmGET)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
