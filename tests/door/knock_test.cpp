// The Door connection object on real sockets against the Node Door server:
// TLS verified by OpenSSL, "start", "auth" (checked by the server with
// crypto.createHmac) and ping/pong, with and without compression; drops,
// restarts, refusals and a half-open peer, paced by the socket's delays on
// a manual clock.
#include <gtest/gtest.h>

#include <dirent.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>
#include <vector>

#include "door/support/KnockFixture.h"
#include "foundation/WDXAgentInfo.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/storage/UserDefaults.h"

namespace knock_test {

using doortest::KnockFixture;
using platform::Value;

namespace {

bool serverSaw(KnockFixture& f, const char* event, int count = 1) {
    return f.server->waitForEvent(
        [&, seen = 0](const Value& e) mutable { return e["event"] == Value(event) && ++seen == count; });
}

int serverPackets(KnockFixture& f, const char* type) {
    f.server->poll();
    int n = 0;
    for (const auto& e : f.server->events())
        if (e["event"] == Value("packet") && e["type"] == Value(type)) ++n;
    return n;
}

bool authenticated(KnockFixture& f, int count = 1) {
    return KnockFixture::waitFor([&] { return f.recorder->authenticationCount() >= count; });
}

// The drop handling has run to its end (the next attempt is scheduled).
bool dropped(KnockFixture& f, std::size_t count) {
    if (!KnockFixture::waitFor([&] { return f.recorder->disconnectList().size() >= count; })) return false;
    f.onQueue([] {});  // the rest of the drop handling runs in the same operation
    return true;
}

bool hasError(KnockFixture& f, const std::string& prefix) {
    for (const auto& e : f.recorder->errorList())
        if (e.rfind(prefix, 0) == 0) return true;
    return false;
}

class KnockOverTLS : public ::testing::TestWithParam<bool> {
protected:
    KnockFixture f{{.tls = true, .compress = GetParam()}};
};

TEST_P(KnockOverTLS, ConnectStartAuthAndPing) {
    ASSERT_TRUE(f.server->isRunning());
    f.start();
    ASSERT_TRUE(authenticated(f));
    EXPECT_EQ(f.knock->connected(), WDXKnockConnected);
    EXPECT_EQ(f.recorder->authInfo["sessionJID"], Value(doortest::kKnockJID));
    // The ping goes out when the socket connects and its pong ends the wait.
    EXPECT_TRUE(KnockFixture::waitFor([&] { return serverPackets(f, "ping") >= 1; }));
    EXPECT_TRUE(KnockFixture::waitFor([&] { return !f.knock->doorClient()->pingHandler()->isWaitingForPong(); }));
    EXPECT_EQ(serverPackets(f, "start"), 1);
    EXPECT_EQ(serverPackets(f, "auth"), 1);
    // TLS used the host name: the trust question named it, not the address dialled.
    EXPECT_EQ(f.security->calls.load(), 1);
    EXPECT_EQ(f.security->hostname, "localhost");
    EXPECT_TRUE(f.recorder->errorList().empty());
    EXPECT_FALSE(f.logs.anyLineContains(f.recorder->authInfo["authToken"].stringRef()));
    // The agent description's network type now follows the reachability.
    EXPECT_EQ(WDXAgentInfo::defaultAgentInfo()->networkType(), std::optional<std::string>("wifi"));

    f.knock->fetchServerTime();
    EXPECT_TRUE(KnockFixture::waitFor([&] {
        std::lock_guard lock(f.recorder->mutex);
        return !f.recorder->serverTimes.empty();
    }));
    f.stop();
    EXPECT_EQ(f.recorder->disconnectList(), std::vector<std::uint64_t>{1});
    EXPECT_EQ(f.recorder->statistics, GetParam() ? 1 : 0);
}

// Killed and restarted: the drop is reported with 0, the next attempts wait
// 5, 10 and 15 s (each refused attempt one delay step more), and the first
// attempt after the restart connects and authenticates again.
TEST_P(KnockOverTLS, ServerKilledAndRestartedReconnectsWithTheDelays) {
    f.start();
    ASSERT_TRUE(authenticated(f));
    auto socket = f.knock->tcpSocket();
    EXPECT_EQ(socket->connectTimeout(), 0.0);
    f.server->kill();
    ASSERT_TRUE(dropped(f, 1));
    EXPECT_EQ(f.recorder->disconnectList()[0], 0u);
    EXPECT_EQ(socket->connectTimeout(), 5.0);
    EXPECT_EQ(f.knock->connected(), WDXKnockConnecting);
    EXPECT_TRUE(f.logs.hasMessage("INFO", "Reachability: 1"));

    for (double delay : {5.0, 10.0}) {
        f.advance(delay - 1);
        EXPECT_EQ(f.recorder->disconnectList().size(), static_cast<std::size_t>(delay / 5)) << "too early";
        f.advance(1);
        ASSERT_TRUE(dropped(f, static_cast<std::size_t>(delay / 5 + 1)));
        EXPECT_EQ(socket->connectTimeout(), delay + 5.0);
    }
    EXPECT_EQ(socket->socketTimeout(), 20.0);  // 10, then +5 per failed attempt
    ASSERT_TRUE(f.server->restart());
    f.advance(14);
    EXPECT_EQ(f.recorder->connectCount(), 1);
    f.advance(1);
    ASSERT_TRUE(authenticated(f, 2));
    EXPECT_EQ(f.recorder->connectCount(), 2);
    // The address the host cache learnt was dialled, and TLS still checked
    // the name: the certificate names localhost only.
    EXPECT_TRUE(f.logs.hasMessage("VERBOSE", "[Door] Connecting to: 127.0.0.1"));
    EXPECT_EQ(socket->connectTimeout(), 0.0);
    EXPECT_EQ(socket->socketTimeout(), 10.0);
    // Every drop handed the delegate a socket error first.
    EXPECT_TRUE(hasError(f, "domain="));
}

// A peer that stops reading and answering keeps the socket open; the missed
// pong finds it, and the connection is re-established after the delay.
TEST_P(KnockOverTLS, HalfOpenPeerIsFoundByTheKeepAlive) {
    f.start();
    ASSERT_TRUE(authenticated(f));
    ASSERT_TRUE(KnockFixture::waitFor([&] { return !f.knock->doorClient()->pingHandler()->isWaitingForPong(); }));
    f.knock->sendOMSMessage(Value(platform::Dictionary{{"fault", Value("halfOpen")}}), false);
    ASSERT_TRUE(serverSaw(f, "fault"));
    f.advance(15);  // the next ping goes out and is never answered
    // The pong time-out is armed on the connection's queue when the ping goes
    // out: wait for it before moving the clock on, or a busy machine moves the
    // clock past the moment the time-out is counted from.
    ASSERT_TRUE(KnockFixture::waitFor([&] { return f.knock->doorClient()->pingHandler()->isWaitingForPong(); }));
    EXPECT_TRUE(f.recorder->disconnectList().empty());
    f.advance(10);
    ASSERT_TRUE(dropped(f, 1));
    EXPECT_TRUE(hasError(f, "readTimeout"));
    // Likewise the reconnect delay, scheduled while the drop is handled.
    ASSERT_TRUE(KnockFixture::waitFor([&] {
        auto next = f.clock->secondsUntilNext();
        return next && *next > 4.0 && *next <= 5.0;
    }));
    f.advance(5);
    ASSERT_TRUE(authenticated(f, 2));
    EXPECT_EQ(f.knock->connected(), WDXKnockConnected);
}

// A frame written while the socket is down (here the time fetch) is
// dropped and leaves the zlib streams alone: the next connection starts
// both afresh and the server inflates it.
TEST_P(KnockOverTLS, AFrameWrittenWhileDownDoesNotSpoilTheNextConnection) {
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.server->kill();
    ASSERT_TRUE(dropped(f, 1));
    ASSERT_TRUE(f.server->restart());
    f.knock->fetchServerTime();
    f.onQueue([] {});
    f.advance(5);
    ASSERT_TRUE(authenticated(f, 2));
    f.server->poll();
    for (const auto& e : f.server->events()) EXPECT_NE(e["event"], Value("violation")) << e.description();
    EXPECT_TRUE(f.logs.anyLineContains("Ignoring write message when not connected"));
}

// A reconnect already waiting for its delay when the session is destroyed
// is withdrawn: nothing dials the restarted server.
TEST_P(KnockOverTLS, DestroyingTheSessionWithdrawsAWaitingReconnect) {
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.server->kill();
    ASSERT_TRUE(dropped(f, 1));
    ASSERT_TRUE(f.server->restart());
    f.knock->destroyDoorSession();
    f.onQueue([] {});
    f.advance(6);
    EXPECT_FALSE(f.server->waitForEvent([](const Value& e) { return e["event"] == Value("connection"); },
                                        std::chrono::milliseconds(1500)));
    f.onQueue([] {});
    EXPECT_EQ(f.knock->tcpSocket()->socketState(), WDXTCPSocket::WDXTCPSocketStateDisconnected);
    // The session is gone already; the fixture only releases the connection object.
    std::weak_ptr<WDXKnock> weak = f.knock;
    f.knock.reset();
    EXPECT_TRUE(KnockFixture::waitFor([&] { return weak.expired(); }));
}

INSTANTIATE_TEST_SUITE_P(Compression, KnockOverTLS, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Compressed" : "Plain"; });

// The host refuses the server: the attempt ends as a drop, one delay step is
// taken, and the next attempt asks again after that delay.
TEST(KnockTrust, RefusedTrustDecisionTakesOneMoreDelayStep) {
    KnockFixture f{{}};
    f.security->accept = false;
    f.start();
    ASSERT_TRUE(dropped(f, 1));
    auto socket = f.knock->tcpSocket();
    EXPECT_EQ(f.security->calls.load(), 1);
    EXPECT_EQ(socket->connectTimeout(), 5.0);
    EXPECT_TRUE(hasError(f, "domain=WDXTCPSocketErrorDomain code=2"));
    EXPECT_EQ(f.recorder->connectCount(), 0);
    EXPECT_EQ(serverPackets(f, "start"), 0);
    f.advance(5);
    ASSERT_TRUE(dropped(f, 2));
    EXPECT_EQ(f.security->calls.load(), 2);
    EXPECT_EQ(socket->connectTimeout(), 5.0);  // TCP connected (back to 0), then one step again
    f.security->accept = true;
    f.advance(5);
    ASSERT_TRUE(authenticated(f));
}

// Passing the standard verification is not enough: without a security
// delegate that answers, the server is refused with the ERROR line, every
// attempt again, until the host sets one.
TEST(KnockTrust, WithoutADelegateThatAnswersAVerifiedServerIsRefused) {
    struct Silent : WDXKnockSecurityDelegate {};
    const std::vector<std::pair<const char*, std::shared_ptr<WDXKnockSecurityDelegate>>> cases = {
        {"no security delegate", nullptr},
        {"a security delegate without the trust operation", std::make_shared<Silent>()},
    };
    for (const auto& [name, delegate] : cases) {
        SCOPED_TRACE(name);
        KnockFixture f{{}};
        f.securityDelegate = delegate;
        f.start();
        ASSERT_TRUE(dropped(f, 1));
        f.advance(5);
        ASSERT_TRUE(dropped(f, 2));
        const auto errors = f.logs.errors();
        EXPECT_EQ(std::count(errors.begin(), errors.end(), "Restricting socket traffic as no delegate is set"), 2);
        EXPECT_TRUE(hasError(f, "domain=WDXTCPSocketErrorDomain code=2"));
        EXPECT_EQ(f.recorder->connectCount(), 0);
        EXPECT_EQ(serverPackets(f, "start"), 0);
        EXPECT_EQ(f.security->calls.load(), 0);
        f.knock->setSecurityDelegate(f.security);
        f.advance(5);
        ASSERT_TRUE(authenticated(f));
        EXPECT_EQ(f.security->calls.load(), 1);
    }
}

// The socket alone asks its own delegate: with none, a server that passed
// verification is refused with the socket's ERROR line and never connected.
TEST(KnockTrust, ASocketWithoutATrustDelegateRefusesAVerifiedServer) {
    KnockFixture f{{}};
    auto queue = platform::OperationQueue::makeSerial("trust-test", f.clock);
    auto cache = WDXHostnameCache::create(std::make_shared<platform::UserDefaults>(f.dir / "defaults.plist"));
    auto socket = WDXTCPSocket::create(
        WDXTCPEndpoint::create("localhost", static_cast<std::uint16_t>(f.server->port())), queue, cache);
    socket->setShouldUseTLS(true);
    std::atomic<int> drops{0};
    auto token = socket->observeIsConnected([&](bool connected) {
        if (!connected) ++drops;
    });
    socket->connect();
    ASSERT_TRUE(KnockFixture::waitFor([&] { return drops.load() >= 1; }));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(f.logs.hasMessage("ERROR", "[Door] Restricting socket traffic as no delegate is set"));
    EXPECT_FALSE(f.logs.anyLineContains("TCP Socket Secured"));
    EXPECT_FALSE(socket->isConnected());
    EXPECT_EQ(socket->connectTimeout(), 5.0);  // one delay step, as for any refusal
    token = {};
    std::weak_ptr<WDXTCPSocket> weakSocket = socket;
    socket.reset();
    EXPECT_TRUE(KnockFixture::waitFor([&] { return weakSocket.expired(); }));
    std::weak_ptr<WDXHostnameCache> weakCache = cache;
    cache.reset();
    EXPECT_TRUE(KnockFixture::waitFor([&] { return weakCache.expired(); }));
}

// Certificates OpenSSL refuses never reach the trust delegate, which would
// accept anything.
TEST(KnockTrust, BadCertificatesAreRefusedWhateverTheDelegateSays) {
    for (const char* certificate : {"wrong-host-server", "expired-server", "unknown-ca-server"}) {
        SCOPED_TRACE(certificate);
        KnockFixture f{{.certificate = certificate}};
        f.start();
        ASSERT_TRUE(dropped(f, 1));
        EXPECT_EQ(f.security->calls.load(), 0);
        EXPECT_EQ(f.recorder->connectCount(), 0);
        EXPECT_EQ(serverPackets(f, "start"), 0);
        ASSERT_EQ(f.recorder->errorList().size(), 1u);
        EXPECT_NE(f.recorder->errorList()[0].find("domain=asio.ssl"), std::string::npos) << f.recorder->errorList()[0];
    }
}

// While the network is down a drop waits; the network coming back connects
// at once, without waiting out the delay.
TEST(KnockReachability, NetworkComingBackConnectsAtOnce) {
    KnockFixture f{{}};
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.ipv4->setStatus(platform::NetworkMonitor::None);
    f.server->kill();
    ASSERT_TRUE(dropped(f, 1));
    EXPECT_TRUE(f.logs.hasMessage("INFO", "Reachability: 0"));
    ASSERT_TRUE(f.server->restart());
    f.advance(60);  // no attempt while unreachable, however long
    EXPECT_EQ(f.recorder->connectCount(), 1);
    EXPECT_EQ(f.recorder->disconnectList().size(), 1u);
    f.ipv4->setStatus(platform::NetworkMonitor::LocalNetwork);
    ASSERT_TRUE(authenticated(f, 2));  // the clock has not moved
    EXPECT_EQ(f.knock->tcpSocket()->connectTimeout(), 0.0);
}

// The network coming back while an attempt waits its delay starts a new
// attempt at once; a report that changes no status does nothing.
TEST(KnockReachability, NetworkChangeCutsTheDelayShort) {
    KnockFixture f{{}};
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.knock->sendOMSMessage(Value(platform::Dictionary{{"fault", Value("refuse")}}), false);
    ASSERT_TRUE(dropped(f, 1));
    f.ipv4->setStatus(platform::NetworkMonitor::LocalNetwork);  // no change of status: nothing happens
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(f.recorder->connectCount(), 1);
    ASSERT_TRUE(serverSaw(f, "accepting"));
    f.ipv6->setStatus(platform::NetworkMonitor::LocalNetwork);
    ASSERT_TRUE(authenticated(f, 2));
}

// Without compression the statistics are never asked for; createDoorSession
// twice makes one session; destroy reports 1 and leaves nothing running.
TEST(KnockSession, OneSessionAndAClearEnd) {
    KnockFixture f{{}};
    f.start();
    f.knock->createDoorSession();
    ASSERT_TRUE(authenticated(f));
    EXPECT_TRUE(f.logs.hasMessage("WARN", "Trying to create door session when there is an existing one there."));
    EXPECT_EQ(f.recorder->connectCount(), 1);
    f.knock->destroyDoorSession();
    f.onQueue([] {});
    EXPECT_EQ(f.knock->connected(), WDXKnockDisconnected);
    EXPECT_EQ(f.recorder->disconnectList(), std::vector<std::uint64_t>{1});
    EXPECT_FALSE(f.logs.hasMessage("INFO", "Socket Disconnected"));
    f.advance(30);  // no ping, no read time-out after the destroy
    EXPECT_TRUE(f.recorder->errorList().empty());
    EXPECT_EQ(f.recorder->statistics, 0);
    f.knock->sendOMSRequest(Value(platform::Dictionary{{"requestID", Value("r-1")}}), false, true);
    f.onQueue([] {});
    EXPECT_TRUE(f.logs.hasMessage("INFO", "Attempted to send OMS request r-1 on door session which did not exist!"));
    // A new session connects again, after the delay the teardown added.
    f.knock->createDoorSession();
    f.onQueue([] {});
    EXPECT_EQ(f.knock->connected(), WDXKnockConnecting);
    f.advance(5);
    ASSERT_TRUE(authenticated(f, 2));
}

// A failed authentication resets the session and keeps the socket: the
// error reaches the delegate first, then the failure.
TEST(KnockSession, AuthenticationFailureKeepsTheSocket) {
    KnockFixture f{{}};
    f.recorder->counter = -5;  // not above the last counter the server saw
    f.start();
    ASSERT_TRUE(KnockFixture::waitFor([&] {
        std::lock_guard lock(f.recorder->mutex);
        return !f.recorder->authFailures.empty();
    }));
    f.onQueue([] {});
    EXPECT_EQ(f.recorder->errorList(), std::vector<std::string>{"InvalidNonceException"});
    EXPECT_EQ(f.recorder->authFailures, std::vector<std::optional<std::string>>{"InvalidNonceException"});
    EXPECT_EQ(f.knock->connected(), WDXKnockConnected);
    EXPECT_TRUE(f.recorder->disconnectList().empty());
    EXPECT_EQ(f.knock->doorSession()->state(), WDXDoorSessionStateNew);
    // The same session authenticates on the same socket.
    f.knock->authenticateSessionWithAuthData(doortest::knockAuthData(doortest::kKnockSecret, 50), std::nullopt);
    ASSERT_TRUE(authenticated(f));
    EXPECT_EQ(f.recorder->connectCount(), 1);
}

// "malformed-json" from the server breaks the socket and establishes it again.
TEST(KnockSession, MalformedJSONErrorReconnects) {
    KnockFixture f{{}};
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.knock->sendOMSMessage(Value(platform::Dictionary{{"fault", Value("malformedJson")}}), false);
    ASSERT_TRUE(dropped(f, 1));
    EXPECT_TRUE(f.logs.hasMessage("ERROR", "Received error malformed-json from door."));
    EXPECT_TRUE(f.logs.hasMessage("ERROR",
                                  "Received malformed-json error from door.                Breaking the current TCP "
                                  "socket and establishing again."));
    f.advance(5);
    ASSERT_TRUE(authenticated(f, 2));
}

TEST(KnockSession, PreconditionsOfCreationAndControl) {
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(WDXKnock::create("", 1, true, false), nullptr);
    EXPECT_EQ(assertions.descriptions(), std::vector<std::string>{"Invalid parameter not satisfying: doorHostname"});
    assertions.clear();
    KnockFixture f{{}};
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.knock->connect();  // not on the connection's queue
    f.knock->reconnect();
    EXPECT_EQ(assertions.count(), 2u);
    EXPECT_EQ(assertions.descriptions()[1], "[NSOperationQueue currentQueue] == self.operationQueue");
    // reconnect while connecting does nothing; reconnectIfRequired only acts when connected.
    f.onQueue([&] {
        f.knock->reconnect();
        f.knock->reconnectIfRequired();
    });
    ASSERT_TRUE(dropped(f, 1));
    f.onQueue([&] {
        EXPECT_EQ(f.knock->connected(), WDXKnockConnecting);
        f.knock->reconnect();
        f.knock->reconnectIfRequired();
    });
    EXPECT_EQ(f.recorder->disconnectList().size(), 1u);
    f.advance(5);
    ASSERT_TRUE(authenticated(f, 2));
}

// One real-time run: the server is killed and started again, and the client
// is back after the 5-second delay of the socket.
TEST(KnockRealTime, ServerRestartOverLoopback) {
    KnockFixture f{{.manualClock = false}};
    f.start();
    ASSERT_TRUE(authenticated(f));
    f.server->kill();
    ASSERT_TRUE(dropped(f, 1));
    auto dropped = std::chrono::steady_clock::now();
    ASSERT_TRUE(f.server->restart());
    ASSERT_TRUE(
        KnockFixture::waitFor([&] { return f.recorder->authenticationCount() == 2; }, std::chrono::seconds(60)));
    EXPECT_GE(std::chrono::steady_clock::now() - dropped, std::chrono::milliseconds(4500));
}

std::string describe(KnockFixture& f) {
    std::string out = "\nerrors:";
    for (const auto& e : f.recorder->errorList()) out += " " + e;
    std::lock_guard lock(f.recorder->mutex);
    out += "\nconnects: " + std::to_string(f.recorder->connects) +
           ", auth failures: " + std::to_string(f.recorder->authFailures.size()) + "\nserver:";
    f.server->poll();
    auto& events = f.server->events();
    for (std::size_t i = events.size() > 12 ? events.size() - 12 : 0; i < events.size(); ++i)
        out += "\n  " + events[i].description();
    return out;
}

// The threads of this process, leaving out the host cache's resolver pool:
// one process-wide queue whose few workers stay for later lookups.
std::size_t countThreads() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string comm;
            std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
            if (comm.rfind("DAXOHostnameRes", 0) != 0) ++n;
        }
        closedir(d);
    }
    return n;
}

