// Connect-to-authenticated over loopback TLS with compression, against the
// Node Door server: a new WDXKnock, its session created, until "authSuccess"
// arrives (TCP connect, TLS 1.3 handshake and verification, "start",
// "auth"). For comparison, `openssl s_client` connecting to the same server
// (a new process per connection: TCP, TLS handshake and verification, then
// closing), timed the same way.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "door/protocol/WDXKnock.h"
#include "support/BenchDoorServer.h"

// Measures how long a client needs to reach a ready connection with one local Door server, first
// with WDXKnock in this process and then with a spawned openssl command. The knock reports through
// delegate callbacks, and a waiter object turns the last of them into a wake-up for the benchmark
// thread. Both benchmarks take their own clock readings and hand them over as manual time, which
// keeps setup and teardown out of the figures.
extern char** environ;

namespace {

using benchdoor::authData;

benchdoor::Server& server() {
    // Started by whichever benchmark asks first and shared by both until the process exits.
    static benchdoor::Server s("door-bench");
    return s;
}

// The host's trust decision: the server the standard verification accepted.
struct AcceptVerifiedServer : WDXKnockSecurityDelegate {
    bool knockDidReceiveTrust(WDXKnock&, const platform::ServerTrustPtr& trust, const std::string&,
                              WDXTCPSocketDelegate::TrustCompletion completion) override {
        // A missing trust object is refused just like a chain that failed verification. The answer
        // is given before this call returns.
        completion(trust && trust->isChainVerified());
        return true;
    }
};

// Carries the result from the knock's callbacks to the benchmark thread. The mutex guards done;
// counter is set before the knock exists and only read afterwards, so it needs no lock.
struct Waiter : WDXKnockDelegate {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    int counter = 0;
    void knockDidConnectTCPSocketWithDoor(WDXKnock& k) override {
        // Start and auth are issued back to back, with no wait here for an answer to the first.
        k.startDoorSessionWithPayload(platform::Value(platform::Dictionary{}));
        k.authenticateSessionWithAuthData(authData(counter), std::nullopt);
    }
    void knockDidAuthenticateWithAuthInfo(WDXKnock&, const platform::Value&) override {
        // Without the lock, the change could fall between the waiting thread's test of done and
        // its going to sleep, and the wake-up would be lost.
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    }
};

void BM_KnockConnectToAuthenticatedTLSCompressed(benchmark::State& state) {
    auto& s = server();
    if (!s.process || !s.process->isRunning()) return state.SkipWithError("the Door server did not start");
    // Static because the library may call this function several times with different iteration
    // counts, and a local would start over. The first value sent is 2, as it is raised before use.
    static int counter = 1;  // the server wants a growing counter across runs
    for (auto _ : state) {
        auto waiter = std::make_shared<Waiter>();
        waiter->counter = ++counter;
        auto start = std::chrono::steady_clock::now();
        // Creating the knock is inside the measured time; making the waiter is not.
        auto knock = WDXKnock::create("localhost", static_cast<std::uint16_t>(s.process->port()), true, true);
        auto security = std::make_shared<AcceptVerifiedServer>();
        knock->setDelegate(waiter);
        knock->setSecurityDelegate(security);
        knock->createDoorSession();
        bool done = false;
        {
            std::unique_lock lock(waiter->mutex);
            // The predicate is tested before sleeping, so an authentication that has already
            // finished returns at once. After 10 s without one the result is false.
            done = waiter->changed.wait_for(lock, std::chrono::seconds(10), [&] { return waiter->done; });
        }
        auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        knock->destroyDoorSession();
        // Watches for the last owner elsewhere to let go of the knock, so that the teardown of one
        // connection does not overlap the timing of the next.
        std::weak_ptr<WDXKnock> weak = knock;
        knock.reset();
        while (!weak.expired()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Tested only after the teardown, so a run that timed out also closes its session.
        if (!done) return state.SkipWithError("not authenticated within 10 s");
    }
}
BENCHMARK(BM_KnockConnectToAuthenticatedTLSCompressed)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_OpenSSLSClientConnect(benchmark::State& state) {
    auto& s = server();
    if (!s.process || !s.process->isRunning()) return state.SkipWithError("the Door server did not start");
    // Connects by address, so the host name has to be given separately, once for SNI and once for
    // the certificate check.
    std::string target = "127.0.0.1:" + std::to_string(s.process->port());
    std::string ca = (s.dir / "certs" / "ca.pem").string();
    std::vector<std::string> argv = {
        "openssl",          "s_client",  "-connect", target, "-servername",          "localhost",
        "-verify_hostname", "localhost", "-CAfile",  ca,     "-verify_return_error", "-brief"};
    // posix_spawnp wants an array of mutable pointers ending in null. They point into the strings
    // of argv, which must stay unchanged while raw is in use.
    std::vector<char*> raw;
    for (auto& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    for (auto _ : state) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // With end of file on its input, s_client closes as soon as the handshake is done, so its
        // exit marks the end of the measurement.
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        auto start = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (rc == 0) waitpid(pid, &status, 0);
        auto end = std::chrono::steady_clock::now();
        // With -verify_return_error a rejected certificate ends the command with a non-zero
        // status, so it counts as a failure and not as a fast run.
        if (rc != 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("openssl s_client failed");
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
    }
}
BENCHMARK(BM_OpenSSLSClientConnect)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
