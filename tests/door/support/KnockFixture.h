// KnockFixture: one WDXKnock against the Node Door server over loopback,
// with throwaway certificates made by openssl, fake network watchers, a
// host cache in a scratch folder, and a delegate that records every event
// and starts and authenticates the session on every connection.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "door/protocol/WDXKnock.h"
#include "door/support/DoorServerProcess.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/net/NetworkMonitor.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace doortest {

inline const char* const kKnockJID = "alice@door.example/phone";
inline const char* const kKnockSecret = "a shared secret of the test user";

// The auth data the server checks: version byte 1, the first 8 bytes of
// HMAC-SHA256(secret, "<jid>:<counter>"), then that text; base64.
std::string knockAuthData(const std::string& secret, int counter);

struct KnockRecorder : WDXKnockDelegate {
    mutable std::mutex mutex;
    std::weak_ptr<WDXKnock> knock;
    std::atomic<int> counter{100};
    bool authenticateOnConnect = true;
    int connects = 0;
    int authentications = 0;
    int statistics = 0;
    std::vector<std::uint64_t> disconnects;
    std::vector<std::string> errors;
    std::vector<std::optional<std::string>> authFailures;
    std::vector<double> serverTimes;
    platform::Value authInfo;
    bool wantsStatistics = true;

    void knockDidConnectTCPSocketWithDoor(WDXKnock& k) override;
    void knockDidAuthenticateWithAuthInfo(WDXKnock&, const platform::Value& info) override;
    void knockDidFailToAuthenticateDoorSessionWithError(WDXKnock&, const std::optional<std::string>& e) override;
    void knockDidReceiveServerTime(WDXKnock&, platform::Date t) override;
    void knockDidDisconnectDoorSocketOnError(WDXKnock&, std::uint64_t flag) override;
    bool knockWantsCompressionStatistics(WDXKnock&) override { return wantsStatistics; }
    void knockLastDoorTCPSocketCompressionStatistics(WDXKnock&,
                                                     const WDXNetworkStreamCompressionAdapterStatistics&) override;
    void knockDidReceiveErrorFromDoor(WDXKnock&, const std::string& error) override;
    std::optional<std::string> knockUAInfoString(WDXKnock&) override;

    int authenticationCount() const;
    int connectCount() const;
    std::vector<std::string> errorList() const;
    std::vector<std::uint64_t> disconnectList() const;
};

struct KnockSecurity : WDXKnockSecurityDelegate {
    std::atomic<bool> accept{true};
    std::atomic<int> calls{0};
    std::mutex mutex;
    std::string hostname;
    bool knockDidReceiveTrust(WDXKnock&, const platform::ServerTrustPtr& trust, const std::string& host,
                              WDXTCPSocketDelegate::TrustCompletion completion) override;
};

class KnockFixture {
public:
    struct Options {
        bool tls = true;
        bool compress = false;
        bool manualClock = true;
        std::string certificate = "server";  // the server's certificate and key, by file stem
        std::string host = "localhost";
        bool reachable = true;
    };

    explicit KnockFixture(Options options);
    ~KnockFixture();

    // Makes the connection object (with the recorder and securityDelegate)
    // and creates its session, which connects.
    void start();
    // Destroys the session and the connection object, waiting for both.
    void stop();
    // Runs fn on the connection's queue and waits for it.
    void onQueue(const std::function<void()>& fn);
    // Waits in real time, polling, until done() holds.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Moves the manual clock (in one-second steps).
    void advance(double seconds);

    Options options;
    cstest::TempDir dir;
    cstest::LogCapture logs;
    std::shared_ptr<platform::ManualClock> clock;
    std::shared_ptr<platform::Clock> previousClock;
    std::shared_ptr<platform::FakeNetworkMonitor> ipv4;
    std::shared_ptr<platform::FakeNetworkMonitor> ipv6;
    std::unique_ptr<DoorServerProcess> server;
    std::shared_ptr<KnockRecorder> recorder = std::make_shared<KnockRecorder>();
    std::shared_ptr<KnockSecurity> security = std::make_shared<KnockSecurity>();
    // What start() sets as the security delegate (`security` unless changed).
    std::shared_ptr<WDXKnockSecurityDelegate> securityDelegate = security;
    std::shared_ptr<WDXKnock> knock;
};

}  // namespace doortest