std::size_t countEntries(const char* folder) {
    std::size_t n = 0;
    if (DIR* d = opendir(folder)) {
        while (readdir(d)) ++n;
        closedir(d);
    }
    return n;
}

// Dropped and restored 200 times, by either side, while frames flow both
// ways (run under ThreadSanitizer too); afterwards no socket and no thread
// is left over.
TEST(KnockStress, DropAndRestoreTwoHundredTimes) {
    std::size_t descriptorsBefore = 0;
    std::size_t threadsBefore = 0;
    {
        KnockFixture f{{.compress = true}};
        // A sanitizer's runtime starts a helper thread with the first thread
        // of the process; have that happen before counting.
        std::thread([] {}).join();
        // So does the log's writer thread with the first log line.
        WDXLog("counting threads");
        descriptorsBefore = countEntries("/proc/self/fd");
        threadsBefore = countThreads();
        f.start();
        ASSERT_TRUE(authenticated(f));
        auto answers = [&] {
            std::lock_guard lock(f.recorder->mutex);
            return f.recorder->serverTimes.size();
        };
        for (int round = 1; round <= 200; ++round) {
            std::size_t answered = answers();
            for (int i = 0; i < 3; ++i) {
                f.knock->fetchServerTime();
                f.knock->sendOMSMessage(Value(platform::Dictionary{{"fault", Value("echo")}, {"n", Value(i)}}), false);
            }
            ASSERT_TRUE(KnockFixture::waitFor([&] { return answers() > answered; })) << "round " << round;
            if (round % 2) {
                f.knock->sendOMSMessage(Value(platform::Dictionary{{"fault", Value("drop")}}), false);
            } else {
                f.onQueue([&] { f.knock->reconnectIfRequired(); });
            }
            ASSERT_TRUE(dropped(f, std::size_t(round))) << "round " << round;
            f.advance(5);
            ASSERT_TRUE(authenticated(f, round + 1)) << "round " << round << describe(f);
        }
    }
    // The fixture is gone: the connection, its socket thread and the server.
    EXPECT_TRUE(KnockFixture::waitFor([&] { return countThreads() <= threadsBefore; }))
        << countThreads() << " threads, " << threadsBefore
        << " before: " << cstest::runCommand("cat /proc/" + std::to_string(getpid()) + "/task/*/comm");
    EXPECT_LE(countEntries("/proc/self/fd"), descriptorsBefore);
}

}  // namespace

}  // namespace knock_test
